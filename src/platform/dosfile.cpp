// DOS file services on a POSIX file system: handles with sharing modes
// (deny-read-and-write is an exclusive flock, the lock a WWIV node on Linux
// takes), DOS path names found case-insensitively, the run-time's error
// numbers, the log's text streams, writes to an output that wait for no
// reader, and the fault injection the tests use.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <vector>

#include "platform/platform.h"

int dos_errno = 0;
int dos_host_errno = 0;
unsigned dos_share_retry_ms = 1000;
bool (*dos_stop_requested)() = nullptr;
void (*sys_fault_watch)(const char *call, const char *path) = nullptr;

namespace {

// Each open handle with the host path it was opened by, which a fault on
// one file knows its calls by.
std::map<int, std::string> open_handles;
std::vector<FILE *> open_streams;
std::set<FILE *> dead_streams; // a write failed: nothing more is sent

struct Fault {
    char call[16];
    char file[128]; // empty: any file
    int nth;
    int err;
    bool armed;
};
// Up to one armed fault per service and file; `fault` is the one that
// fired last.
Fault armed_faults[16];
Fault fault;
int armed_count = 0;

// True when `path` names `file`: the same letters, case aside, at the end
// of the path, after a separator or as the whole path.
bool names_file(const char *path, const char *file) {
    size_t n = std::strlen(path), k = std::strlen(file);
    if (k > n || strcasecmp(path + n - k, file) != 0) return false;
    return k == n || path[n - k - 1] == '/';
}

bool fault_matches(const Fault &f, const char *call, const char *path, const char *other) {
    if (!f.armed || std::strcmp(f.call, call) != 0) return false;
    if (!f.file[0]) return true;
    return (path && names_file(path, f.file)) || (other && names_file(other, f.file));
}

// True when an armed fault is due for this call on `path` (and, for a
// rename, `other`). Every fault the call matches counts it.
bool fault_due(const char *call, const char *path, const char *other = nullptr) {
    if (sys_fault_watch) sys_fault_watch(call, path);
    if (armed_count == 0) return false;
    bool due = false;
    for (Fault &f : armed_faults) {
        if (!fault_matches(f, call, path, other) || --f.nth > 0 || due) continue;
        f.armed = false;
        --armed_count;
        fault = f;
        due = true;
    }
    if (due && fault.err == kFaultKill) raise(SIGKILL);
    return due;
}

bool fault_due(const char *call, int handle) {
    if (armed_count == 0 && !sys_fault_watch) return false;
    auto it = open_handles.find(handle);
    return fault_due(call, it == open_handles.end() ? nullptr : it->second.c_str());
}

// A value of its own for "held by another process", apart from the errnos.
constexpr int kShareConflict = -1;

// A directory that could not be listed: a cause of our own, as kShareConflict.
constexpr int kDirUnlisted = -3;

int fail(int host_errno) {
    dos_host_errno = host_errno;
    dos_errno = host_errno == kShareConflict || host_errno == kDirUnlisted
                    ? kDosEACCES
                    : dos_errno_from_host(host_errno);
    errno = host_errno == kShareConflict ? EWOULDBLOCK
            : host_errno == kDirUnlisted ? EACCES
                                         : host_errno;
    return -1;
}

// An interrupted call is tried again, unless the run is asked to stop:
// then it fails, so that no wait outlasts a stop signal.
bool retry_after(int err) {
    return err == EINTR && !dos_stopping();
}

// Set by the last resolve when a directory it had to search could not be
// listed; the services that take the path then fail with kDirUnlisted.
bool resolve_unlisted = false;

// Names found only in their own case (dos_exact_name).
std::vector<std::string> exact_names;

bool exact_only(const std::string &name) {
    for (const std::string &n : exact_names)
        if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
    return false;
}

// The entry of `dir` whose name equals `name` but for letter case.
bool find_caseless(const std::string &dir, const std::string &name, std::string *found) {
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) {
        if (errno == EACCES || errno == EPERM) resolve_unlisted = true;
        return false;
    }
    bool hit = false;
    while (struct dirent *entry = readdir(d)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            *found = entry->d_name;
            hit = true;
            break;
        }
    }
    closedir(d);
    return hit;
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string resolve_uncached(std::string path) {
    for (char &c : path)
        if (c == '\\') c = '/';
    if (path.empty() || exists(path)) return path;
    std::string out;
    size_t pos = 0;
    if (path[0] == '/') out = "/", pos = 1;
    bool lost = false; // a component was not found: keep the rest as given
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        bool last = slash == std::string::npos;
        std::string part = path.substr(pos, last ? std::string::npos : slash - pos);
        if (!part.empty()) {
            std::string found;
            if (!lost && part != "." && part != ".." && !exists(out + part)) {
                if (last && exact_only(part))
                    lost = true;
                else if (find_caseless(out, part, &found))
                    part = found;
                else
                    lost = true;
            }
            out += part;
        }
        if (last) break;
        out += '/';
        pos = slash + 1;
    }
    return out;
}

} // namespace

