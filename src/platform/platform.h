// The services a PC text-mode program expects of DOS and the BIOS, built for
// Linux: the 80x25 console model, DOS-style file handles with sharing modes,
// the log's text streams, the clock and the end of the process.
//
// The console model (console.cpp) is shared; the backend behind it is picked
// at link time: the terminal one for the program, the in-memory one for tests.
// The file services are one concern to a file: handles and the services on
// names (dosfile.cpp), path names and their letter case (dos_names.cpp), the
// wait for a lock (dos_wait.cpp), links in a shared directory
// (dos_links.cpp), error numbers and the stop hook (dos_errors.cpp), fault
// injection (dos_faults.cpp), the run's own copies (dos_copy.cpp), standard
// output (output.cpp) and the log's streams (streams.cpp); dos_layer.h is
// what they share among themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// ---------------------------------------------------------------- console
constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenBytes = kScreenCols * kScreenRows * 2;

constexpr int kVideoModeColour = 3;
constexpr int kVideoModeMono = 7;

// The BIOS video mode. The cell memory is the same for both modes here.
int con_video_mode();
// The 4000 bytes of the displayed page: character, attribute, row by row.
uint8_t *con_cell_memory(int video_mode);
// Tells the backend that cells were stored directly into the cell memory.
void con_cells_changed();
// Block copy of a whole screen image; false when the copy failed.
bool con_copy_image(const uint8_t *image, int video_mode);

void con_clrscr();
// 1-based; a position off the screen is ignored.
void con_gotoxy(int col, int row);
int con_wherex();
int con_wherey();
// Bell, backspace, line feed and carriage return are controls; every other
// byte is stored at the cursor in the current attribute.
void con_putch(uint8_t c);
// attr = (attr & 0x70) | (n & 0x8F)
void con_textcolor(uint8_t n);
// attr = (attr & 0x8F) | ((n & 7) << 4)
void con_textbackground(uint8_t n);
uint8_t con_attr();
void con_hide_cursor();
void con_show_cursor();
bool con_cursor_visible();
// One key byte without echo. A key without a character code gives 0, and
// its PC scan code at the next call. Pasted keys are passed over, so that a
// paste never answers a question or acts in the browser.
int con_getch();
// As con_getch, and pasted keys too: for a field that is open for text.
int con_getch_field();
// The scan codes of the keys without a character code that the program
// acts on, as the PC keyboard gives them.
constexpr int kScanF1 = 0x3B;
constexpr int kScanHome = 0x47;
constexpr int kScanUp = 0x48;
constexpr int kScanPgUp = 0x49;
constexpr int kScanLeft = 0x4B;
constexpr int kScanRight = 0x4D;
constexpr int kScanEnd = 0x4F;
constexpr int kScanDown = 0x50;
constexpr int kScanPgDn = 0x51;
constexpr int kScanIns = 0x52;
constexpr int kScanDel = 0x53;
// Drops every key typed before the call: what the terminal holds unread and
// what was decoded or queued already, a pending scan code included. Never
// waits.
void con_drain_keys();
// Waits up to ms milliseconds, reading what is typed meanwhile. True, and
// the key taken, when an Escape key is waiting (an ESC alone, not the start
// of a sequence); every other key stays for later reads in its order.
// Returns false at once on a stop request, which it leaves to the caller
// (con_stopping), so that a wait inside a file operation ends in order.
bool con_escape_pressed(unsigned ms);
void con_delay(unsigned ms);

// When the terminal goes away or a terminating signal arrives, the next key
// read or delay calls this handler once (the program's shutdown). After it,
// or without one, key reads give Enter at once and delays return at once.
void con_on_stop(void (*handler)(const char *reason));
bool con_stopping();
// The reason given to the handler when the sysop asked to quit (Q, Escape
// or Ctrl-C) on a terminal too small for the screen: the run ends as Q
// ends it.
extern const char kStopQuit[];
// Resets the model to a blank screen in light grey, cursor at the top left.
void con_reset();

// ---------------------------------------------------------------- backend
// What a backend provides to the console model.

