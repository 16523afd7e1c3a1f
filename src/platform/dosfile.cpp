// DOS file handles on a POSIX file system: opens with sharing modes
// (deny-read-and-write is an exclusive flock, the lock a WWIV node on Linux
// takes), whole reads and writes, and the services on names: existence,
// removal, rename and the directory's flush.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/dos_layer.h"
#include "platform/platform.h"

unsigned dos_share_retry_ms = 1000;

namespace {

// Every handle the services opened: the host path it was opened by, and
// the length the open's own fstat found, handed to the first
// dos_filelength unless a write or a cut came first.
struct Handle {
    std::string path;
    int64_t length = -1;
};
std::map<int, Handle> open_handles;
bool lengths_held = false; // some handle holds its open's length

using dos::fail;
using dos::fault_due;
using dos::fault_err;
using dos::retry_after;

// One try at the open: the descriptor, or -1 with the host's cause in *err
// (kShareConflict while another process holds the lock). With `wait`, the
// lock is waited for in the kernel's queue. *length is the file's length
// under the lock.
int open_once(const std::string &host, int flags, bool own_links, DosShare share,
              const dos::LockWait *wait, int *err, int64_t *length) {
    if (fault_due("open", host.c_str())) return *err = fault_err(), -1;
    int fd = own_links ? dos::open_own_links(host, flags, err) : open(host.c_str(), flags, 0666);
    if (fd < 0 && !own_links) *err = errno;
    if (fd < 0) return -1;
    // The lock is tried before the one fstat, so that when it is had at
    // once that fstat tells the kind of file, its length under the lock
    // and what the replaced test holds. A file that is no regular one is
    // let go at once, and never waited for.
    int lock_err = 0;
    if (share == kShareDenyRW && flock(fd, LOCK_EX | LOCK_NB) != 0) lock_err = errno;
    struct stat st;
    int stat_rc = fstat(fd, &st);
    if (stat_rc != 0 || !S_ISREG(st.st_mode)) {
        *err = stat_rc != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : dos::kNotRegular;
        close(fd);
        return -1;
    }
    if (share == kShareDenyRW) {
        if (lock_err != 0) {
            int cause = lock_err == EWOULDBLOCK ? dos::kShareConflict : lock_err;
            if (cause == dos::kShareConflict && wait) cause = dos::lock_waiting(fd, host, *wait);
            // The holder may have written meanwhile: the length is the one
            // under our lock.
            if (cause == 0 && fstat(fd, &st) != 0) cause = errno;
            if (cause != 0) {
                *err = cause;
                close(fd);
                return -1;
            }
        }
        // The holder may have replaced the file while we waited: the lock
        // is only worth having on the file the name now gives.
        if (dos::replaced(host, st)) {
            *err = dos::kReplaced;
            close(fd);
            return -1;
        }
    }
    *length = static_cast<int64_t>(st.st_size);
    return fd;
}

} // namespace

