// Watching a directory for changes to one file in it: inotify's events,
// woken by a stop signal through a pipe that the signal table's wake hook
// writes to, so that a signal between the test for a stop and the wait
// still ends the wait.
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/platform.h"

namespace {

int wake_pipe[2] = {-1, -1};

// A board's logoff cuts SMW.DAT by name and a recovered pack may rename a
// file over it: the file's own events and the directory's entries both.
constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                             IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

void drain(int fd) {
    char buf[256];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

// The events waiting: 1 when one concerns `name` (or some were lost), -1
// when the directory went, else 0.
int read_events(int watch, const char *name) {
    alignas(struct inotify_event) char buf[16384];
    int found = 0;
    for (;;) {
        ssize_t n = read(watch, buf, sizeof buf);
        if (n <= 0) return n < 0 && errno != EAGAIN && errno != EINTR ? -1 : found;
        for (char *p = buf; p < buf + n;) {
            const struct inotify_event *e = reinterpret_cast<const struct inotify_event *>(p);
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) return -1;
            if ((e->mask & IN_Q_OVERFLOW) || (e->len && strcasecmp(e->name, name) == 0)) found = 1;
            p += sizeof *e + e->len;
        }
        // Room left for the longest event: the queue was empty, and no read
        // more is needed to know it. One that came since wakes the poll.
        if (static_cast<size_t>(n) <= sizeof buf - sizeof(struct inotify_event) - NAME_MAX - 1)
            return found;
    }
}

// A failure, with its cause where dos_cause reads it; -1.
int failed(int err) {
    dos_errno = dos_errno_from_host(err);
    dos_host_errno = err;
    return -1;
}

} // namespace

int dir_watch_open(const char *dir) {
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return failed(errno);
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd >= 0 && inotify_add_watch(fd, dir, kEvents | IN_ONLYDIR) >= 0) return fd;
    int err = errno;
    if (fd >= 0) close(fd);
    return failed(err);
}

int dir_watch_wait(int watch, const char *name, int output) {
    for (;;) {
        if (dos_stopping()) return 0;
        // Asked for no event, the output tells only of an error or a hang-up.
        struct pollfd p[3] = {{watch, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}, {output, 0, 0}};
        if (poll(p, 3, -1) < 0 && errno != EINTR) return -1;
        if (p[1].revents) drain(wake_pipe[0]);
        if (dos_stopping()) return 0;
        if (p[2].revents & (POLLERR | POLLHUP)) return 2;
        if (p[0].revents) {
            int found = read_events(watch, name);
            if (found != 0) return found;
        }
    }
}

int dir_watch_drain(int watch, const char *name) {
    return read_events(watch, name);
}

void dir_watch_wake() {
    if (wake_pipe[1] >= 0) {
        ssize_t ignored = write(wake_pipe[1], "", 1);
        (void)ignored;
    }
}

void dir_watch_close(int watch) {
    if (watch >= 0) close(watch);
}
