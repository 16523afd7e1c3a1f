// What the file services' own modules share and no caller sees: the causes
// of their own beside the errnos, the one way a service fails, the faults
// due, the names found, the handle table and the wait for a lock.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace dos {

// ------------------------------------------------ failing (dos_errors.cpp)
// Causes of our own beside the host's errnos, as dos_host_errno keeps them.
constexpr int kShareConflict = -1; // held by another process
constexpr int kNotRegular = -2;    // no regular file at the name
constexpr int kDirUnlisted = -3;   // a directory on the way could not be listed
// A file whose name gave a new file while it was waited for: never
// reported, the open queues for the new one.
constexpr int kReplaced = -4;
constexpr int kForeignLink = -5; // a link at the name that kDosOwnLinks does not follow

// Sets dos_errno, dos_host_errno and errno from the cause: -1, the
// services' failure.
int fail(int cause);
// An interrupted call is tried again, unless the run is asked to stop:
// then it fails, so that no wait outlasts a stop signal.
bool retry_after(int err);

// ------------------------------------------------ faults (dos_faults.cpp)
// True when an armed fault is due for this call on `path` (and, for a
// rename, `other`); a kill fault ends the process here.
bool fault_due(const char *call, const char *path, const char *other = nullptr);
// The same for a call on a handle, by the path it was opened by.
bool fault_due(const char *call, int handle);
// The host errno of the fault that fired last; 0 makes a write short.
int fault_err();

// ------------------------------------------------ names (dos_names.cpp)
// As dos_resolve, with *cached true when the name found last time was used
// again without a look (it is looked for anew when it no longer opens).
std::string resolve(const char *path, bool *cached);
// Drops the name found last time.
void forget_resolved();
// True when the last resolve met a directory that could not be listed.
bool resolve_unlisted();
// True when the name is there, whatever it is (a dangling link counts).
bool exists(const std::string &path);

// ------------------------------------------------ links (dos_links.cpp)
// open(2) of `host` with `flags` (O_NOFOLLOW aside), a link at the name
// followed only as kDosOwnLinks says: the descriptor, or -1 with the cause
// in *err (kForeignLink for another's link).
int open_own_links(const std::string &host, int flags, int *err);

// ------------------------------------------------ handles (dosfile.cpp)
// Every handle the services opened, with the host path it was opened by,
// which a fault on one file knows its calls by; dos_close_all closes them.
void handle_opened(int fd, const std::string &path);
const char *handle_path(int fd); // null for a handle not opened here
// A write to the handle not made through write_whole: the length an open
// found no longer holds, for this handle or any other.
void handle_written(int fd);
// Reads until count bytes or the end of the file, writes until all is
// written; at a negative offset from the file position. `call` is the
// service a fault is armed for.
int read_whole(int handle, void *buf, unsigned count, int64_t offset, const char *call);
int write_whole(int handle, const void *buf, unsigned count, int64_t offset, const char *call);

// ------------------------------------------------ the lock's wait (dos_wait.cpp)
// How an open waits for a lock another process holds.
struct LockWait {
    long deadline; // on sys_now_ms()'s clock; -1 without one
    bool (*go_on)();
};
// Takes the exclusive lock on fd, queued in the kernel behind its holder
// until the wait's end. 0 when held; else kShareConflict (the wait is
// over), kReplaced, or the host's cause.
int lock_waiting(int fd, const std::string &host, const LockWait &wait);
// True when `path` no longer names the file open as fd.
bool replaced(const std::string &path, int fd);
// The same for a file whose fstat is in hand.
bool replaced(const std::string &path, const struct stat &held);

} // namespace dos
