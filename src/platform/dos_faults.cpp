// Fault injection for the tests: the n-th call of a file service, on any
// file or on one, fails with a chosen errno, comes up short, or is a kill.
#include <strings.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/dos_layer.h"
#include "platform/platform.h"

namespace {

struct Fault {
    char call[16];
    char file[128]; // empty: any file
    int nth;
    int err;
    void (*act)(); // called instead of failing, when given
    bool armed;
};
// Up to one armed fault per service and file; `fired` is the one that
// fired last.
Fault armed_faults[16];
Fault fired;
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

} // namespace

void (*sys_fault_watch)(const char *call, const char *path) = nullptr;

namespace dos {

// Every fault the call matches counts it. An act that is due is done
// before the call, which then fails only by another fault that is due.
bool fault_due(const char *call, const char *path, const char *other) {
    if (sys_fault_watch) sys_fault_watch(call, path);
    if (armed_count == 0) return false;
    bool due = false;
    void (*act)() = nullptr;
    for (Fault &f : armed_faults) {
        if (!fault_matches(f, call, path, other) || --f.nth > 0) continue;
        if (!f.act && due) continue;
        f.armed = false;
        --armed_count;
        if (f.act) {
            act = f.act;
            continue;
        }
        fired = f;
        due = true;
    }
    if (act) act();
    if (due && fired.err == kFaultKill) raise(SIGKILL);
    return due;
}

bool fault_due(const char *call, int handle) {
    if (armed_count == 0 && !sys_fault_watch) return false;
    return fault_due(call, handle_path(handle));
}

int fault_err() {
    return fired.err;
}

} // namespace dos

void sys_fault(const char *call, int nth, int err) {
    sys_fault_on("", call, nth, err);
}

namespace {

void arm(const char *file, const char *call, int nth, int err, void (*act)()) {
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
    slot->act = act;
    slot->armed = true;
}

} // namespace

void sys_fault_on(const char *file, const char *call, int nth, int err) {
    arm(file, call, nth, err, nullptr);
}

void sys_fault_act(const char *file, const char *call, int nth, void (*act)()) {
    arm(file, call, nth, 0, act);
}

void sys_fault_clear() {
    for (Fault &f : armed_faults) f.armed = false;
    armed_count = 0;
}