// Sets up the display and keyboard. The terminal backend ends the process
// with status 1 when there is no terminal. Until it is called the terminal
// backend is inert: it writes nothing, reads nothing, key reads give the
// stop (-1) at once and delays return at once.
void backend_init();
// One key: a byte 0-255, kKeyExtended | scan code for a key without a
// character code, or -1 when the run must stop (see backend_stop_reason).
// kKeyPasted marks a key that came in a paste.
constexpr int kKeyExtended = 0x100;
constexpr int kKeyPasted = 0x200;
int backend_read_key();
// See con_drain_keys and con_escape_pressed.
void backend_drain_keys();
bool backend_escape_pressed(unsigned ms);
// Sleeps, returning early when the run must stop.
void backend_delay(unsigned ms);
void backend_bell();
// Called after every change of the cells; a backend may show it.
void backend_changed();
// Why the run must stop, or null while it need not.
const char *backend_stop_reason();
// One line for standard error once the display is restored at sys_exit
// (the reason of a failed run); the last one given counts.
void sys_exit_note(const char *line);
// Restores the display and ends the process with the status.
[[noreturn]] void sys_exit(int status);

// ---------------------------------------------------------------- signals
// Every signal that ends a process by default and can be caught (the
// real-time ones included) becomes a stop request: the first one is kept,
// and `wake` (when given) is called from the handler. With `restore`, a
// fault signal calls it before its default action. SIGPIPE and SIGXFSZ
// are ignored: the write fails instead. No handler restarts a call.
void sig_take(void (*wake)(), void (*restore)());
// Sets one signal's handler (or SIG_IGN) with `flags` and an empty mask;
// without SA_RESTART in flags a signal ends a blocking call. False when
// sigaction refuses.
bool sig_install(int sig, void (*handler)(int), int flags);
// The first stop signal received, or 0.
int sig_stop_signal();
bool sig_stop_requested();
// "SIGTERM", "a real-time signal" or "a signal".
const char *sig_name(int sig);
// The full-screen run's reason for the log: "Stopped from outside by the
// signal SIGTERM.", "The terminal hung up (SIGHUP)." and so on.
const char *sig_stop_reason(int sig);

// ---------------------------------------------------------------- clock
// The local time now, formatted by strftime.
void sys_format_now(char *buf, size_t size, const char *format)
    __attribute__((format(strftime, 3, 0)));
// When not 0, the clock stands still at this time (tests).
extern long sys_clock_fixed;
// Milliseconds on the monotonic clock, for deadlines and waits (it goes
// on when sys_clock_fixed stops the time of day).
long sys_now_ms();
// Free memory in KiB: what large allocations could still get, and what is
// free inside the heap.
void sys_free_memory(long *far_kib, long *near_kib);
// Puts /dev/null, opened for reading only, on each of the descriptors 0, 1
// and 2 that is closed, so that no file the run opens takes one of them and
// a write meant for a closed output fails instead of landing in that file.
// Called first thing, before any file is opened.
void sys_guard_std_fds();

// ---------------------------------------------------------------- files
// DOS open modes: one access mode, optionally with creation flags.
constexpr int kDosRead = 0x0;
constexpr int kDosWrite = 0x1;
constexpr int kDosReadWrite = 0x2;
constexpr int kDosAccessMask = 0x3;
constexpr int kDosCreate = 0x100; // create when missing, read and write permission
constexpr int kDosTrunc = 0x200;  // empty an existing file
constexpr int kDosExcl = 0x400;   // fail when the name exists; never follow a link
// A link at the name is followed only when the running account or the
// owner of the directory that holds it made it: the rule the kernel's
// protected_symlinks applies in shared directories, for a name another
// member of a group-writable directory could point at a file of ours.
// Another's link fails the open (dos_foreign_link).
constexpr int kDosOwnLinks = 0x800;

enum DosShare {
    kShareCompat, // no lock
    kShareDenyRW, // exclusive: no other process may open it
};

// The run-time's error numbers, keyed by meaning.
constexpr int kDosENOENT = 2;
constexpr int kDosEMFILE = 4;
constexpr int kDosEACCES = 5;
constexpr int kDosEBADF = 6;
constexpr int kDosENOMEM = 8;
constexpr int kDosEINVACC = 12;
constexpr int kDosEINVAL = 19;
constexpr int kDosE2BIG = 20;
constexpr int kDosENOEXEC = 21;

