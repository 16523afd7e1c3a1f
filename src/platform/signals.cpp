// The signals of a run, one table for the full-screen run and the script
// commands alike: those that end a process by default and can be caught
// ask the run to stop in order, those of a fault in the program put back
// what the run changed and take their default action, and the two that
// only report a failed write are ignored, so that the write fails instead.
#include <signal.h>

#include <cstring>

#include "platform/platform.h"

namespace {

volatile sig_atomic_t received = 0; // the first stop signal, 0 before one
void (*wake_hook)() = nullptr;
void (*restore_hook)() = nullptr;

struct StopSignal {
    int sig;
    const char *name;
    const char *reason; // the full-screen run's reason for the log
};
constexpr StopSignal kStopSignals[] = {
    {SIGTERM, "SIGTERM", "Stopped from outside by the signal SIGTERM."},
    {SIGHUP, "SIGHUP", "The terminal hung up (SIGHUP)."},
    {SIGINT, "SIGINT", "Stopped from outside by the signal SIGINT."},
    {SIGQUIT, "SIGQUIT", "Stopped from outside by the signal SIGQUIT."},
    {SIGUSR1, "SIGUSR1", "Stopped from outside by the signal SIGUSR1."},
    {SIGUSR2, "SIGUSR2", "Stopped from outside by the signal SIGUSR2."},
    {SIGALRM, "SIGALRM", "Stopped from outside by the signal SIGALRM."},
    {SIGVTALRM, "SIGVTALRM", "Stopped from outside by the signal SIGVTALRM."},
    {SIGPROF, "SIGPROF", "Stopped from outside by the signal SIGPROF."},
    {SIGXCPU, "SIGXCPU", "Stopped from outside by the signal SIGXCPU."},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR", "Stopped from outside by the signal SIGPWR."},
#endif
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT", "Stopped from outside by the signal SIGSTKFLT."},
#endif
#ifdef SIGPOLL
    {SIGPOLL, "SIGPOLL", "Stopped from outside by the signal SIGPOLL."},
#endif
};

// The signals of a fault in the program itself.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void on_stop(int sig) {
    if (!received) received = sig;
    if (wake_hook) wake_hook();
}

void on_crash(int sig) {
    if (restore_hook) restore_hook();
    raise(sig); // the handler was reset: the default action follows
}

} // namespace

bool sig_install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sa.sa_flags = flags; // no SA_RESTART: a signal ends a blocking wait
    sigemptyset(&sa.sa_mask);
    return sigaction(sig, &sa, nullptr) == 0;
}

void sig_take(void (*wake)(), void (*restore)()) {
    wake_hook = wake;
    restore_hook = restore;
    for (const StopSignal &s : kStopSignals) sig_install(s.sig, on_stop, 0);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sig_install(sig, on_stop, 0);
    if (restore)
        for (int sig : kCrashSignals) sig_install(sig, on_crash, SA_RESETHAND);
    sig_install(SIGPIPE, SIG_IGN, 0);
    // A write past the file size limit then fails with EFBIG, which the
    // file layer reports like a full disk.
    sig_install(SIGXFSZ, SIG_IGN, 0);
}

int sig_stop_signal() {
    return received;
}

bool sig_stop_requested() {
    return received != 0;
}

const char *sig_name(int sig) {
    for (const StopSignal &s : kStopSignals)
        if (s.sig == sig) return s.name;
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "a real-time signal";
    return "a signal";
}

const char *sig_stop_reason(int sig) {
    for (const StopSignal &s : kStopSignals)
        if (s.sig == sig) return s.reason;
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "Stopped from outside by a real-time signal.";
    return "Stopped by a signal.";
}
