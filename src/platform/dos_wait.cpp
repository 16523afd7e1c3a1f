// The wait for a lock another process holds: in the kernel's queue, as a
// node waits, woken at intervals by a timer of its own to look for a stop,
// a sysop who gives up, a deadline or a file replaced under its holder.
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "platform/dos_layer.h"
#include "platform/platform.h"

namespace {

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

} // namespace

namespace dos {

bool replaced(const std::string &path, int fd) {
    struct stat held;
    return fstat(fd, &held) != 0 || replaced(path, held);
}

bool replaced(const std::string &path, const struct stat &held) {
    struct stat named;
    return stat(path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
           held.st_dev != named.st_dev;
}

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

} // namespace dos