int dos_errno_from_host(int host_errno) {
    switch (host_errno) {
    case 0: return 0;
    case ENOENT:
    case ENOTDIR: return kDosENOENT;
    case EMFILE:
    case ENFILE: return kDosEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    case EWOULDBLOCK:
    case EISDIR: return kDosEACCES;
    case EBADF: return kDosEBADF;
    case ENOMEM: return kDosENOMEM;
    case EINVAL: return kDosEINVAL;
    case E2BIG: return kDosE2BIG;
    case ENOEXEC: return kDosENOEXEC;
    default: return 0; // none of the run-time's numbers fits
    }
}

namespace {

// The same few paths are opened over and over (an append per user when
// sending to all): the last name found is used again without a search,
// and searched for anew only when it no longer opens.
std::string cached_in, cached_out;

std::string resolve(const char *path, bool *cached) {
    resolve_unlisted = false;
    *cached = cached_in == path;
    if (*cached) return cached_out;
    std::string out = resolve_uncached(path);
    if (exists(out)) cached_in = path, cached_out = out;
    return out;
}

// Custom causes besides kShareConflict: a file that is no regular one,
// and (never reported) a file whose name gave a new file while it was
// waited for.
constexpr int kNotRegular = -2;
constexpr int kReplaced = -4;

// The wake-up of a blocking lock: a per-process timer that sends SIGURG
// (ignored by default, so a stray one harms no one) to a handler that does
// nothing, installed without SA_RESTART, so that flock returns EINTR and
// the waiter can look around. Periodic while armed, so that a tick that
// comes just before flock is entered is followed by the next.
class WakeTimer {
  public:
    bool arm(long first_ms) {
        if (!make()) return false;
        struct itimerspec ticks = {};
        ticks.it_interval.tv_nsec = static_cast<long>(kDosWakeMs) * 1000000L;
        if (first_ms < 1) first_ms = 1;
        ticks.it_value.tv_sec = static_cast<time_t>(first_ms / 1000);
        ticks.it_value.tv_nsec = (first_ms % 1000) * 1000000L;
        return timer_settime(timer_, 0, &ticks, nullptr) == 0;
    }
    void disarm() {
        struct itimerspec off = {};
        if (owner_ == getpid()) timer_settime(timer_, 0, &off, nullptr);
    }

