// Writes to standard output for a writer that holds a board file: what
// the output is, a write that waits for its reader no longer than it is
// given, and a whole write that waits as long as it takes.
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
        if (!dos::retry_after(errno)) return -1;
    }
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