// The error number of the last failed file service, and the host's errno
// behind it (for the cause a sysop can act on).
extern int dos_errno;
extern int dos_host_errno;
// How long an open retries a sharing conflict before it fails (ms).
extern unsigned dos_share_retry_ms;
// Asked by every retry and wait of the file services, so that none
// outlasts a stop request; the console sets it (con_on_stop).
extern bool (*dos_stop_requested)();
// The one test of a stop request, by that hook: false while none is set.
bool dos_stopping();

// Translates the host's errno to the run-time's error number (0 if none fits).
int dos_errno_from_host(int host_errno);
// Why the last file service failed, in words: the system's reason, or
// "in use by another process" for a sharing conflict.
const char *dos_cause();
// True when the last failed open met another process's lock.
bool dos_share_violation();
// True when the last failed open met something other than a regular file
// (a directory, a FIFO, a device) at the name.
bool dos_not_regular();
// True when the last failed open met a link at the name that kDosOwnLinks
// (or the log's stream) does not follow.
bool dos_foreign_link();
// Names the file layer makes itself and finds only in the letter case it
// makes them: a path ending in one of them (compared without regard to
// case) is never matched to an entry of another case.
void dos_exact_name(const char *name);
// The host path for a DOS path: backslashes become slashes, and a name that
// does not exist in its exact case is found case-insensitively. When that
// search meets a directory that cannot be listed, the services that take
// the path fail ("its directory cannot be listed") rather than act on a
// name that may stand for another file.
std::string dos_resolve(const char *path);

// Opens a regular file only: a FIFO, a device or a directory is refused as
// a file that cannot be opened, and nothing waits on one. While another
// process holds the lock, the open waits for it for dos_share_retry_ms, or
// for retry_ms.
int dos_open(const char *path, int mode, DosShare share);
int dos_open_timed(const char *path, int mode, DosShare share, unsigned retry_ms);
// The wait itself: in the kernel's queue for the lock, as a node waits (a
// blocking lock, not tries at intervals), for up to wait_ms (below 0: no
// limit). It wakes every kDosWakeMs, and at any signal, only to ask
// go_on (when given) whether to wait on; a stop request ends it at once.
// The wake-up is SIGURG, which is no stop signal.
constexpr unsigned kDosWakeMs = 25;
int dos_open_waiting(const char *path, int mode, DosShare share, long wait_ms, bool (*go_on)());
// Offsets and lengths are 64-bit: a board file past 2 GiB is read whole.
// Byte offset from the start (SEEK_SET), here (SEEK_CUR) or the end
// (SEEK_END); -1 on failure.
int64_t dos_lseek(int handle, int64_t offset, int whence);
// Whole reads and writes: the count moved (short only at end of file), or -1.
int dos_read(int handle, void *buf, unsigned count);
int dos_write(int handle, const void *buf, unsigned count);
// The same at a byte offset, leaving the file position alone.
int dos_pread(int handle, void *buf, unsigned count, int64_t offset);
int dos_pwrite(int handle, const void *buf, unsigned count, int64_t offset);
int64_t dos_filelength(int handle);
int dos_truncate(int handle, int64_t length);
int dos_fsync(int handle);
int dos_close(int handle);
// A second handle on the file `handle` is open on, taken from the handle,
// never from the name, which another process may have pointed elsewhere
// since. A fault armed for "open" on the file hits it too: it fails as an
// open does, out of handles.
int dos_dup(int handle);
// 0 when the path exists (a directory counts), else -1 with dos_errno.
int dos_access(const char *path);
int dos_unlink(const char *path);
// Replaces `to` by `from` in one step. A handle open on `from` goes by
// `to` from then on (see the fault injection).
int dos_rename(const char *from, const char *to);
// Makes a new, removed or renamed name in the directory of `path` durable.
int dos_sync_dir(const char *path);
// Closes every handle still open (the shutdown).
void dos_close_all();
// A new file of this process's own under TMPDIR (or /tmp), read and
// write, that no other process can open and that goes with its last
// handle: O_TMPFILE, or a name removed at once where the file system has
// no unnamed files. -1 on failure.
int dos_open_temp();
// Copies `length` bytes of `from`, from its byte `at` on, over `to` from
// its start, and cuts `to` to what was copied: in the kernel where it can
// (copy_file_range), else in big reads. The bytes copied (fewer when
// `from` ends first), or -1.
int64_t dos_copy(int from, int64_t at, int to, int64_t length);