  private:
    static void on_tick(int) {}
    // Made once per process: a child that forked does not inherit the timer.
    bool make() {
        if (owner_ == getpid()) return true;
        if (!sig_install(SIGURG, on_tick, 0)) return false;
        struct sigevent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.sigev_notify = SIGEV_SIGNAL;
        ev.sigev_signo = SIGURG;
        if (timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0) return false;
        owner_ = getpid();
        return true;
    }
    timer_t timer_{};
    pid_t owner_ = 0;
};
WakeTimer wake_timer;

// True when `path` no longer names the file open as fd.
bool replaced(const std::string &path, int fd) {
    struct stat held, named;
    return fstat(fd, &held) != 0 || stat(path.c_str(), &named) != 0 ||
           held.st_ino != named.st_ino || held.st_dev != named.st_dev;
}

// How an open waits for a lock another process holds.
struct LockWait {
    long deadline; // on sys_now_ms()'s clock; -1 without one
    bool (*go_on)();
};

// Takes the exclusive lock on fd, queued in the kernel behind its holder
// until the wait's end. 0 when held; else kShareConflict (the wait is
// over), kReplaced, or the host's cause.
int lock_waiting(int fd, const std::string &host, const LockWait &wait) {
    for (;;) {
        if (dos_stopping()) return kShareConflict;
        long left = wait.deadline < 0 ? kDosWakeMs : wait.deadline - sys_now_ms();
        if (left <= 0) return kShareConflict;
        if (!wake_timer.arm(std::min<long>(left, kDosWakeMs))) return kShareConflict;
        int rc = flock(fd, LOCK_EX);
        int err = errno;
        wake_timer.disarm();
        if (rc == 0) return 0;
        if (err != EINTR) return err;
        if (wait.go_on && !wait.go_on()) return kShareConflict;
        // A holder that put a new file in its place keeps the old one
        // locked as long as it likes: queue for the file the name gives.
        if (replaced(host, fd)) return kReplaced;
    }
}

// One try at the open: the descriptor, or -1 with the host's cause in *err
// (kShareConflict while another process holds the lock). With `wait`, the
// lock is waited for in the kernel's queue.
int open_once(const std::string &host, int flags, DosShare share, const LockWait *wait, int *err) {
    if (fault_due("open", host.c_str())) return *err = fault.err, -1;
    int fd = open(host.c_str(), flags, 0666);
    if (fd < 0) return *err = errno, -1;
    struct stat st;
    int stat_rc = fstat(fd, &st);
    if (stat_rc != 0 || !S_ISREG(st.st_mode)) {
        *err = stat_rc != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
        close(fd);
        return -1;
    }
    if (share == kShareDenyRW) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int cause = errno == EWOULDBLOCK ? kShareConflict : errno;
            if (cause == kShareConflict && wait) cause = lock_waiting(fd, host, *wait);
            if (cause != 0) {
                *err = cause;
                close(fd);
                return -1;
            }
        }
        // The holder may have replaced the file while we waited: the lock
        // is only worth having on the file the name now gives.
        if (replaced(host, fd)) {
            *err = kReplaced;
            close(fd);
            return -1;
        }
    }
    return fd;
}

} // namespace

std::string dos_resolve(const char *path) {
    bool cached;
    std::string out = resolve(path, &cached);
    if (cached && !exists(out)) {
        cached_in.clear();
        out = resolve(path, &cached);
    }
    return out;
}

const char *dos_cause() {
    switch (dos_host_errno) {
    case 0: return "no error";
    case kShareConflict: return "in use by another process";
    case kNotRegular: return "not a regular file";
    case kDirUnlisted: return "its directory cannot be listed";
    default: return std::strerror(dos_host_errno);
    }
}

bool dos_share_violation() {
    return dos_host_errno == kShareConflict;
}

bool dos_not_regular() {
    return dos_host_errno == kNotRegular || dos_host_errno == EISDIR;
}

void dos_exact_name(const char *name) {
    if (!exact_only(name)) exact_names.push_back(name);
}

int dos_open(const char *path, int mode, DosShare share) {
    return dos_open_timed(path, mode, share, dos_share_retry_ms);
}

int dos_open_timed(const char *path, int mode, DosShare share, unsigned retry_ms) {
    return dos_open_waiting(path, mode, share, static_cast<long>(retry_ms), nullptr);
}

