// Writes to standard output for a writer that holds a board file: what
// the output is, a write of what the output takes that waits for its
// reader no longer than it is given, and a whole write that waits as long
// as it takes.
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/dos_layer.h"
#include "platform/platform.h"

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
        if (ready < 0 && dos::retry_after(errno)) continue;
        // A pipe whose reader is gone polls as an error: the write says
        // EPIPE at once.
        return ready > 0 && (p.revents & (POLLOUT | POLLERR | POLLHUP));
    }
}

// Whether the kernel takes RWF_NOWAIT on a pipe (older kernels say
// EOPNOTSUPP): found out by the first write, once a run.
bool pipe_nowait = true;

// One write of what a pipe takes now, without touching the descriptor's
// own flags (the pipe is shared with the shell and whoever else writes to
// it): -1 with EAGAIN when it has no room.
ssize_t pipe_write_now(int fd, const char *p, size_t count) {
    if (pipe_nowait) {
        struct iovec v = {const_cast<char *>(p), count};
        ssize_t n = pwritev2(fd, &v, 1, -1, RWF_NOWAIT);
        if (n >= 0 || (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)) return n;
        pipe_nowait = false;
    }
    // Without it: a Linux pipe polls writable while one of its page slots
    // is free (pipe_poll: the ring is not full), and a write of at most a
    // page goes into the last page's room or into one free slot
    // (pipe_write), so that write never waits. PIPE_BUF (4096) is no
    // larger than a page on any Linux. Only another writer on the same
    // pipe, between the poll and the write, could take the slot first.
    struct pollfd room = {fd, POLLOUT, 0};
    int ready = poll(&room, 1, 0);
    if (ready < 0) return -1;
    if (ready == 0) {
        errno = EAGAIN;
        return -1;
    }
    return write(fd, p, std::min<size_t>(count, PIPE_BUF));
}

// One write of what the output takes now: the bytes written (0: no room
// now), or -1 with errno.
long write_now(int fd, const char *p, size_t count, OutputKind kind) {
    for (;;) {
        ssize_t n = -1;
        if (kind == OutputKind::kFile)
            n = write(fd, p, count);
        else if (kind == OutputKind::kSocket)
            n = send(fd, p, count, MSG_DONTWAIT); // whatever the descriptor's own flags say
        else
            n = pipe_write_now(fd, p, count);
        if (n >= 0) return static_cast<long>(n);
        if (kind != OutputKind::kFile && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (!dos::retry_after(errno)) return -1;
    }
}

} // namespace

long output_write_ready(int fd, const void *buf, size_t count, OutputKind kind, long *wait_us) {
    // A terminal polls writable with room for a single byte (the line
    // discipline asks no more), so no bounded write is sure not to wait for
    // a stopped screen: nothing goes this way.
    if (kind == OutputKind::kOther) return 0;
    // Whole buffers, each write as much as the output takes; the reader is
    // waited for only once the output is full, which a short write says.
    const char *p = static_cast<const char *>(buf);
    size_t done = 0;
    while (done < count) {
        long n = write_now(fd, p + done, count - done, kind);
        if (n < 0) return done > 0 ? static_cast<long>(done) : -1;
        done += static_cast<size_t>(n);
        if (done == count || kind == OutputKind::kFile) break;
        if (!output_ready(fd, wait_us)) break;
    }
    return static_cast<long>(done);
}

bool output_write(int fd, const void *buf, size_t count) {
    const char *p = static_cast<const char *>(buf);
    while (count > 0) {
        ssize_t n = write(fd, p, count);
        if (n < 0 && dos::retry_after(errno)) continue;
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
