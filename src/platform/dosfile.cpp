// DOS file services on a POSIX file system: handles with sharing modes
// (deny-read-and-write is an exclusive flock, the lock a WWIV node on Linux
// takes), DOS path names found case-insensitively, the run-time's error
// numbers, the log's text streams and the fault injection the tests use.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "platform/platform.h"

int dos_errno = 0;
unsigned dos_share_retry_ms = 1000;

namespace {

std::set<int> open_handles;
std::vector<FILE *> open_streams;

struct Fault {
    char call[16];
    int nth;
    int err;
    bool armed;
} fault;

// True when the armed fault is due for this call.
bool fault_due(const char *call) {
    if (!fault.armed || std::strcmp(fault.call, call) != 0) return false;
    if (--fault.nth > 0) return false;
    fault.armed = false;
    return true;
}

int fail(int host_errno) {
    dos_errno = dos_errno_from_host(host_errno);
    errno = host_errno;
    return -1;
}

void pause_ms(unsigned ms) {
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// The entry of `dir` whose name equals `name` but for letter case.
bool find_caseless(const std::string &dir, const std::string &name, std::string *found) {
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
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
                if (find_caseless(out, part, &found))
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

std::string dos_resolve(const char *path) {
    // The same few paths are opened over and over (an append per user when
    // sending to all); a result that still exists needs no new search.
    static std::string last_in, last_out;
    if (last_in == path && exists(last_out)) return last_out;
    std::string out = resolve_uncached(path);
    if (exists(out)) last_in = path, last_out = out;
    return out;
}

int dos_open(const char *path, int mode, DosShare share) {
    std::string host = dos_resolve(path);
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode & kDosAccessMask) {
    case kDosWrite: flags |= O_WRONLY; break;
    case kDosReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
    }
    if (mode & kDosCreate) flags |= O_CREAT;
    if (mode & kDosExcl) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
    long deadline = now_ms() + dos_share_retry_ms;
    for (;;) {
        if (fault_due("open")) return fail(fault.err);
        int fd = open(host.c_str(), flags, 0666);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            return fail(EISDIR);
        }
        if (share == kShareDenyRW) {
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                int err = errno;
                close(fd);
                if (err != EWOULDBLOCK && err != EINTR) return fail(err);
                if (now_ms() >= deadline) return fail(EWOULDBLOCK);
                pause_ms(20);
                continue;
            }
            // The holder may have replaced the file while we waited: the
            // lock is only worth having on the file the name now gives.
            struct stat now;
            if (stat(host.c_str(), &now) != 0 || now.st_ino != st.st_ino ||
                now.st_dev != st.st_dev) {
                close(fd);
                if (now_ms() >= deadline) return fail(EWOULDBLOCK);
                continue;
            }
        }
        if ((mode & kDosTrunc) && ftruncate(fd, 0) != 0) {
            int err = errno;
            close(fd);
            return fail(err);
        }
        open_handles.insert(fd);
        return fd;
    }
}

int32_t dos_lseek(int handle, int32_t offset, int whence) {
    off_t at = lseek(handle, offset, whence);
    if (at < 0) return fail(errno);
    if (at > INT32_MAX) return fail(EINVAL);
    return static_cast<int32_t>(at);
}

int dos_read(int handle, void *buf, unsigned count) {
    unsigned done = 0;
    while (done < count) {
        if (fault_due("read")) return fail(fault.err);
        ssize_t n = read(handle, static_cast<char *>(buf) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (n == 0) break;
        done += static_cast<unsigned>(n);
    }
    return static_cast<int>(done);
}

int dos_write(int handle, const void *buf, unsigned count) {
    unsigned done = 0;
    while (done < count) {
        if (fault_due("write")) {
            if (fault.err) return fail(fault.err);
            count = done + (count - done) / 2; // a disk that filled up
            if (count == done) break;
        }
        ssize_t n = write(handle, static_cast<const char *>(buf) + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<unsigned>(n);
    }
    return static_cast<int>(done);
}

int32_t dos_filelength(int handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) return fail(errno);
    if (st.st_size > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(st.st_size);
}

int dos_truncate(int handle, int32_t length) {
    if (ftruncate(handle, length) != 0) return fail(errno);
    return 0;
}

int dos_fsync(int handle) {
    if (fault_due("fsync")) return fail(fault.err);
    if (fsync(handle) != 0 && errno != EINVAL) return fail(errno);
    return 0;
}

int dos_close(int handle) {
    if (open_handles.erase(handle) == 0) return fail(EBADF);
    if (close(handle) != 0 && errno != EINTR) return fail(errno);
    return 0;
}

int dos_copy_mode(int from, int to) {
    struct stat st;
    if (fstat(from, &st) != 0) return fail(errno);
    if (fault_due("chmod")) return fail(fault.err);
    if (fchmod(to, st.st_mode & 07777) != 0) return fail(errno);
    if (geteuid() == 0 && fchown(to, st.st_uid, st.st_gid) != 0) return fail(errno);
    return 0;
}

int dos_access(const char *path) {
    std::string host = dos_resolve(path);
    if (access(host.c_str(), F_OK) != 0) return fail(errno);
    return 0;
}

int dos_unlink(const char *path) {
    std::string host = dos_resolve(path);
    if (unlink(host.c_str()) != 0) return fail(errno);
    return 0;
}

int dos_rename(const char *from, const char *to) {
    std::string src = dos_resolve(from), dst = dos_resolve(to);
    if (fault_due("rename")) return fail(fault.err);
    if (rename(src.c_str(), dst.c_str()) != 0) return fail(errno);
    return 0;
}

int dos_sync_dir(const char *path) {
    std::string host = dos_resolve(path);
    size_t slash = host.rfind('/');
    std::string dir = slash == std::string::npos ? "." : host.substr(0, slash + 1);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    int rc = fsync(fd);
    close(fd);
    return rc == 0 ? 0 : fail(errno);
}

void dos_close_all() {
    for (int fd : open_handles) close(fd);
    open_handles.clear();
}

void sys_fault(const char *call, int nth, int err) {
    std::snprintf(fault.call, sizeof fault.call, "%s", call);
    fault.nth = nth;
    fault.err = err;
    fault.armed = true;
}

void sys_fault_clear() {
    fault.armed = false;
}

FILE *ts_open_append(const char *path) {
    std::string host = dos_resolve(path);
    FILE *stream = fopen(host.c_str(), "a+e");
    if (stream) open_streams.push_back(stream);
    return stream;
}

void ts_write_text(FILE *stream, const char *text) {
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    fwrite(out.data(), 1, out.size(), stream);
    fflush(stream);
}

void ts_flush_all() {
    fflush(nullptr);
}

void ts_close_all() {
    for (FILE *stream : open_streams) fclose(stream);
    open_streams.clear();
}