int dos_open_waiting(const char *path, int mode, DosShare share, long wait_ms, bool (*go_on)()) {
    bool cached;
    std::string host = resolve(path, &cached);
    // Non-blocking: a FIFO planted in a file's place must not hold the open.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode & kDosAccessMask) {
    case kDosWrite: flags |= O_WRONLY; break;
    case kDosReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
    }
    if (mode & kDosCreate) flags |= O_CREAT;
    if (mode & kDosExcl) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
    LockWait wait = {wait_ms < 0 ? -1 : sys_now_ms() + wait_ms, go_on};
    for (;;) {
        // Under a name that may stand for another file, nothing is opened or made.
        if (resolve_unlisted && !exists(host)) return fail(kDirUnlisted);
        int err = 0;
        bool may_wait = wait_ms != 0 && !dos_stopping();
        int fd = open_once(host, flags, share, may_wait ? &wait : nullptr, &err);
        if (fd < 0 && err == ENOENT && cached) {
            // The name was found once; look again in case its case changed.
            cached_in.clear();
            host = resolve(path, &cached);
            continue;
        }
        if (fd < 0 && retry_after(err)) continue;
        // A file replaced under its holder: the new one is queued for anew.
        if (fd < 0 && err == kReplaced) {
            if (may_wait) continue;
            err = kShareConflict;
        }
        if (fd < 0) return fail(err);
        if ((mode & kDosTrunc) && ftruncate(fd, 0) != 0) {
            err = errno;
            close(fd);
            return fail(err);
        }
        open_handles[fd] = host;
        return fd;
    }
}

int64_t dos_lseek(int handle, int64_t offset, int whence) {
    if (fault_due("lseek", handle)) return fail(fault.err);
    off_t at = lseek(handle, static_cast<off_t>(offset), whence);
    if (at < 0) return fail(errno);
    return static_cast<int64_t>(at);
}

namespace {

// Reads until count bytes or the end of the file; at a negative offset,
// from the file position.
int read_whole(int handle, void *buf, unsigned count, int64_t offset, const char *call) {
    unsigned done = 0;
    while (done < count) {
        if (fault_due(call, handle)) return fail(fault.err);
        char *to = static_cast<char *>(buf) + done;
        ssize_t n = offset < 0 ? read(handle, to, count - done)
                               : pread(handle, to, count - done, offset + done);
        if (n < 0) {
            if (retry_after(errno)) continue;
            return fail(errno);
        }
        if (n == 0) break;
        done += static_cast<unsigned>(n);
    }
    return static_cast<int>(done);
}

int write_whole(int handle, const void *buf, unsigned count, int64_t offset, const char *call) {
    unsigned done = 0;
    while (done < count) {
        if (fault_due(call, handle)) {
            if (fault.err) return fail(fault.err);
            count = done + (count - done) / 2; // a disk that filled up
            if (count == done) break;
        }
        const char *from = static_cast<const char *>(buf) + done;
        ssize_t n = offset < 0 ? write(handle, from, count - done)
                               : pwrite(handle, from, count - done, offset + done);
        if (n < 0) {
            if (retry_after(errno)) continue;
            return fail(errno);
        }
        done += static_cast<unsigned>(n);
    }
    return static_cast<int>(done);
}

} // namespace

int dos_read(int handle, void *buf, unsigned count) {
    return read_whole(handle, buf, count, -1, "read");
}

int dos_write(int handle, const void *buf, unsigned count) {
    return write_whole(handle, buf, count, -1, "write");
}

// A fault armed for "read" or "write" hits the positional calls too.
int dos_pread(int handle, void *buf, unsigned count, int64_t offset) {
    if (offset < 0) return fail(EINVAL);
    return read_whole(handle, buf, count, offset, "read");
}

int dos_pwrite(int handle, const void *buf, unsigned count, int64_t offset) {
    if (offset < 0) return fail(EINVAL);
    return write_whole(handle, buf, count, offset, "write");
}

int64_t dos_filelength(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) return fail(errno);
    return static_cast<int64_t>(st.st_size);
}

int dos_truncate(int handle, int64_t length) {
    if (fault_due("ftruncate", handle)) return fail(fault.err);
    while (ftruncate(handle, static_cast<off_t>(length)) != 0)
        if (!retry_after(errno)) return fail(errno);
    return 0;
}

int dos_fsync(int handle) {
    if (fault_due("fsync", handle)) return fail(fault.err);
    if (fsync(handle) != 0 && errno != EINVAL) return fail(errno);
    return 0;
}

int dos_close(int handle) {
    auto it = open_handles.find(handle);
    if (it == open_handles.end()) return fail(EBADF);
    bool injected = fault_due("close", it->second.c_str());
    open_handles.erase(it);
    int err = injected ? fault.err : 0;
    if (close(handle) != 0 && errno != EINTR) err = errno;
    return err ? fail(err) : 0;
}