namespace dos {

void handle_opened(int fd, const std::string &path) {
    open_handles[fd] = {path};
}

const char *handle_path(int fd) {
    auto it = open_handles.find(fd);
    return it == open_handles.end() ? nullptr : it->second.path.c_str();
}

// Any handle may share the file written (a dup, a second open of the same
// name), so none keeps the length its open found.
void handle_written(int) {
    if (!lengths_held) return;
    for (auto &[fd, handle] : open_handles) handle.length = -1;
    lengths_held = false;
}

int read_whole(int handle, void *buf, unsigned count, int64_t offset, const char *call) {
    unsigned done = 0;
    while (done < count) {
        if (fault_due(call, handle)) return fail(fault_err());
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
    handle_written(handle);
    unsigned done = 0;
    while (done < count) {
        if (fault_due(call, handle)) {
            if (fault_err()) return fail(fault_err());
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

} // namespace dos

int dos_open(const char *path, int mode, DosShare share) {
    return dos_open_timed(path, mode, share, dos_share_retry_ms);
}

int dos_open_timed(const char *path, int mode, DosShare share, unsigned retry_ms) {
    return dos_open_waiting(path, mode, share, static_cast<long>(retry_ms), nullptr);
}

int dos_open_waiting(const char *path, int mode, DosShare share, long wait_ms, bool (*go_on)()) {
    bool cached;
    std::string host = dos::resolve(path, &cached);
    // Non-blocking: a FIFO planted in a file's place must not hold the open.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode & kDosAccessMask) {
    case kDosWrite: flags |= O_WRONLY; break;
    case kDosReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
    }
    if (mode & kDosCreate) flags |= O_CREAT;
    bool excl = (mode & kDosExcl) != 0;
    if (excl) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
    // A name found earlier that is gone (its case changed since) must not
    // be made afresh beside the file now under the other case. So a name
    // found earlier is opened as it is, and made only once a new look
    // finds nothing; a new file, though, is never made beside another.
    if (cached && excl && !dos::exists(host)) {
        dos::forget_resolved();
        host = dos::resolve(path, &cached);
    }
    dos::LockWait wait = {wait_ms < 0 ? -1 : sys_now_ms() + wait_ms, go_on};
    for (;;) {
        // Under a name that may stand for another file, nothing is opened or made.
        if (dos::resolve_unlisted() && !dos::exists(host)) return fail(dos::kDirUnlisted);
        int err = 0;
        int64_t length = -1;
        bool may_wait = wait_ms != 0 && !dos_stopping();
        int fd =
            open_once(host, cached && !excl ? flags & ~O_CREAT : flags, (mode & kDosOwnLinks) != 0,
                      share, may_wait ? &wait : nullptr, &err, &length);
        if (fd < 0 && err == ENOENT && cached) {
            // The name was found once; look again in case its case changed.
            dos::forget_resolved();
            host = dos::resolve(path, &cached);
            continue;
        }
        if (fd < 0 && retry_after(err)) continue;
        // A file replaced under its holder: the new one is queued for anew.
        if (fd < 0 && err == dos::kReplaced) {
            if (may_wait) continue;
            err = dos::kShareConflict;
        }
        if (fd < 0) return fail(err);
        if (mode & kDosTrunc) {
            if (ftruncate(fd, 0) != 0) {
                err = errno;
                close(fd);
                return fail(err);
            }
            length = 0;
        }
        open_handles[fd] = {host, length};
        lengths_held = true;
        return fd;
    }
}

int64_t dos_lseek(int handle, int64_t offset, int whence) {
    if (fault_due("lseek", handle)) return fail(fault_err());
    off_t at = lseek(handle, static_cast<off_t>(offset), whence);
    if (at < 0) return fail(errno);
    return static_cast<int64_t>(at);
}

int dos_read(int handle, void *buf, unsigned count) {
    return dos::read_whole(handle, buf, count, -1, "read");
}

int dos_write(int handle, const void *buf, unsigned count) {
    return dos::write_whole(handle, buf, count, -1, "write");
}

// A fault armed for "read" or "write" hits the positional calls too.
int dos_pread(int handle, void *buf, unsigned count, int64_t offset) {
    if (offset < 0) return fail(EINVAL);
    return dos::read_whole(handle, buf, count, offset, "read");
}

int dos_pwrite(int handle, const void *buf, unsigned count, int64_t offset) {
    if (offset < 0) return fail(EINVAL);
    return dos::write_whole(handle, buf, count, offset, "write");
}

int64_t dos_filelength(int handle) {
    auto it = open_handles.find(handle);
    if (it != open_handles.end() && it->second.length >= 0) {
        int64_t length = it->second.length;
        it->second.length = -1; // the next call asks the file again
        return length;
    }
    struct stat st;
    if (fstat(handle, &st) != 0) return fail(errno);
    return static_cast<int64_t>(st.st_size);
}

int dos_truncate(int handle, int64_t length) {
    dos::handle_written(handle);
    if (fault_due("ftruncate", handle)) return fail(fault_err());
    while (ftruncate(handle, static_cast<off_t>(length)) != 0)
        if (!retry_after(errno)) return fail(errno);
    return 0;
}

int dos_fsync(int handle) {
    if (fault_due("fsync", handle)) return fail(fault_err());
    if (fsync(handle) != 0 && errno != EINVAL) return fail(errno);
    return 0;
}

int dos_close(int handle) {
    auto it = open_handles.find(handle);
    if (it == open_handles.end()) return fail(EBADF);
    bool injected = fault_due("close", it->second.path.c_str());
    open_handles.erase(it);
    int err = injected ? fault_err() : 0;
    if (close(handle) != 0 && errno != EINTR) err = errno;
    return err ? fail(err) : 0;
}

int dos_dup(int handle) {
    const char *path = dos::handle_path(handle);
    if (!path) return fail(EBADF);
    std::string named = path; // the table may move as the new handle goes in
    if (fault_due("open", named.c_str())) return fail(fault_err());
    int fd = fcntl(handle, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return fail(errno);
    dos::handle_opened(fd, named);
    return fd;
}

int dos_access(const char *path) {
    bool cached;
    std::string host = dos::resolve(path, &cached);
    int rc = access(host.c_str(), F_OK);
    // The name found earlier is tried as it is; looked for anew only when
    // it is gone, as its case may have changed.
    if (rc != 0 && (errno == ENOENT || errno == ENOTDIR) && cached) {
        dos::forget_resolved();
        host = dos::resolve(path, &cached);
        rc = access(host.c_str(), F_OK);
    }
    if (rc != 0) return fail(dos::resolve_unlisted() ? dos::kDirUnlisted : errno);
    return 0;
}

int dos_unlink(const char *path) {
    std::string host = dos_resolve(path);
    if (fault_due("unlink", host.c_str())) return fail(fault_err());
    if (unlink(host.c_str()) != 0) return fail(errno);
    return 0;
}

int dos_rename(const char *from, const char *to) {
    std::string src = dos_resolve(from), dst = dos_resolve(to);
    if (fault_due("rename", src.c_str(), dst.c_str())) return fail(fault_err());
    if (rename(src.c_str(), dst.c_str()) != 0) return fail(errno);
    for (auto &[fd, handle] : open_handles)
        if (handle.path == src) handle.path = dst;
    return 0;
}

int dos_sync_dir(const char *path) {
    std::string host = dos_resolve(path);
    size_t slash = host.rfind('/');
    std::string dir = slash == std::string::npos ? "." : host.substr(0, slash + 1);
    if (fault_due("syncdir", host.c_str())) return fail(fault_err());
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    int rc = fsync(fd);
    close(fd);
    return rc == 0 ? 0 : fail(errno);
}

void dos_close_all() {
    for (const auto &[fd, handle] : open_handles) close(fd);
    open_handles.clear();
}