// What an output descriptor is, for a writer that must not wait on its
// reader while it holds a board file.
enum class OutputKind {
    kFile,   // a regular file or /dev/null: no write waits for a reader
    kPipe,   // a pipe or a FIFO
    kSocket, // a socket
    kOther,  // a terminal or another device
};
OutputKind output_kind(int fd);
// Writes of `buf` what the output takes without waiting for its reader
// longer than *wait_us, which the time waited is taken off: the bytes
// written (0 when the reader is behind and nothing went), or -1 with errno
// (EPIPE: the reader is gone). A terminal or another device takes nothing
// this way: a write to it may always wait.
long output_write_ready(int fd, const void *buf, size_t count, OutputKind kind, long *wait_us);
// Writes all of `buf`, waiting for the reader as long as it takes; false
// with errno (a stop request ends the wait).
bool output_write(int fd, const void *buf, size_t count);

// Fault injection for tests: the n-th next call (counting from 1) of the
// named service ("open", "read", "write", "lseek", "ftruncate", "fsync",
// "close", "rename", "unlink", "syncdir"; "read" and "write" count the
// positional calls too) fails with the host errno `err`; err 0 on "write"
// makes that write short, and kFaultKill ends the process with SIGKILL
// before the call, as a kill at that moment would.
// sys_fault counts the service's calls on any file; sys_fault_on only its
// calls on `file`, a name compared without regard to letter case with the
// end of the path, whole or after a '/' ("SMW.DAT" is the n-th call on
// DATA/SMW.DAT or data/smw.dat, never on OLDSMW.DAT). A handle's calls go
// by the path it was opened by (or renamed to); a rename by either of its
// names. Faults of different services or files may be armed together, and
// each counts the calls it matches; arming a service and file again
// replaces its fault.
constexpr int kFaultKill = -9;
void sys_fault(const char *call, int nth, int err);
void sys_fault_on(const char *file, const char *call, int nth, int err);
// Another process acting at that moment: `act` is called before the n-th
// call of the service on `file`, which then goes ahead.
void sys_fault_act(const char *file, const char *call, int nth, void (*act)());
void sys_fault_clear();
// When set, told of every call a fault can be armed for, just before it:
// the service's name as above and the host path of its file (null when
// unknown). How a test sees the order of writes and flushes.
extern void (*sys_fault_watch)(const char *call, const char *path);

// ---------------------------------------------------------------- watching
// The changes in one directory as the kernel tells them (inotify), for a
// wait that no timer ends: a handle, or -1 with dos_errno.
int dir_watch_open(const char *dir);
// Waits until the entry `name` of the watched directory (in any letter
// case) is written, cut, made, replaced or removed, or a change was lost
// in the kernel's queue: 1. 0 at a stop request (dir_watch_wake ends a
// wait at once); 2 when `output` reports an error or a hang-up (a pipe
// whose reader is gone); -1 when the directory can no longer be watched.
int dir_watch_wait(int watch, const char *name, int output);
// The events queued by now, taken without a wait, for a look about to read
// the file: 1 when one concerned `name` (or some were lost), 0 when none,
// -1 when the directory can no longer be watched.
int dir_watch_drain(int watch, const char *name);
// Ends a wait in hand: for a signal handler (the signal table's wake).
void dir_watch_wake();
void dir_watch_close(int watch);

// ---------------------------------------------------------------- streams
// The log: a text stream opened for appending. Each entry reaches the file
// when written, with every "\n" stored as CR LF. Only a regular file is
// taken, and a link at the name only as kDosOwnLinks follows one: null
// otherwise, dos_foreign_link() for another's link.
FILE *ts_open_append(const char *path);
void ts_write_text(FILE *stream, const char *text);
void ts_flush_all();
void ts_close_all();