int dos_access(const char *path) {
    std::string host = dos_resolve(path);
    if (access(host.c_str(), F_OK) != 0) return fail(resolve_unlisted ? kDirUnlisted : errno);
    return 0;
}

int dos_unlink(const char *path) {
    std::string host = dos_resolve(path);
    if (fault_due("unlink", host.c_str())) return fail(fault.err);
    if (unlink(host.c_str()) != 0) return fail(errno);
    return 0;
}

int dos_rename(const char *from, const char *to) {
    std::string src = dos_resolve(from), dst = dos_resolve(to);
    if (fault_due("rename", src.c_str(), dst.c_str())) return fail(fault.err);
    if (rename(src.c_str(), dst.c_str()) != 0) return fail(errno);
    return 0;
}

int dos_sync_dir(const char *path) {
    std::string host = dos_resolve(path);
    size_t slash = host.rfind('/');
    std::string dir = slash == std::string::npos ? "." : host.substr(0, slash + 1);
    if (fault_due("syncdir", host.c_str())) return fail(fault.err);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    int rc = fsync(fd);
    close(fd);
    return rc == 0 ? 0 : fail(errno);
}

void dos_close_all() {
    for (const auto &[fd, path] : open_handles) close(fd);
    open_handles.clear();
}

int dos_open_temp() {
    const char *env = std::getenv("TMPDIR");
    std::string dir = env && *env ? env : "/tmp";
    // O_EXCL: the unnamed file can never be given a name afterwards.
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string name = dir + "/tivok-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return fail(errno);
        unlink(name.c_str());
    }
    open_handles[fd] = dir + "/(a copy of this run's own)";
    return fd;
}

namespace {

// The copy's end: cut only when an earlier copy left more behind, since
// on ext4 cutting a file makes its last close wait for the journal.
int64_t cut_to(int to, int64_t length) {
    struct stat st;
    if (fstat(to, &st) != 0) return fail(errno);
    if (st.st_size > length && dos_truncate(to, length) != 0) return -1;
    return length;
}

} // namespace

int64_t dos_copy(int from, int64_t at, int to, int64_t length) {
    if (fault_due("read", from)) return fail(fault.err);
    int64_t done = 0;
    // In the kernel first: no bytes through this process, a shared extent
    // where the file system has them. Across file systems, or where the
    // call is missing, the rest goes in big reads.
    while (done < length) {
        loff_t in = at + done, out = done;
        ssize_t n = copy_file_range(from, &in, to, &out, static_cast<size_t>(length - done), 0);
        if (n == 0) return cut_to(to, done); // the file ended first
        if (n > 0) {
            done += n;
        } else if (!retry_after(errno)) {
            break;
        }
    }
    std::vector<char> buffer(done < length ? 1 << 20 : 0);
    while (done < length) {
        unsigned want = static_cast<unsigned>(std::min<int64_t>(length - done, 1 << 20));
        int got = read_whole(from, buffer.data(), want, at + done, "read");
        if (got < 0) return -1;
        if (got == 0) break;
        int put = write_whole(to, buffer.data(), static_cast<unsigned>(got), done, "write");
        if (put != got) return put < 0 ? -1 : fail(ENOSPC);
        done += got;
    }
    return cut_to(to, done);
}

OutputKind output_kind(int fd) {
    struct stat st, null;
    if (fstat(fd, &st) != 0) return OutputKind::kOther;
    if (S_ISREG(st.st_mode)) return OutputKind::kFile;
    if (S_ISFIFO(st.st_mode)) return OutputKind::kPipe;
    if (S_ISSOCK(st.st_mode)) return OutputKind::kSocket;
    if (S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
        st.st_rdev == null.st_rdev)
        return OutputKind::kFile;
    return OutputKind::kOther;
}

namespace {

// Waits up to *wait_us for the output to take a write, taking the time
// waited off *wait_us: true when it will.
bool output_ready(int fd, long *wait_us) {
    for (;;) {
        struct pollfd p = {fd, POLLOUT, 0};
        struct timespec before, after;
        clock_gettime(CLOCK_MONOTONIC, &before);
        struct timespec limit = {*wait_us / 1000000, *wait_us % 1000000 * 1000};
        int ready = ppoll(&p, 1, &limit, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &after);
        long waited =
            (after.tv_sec - before.tv_sec) * 1000000L + (after.tv_nsec - before.tv_nsec) / 1000;
        *wait_us = std::max(0L, *wait_us - waited);
        if (ready < 0 && retry_after(errno)) continue;
        // A pipe whose reader is gone polls as an error: the write says
        // EPIPE at once.
        return ready > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP));
    }
}

} // namespace

long output_write_ready(int fd, const void *buf, size_t count, OutputKind kind, long *wait_us) {
    // A terminal polls writable with room for a single byte (the line
    // discipline asks no more), so no bounded write is sure not to wait for
    // a stopped screen: nothing goes this way.
    if (kind == OutputKind::kOther) return 0;
    if (kind != OutputKind::kFile && !output_ready(fd, wait_us)) return 0;
    for (;;) {
        ssize_t n = -1;
        if (kind == OutputKind::kFile) {
            n = write(fd, buf, count);
        } else if (kind == OutputKind::kSocket) {
            // Without waiting, whatever the descriptor's own flags say.
            n = send(fd, buf, count, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        } else {
            // A Linux pipe polls writable while one of its page slots is
            // free (pipe_poll: the ring is not full), and a write of at
            // most a page goes into the last page's room or into one free
            // slot (pipe_write), so that write never waits. PIPE_BUF (4096)
            // is no larger than a page on any Linux. Only another writer on
            // the same pipe, between the poll and the write, could take the
            // slot first.
            n = write(fd, buf, std::min<size_t>(count, PIPE_BUF));
        }
        if (n >= 0) return static_cast<long>(n);
        if (!retry_after(errno)) return -1;
    }
}

bool output_write(int fd, const void *buf, size_t count) {
    const char *p = static_cast<const char *>(buf);
    while (count > 0) {
        ssize_t n = write(fd, p, count);
        if (n < 0 && retry_after(errno)) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

void sys_fault(const char *call, int nth, int err) {
    sys_fault_on("", call, nth, err);
}

void sys_fault_on(const char *file, const char *call, int nth, int err) {
    Fault *slot = nullptr;
    for (Fault &f : armed_faults) {
        bool same = f.armed && std::strcmp(f.call, call) == 0 && strcasecmp(f.file, file) == 0;
        if (same || (!slot && !f.armed)) slot = &f;
        if (same) break;
    }
    if (!slot) return;
    if (!slot->armed) ++armed_count;
    std::snprintf(slot->call, sizeof slot->call, "%s", call);
    std::snprintf(slot->file, sizeof slot->file, "%s", file);
    slot->nth = nth;
    slot->err = err;
    slot->armed = true;
}

void sys_fault_clear() {
    for (Fault &f : armed_faults) f.armed = false;
    armed_count = 0;
}

FILE *ts_open_append(const char *path) {
    std::string host = dos_resolve(path);
    // Only a regular file: a FIFO or a device at the log's name would
    // block the run or swallow what is written.
    int fd =
        open(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *stream = fdopen(fd, "a");
    if (!stream) {
        close(fd);
        return nullptr;
    }
    open_streams.push_back(stream);
    return stream;
}

// A log that cannot take an entry (a full disk, a size limit) is given up
// for the rest of the run; the run itself goes on.
void ts_write_text(FILE *stream, const char *text) {
    if (dead_streams.count(stream)) return;
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    if (fwrite(out.data(), 1, out.size(), stream) != out.size() || fflush(stream) != 0)
        dead_streams.insert(stream);
}

void ts_flush_all() {
    fflush(nullptr);
}

void ts_close_all() {
    for (FILE *stream : open_streams) fclose(stream);
    open_streams.clear();
    dead_streams.clear();
}

bool dos_stopping() {
    return dos_stop_requested && dos_stop_requested();
}
