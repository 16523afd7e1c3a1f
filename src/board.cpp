// The board's files: their letter case, their paths (the one data-directory
// rule), their opening under the board's lock, and the waits for a node.
#include "board.h"

#include <cerrno>
#include <cstring>

#include "hooks.h"
#include "ldbt.h"
#include "platform/platform.h"

namespace {

bool board_lower = false; // the board's files are named in lower case
long run_deadline = -1;   // a script's deadline on sys_now_ms()'s clock; -1 in the full screen

// The data directory with its separator. A directory of the field's full
// 80 characters has no room left for one in CONFIG.DAT's record, so it is
// added here, never dropped.
std::string data_dir() {
    return with_separator(syscfg.datadir);
}

// Asked at every wake-up of the full screen's wait: the sysop's Escape
// ends it. A millisecond's look at the keyboard, which also lets the
// console take a resize.
bool sysop_waits_on() {
    return !file_hooks.given_up(1);
}

// Waits in the lock's queue for the program holding `path` to let go:
// until the sysop gives up (the full-screen run, with a notice naming the
// file as it is on disk), or until the run's deadline (scripts). A stop
// request ends the wait.
int wait_for_board(const std::string &path, int mode) {
    if (run_deadline >= 0) {
        long left = run_deadline - sys_now_ms();
        return dos_open_waiting(path.c_str(), mode, kShareDenyRW, left > 0 ? left : 0, nullptr);
    }
    std::string found = dos_resolve(path.c_str());
    if (OkDebug) Debug("%s is in use by another program; waiting.", found.c_str());
    file_hooks.wait_begins(found.c_str());
    int handle = dos_open_waiting(path.c_str(), mode, kShareDenyRW, -1, sysop_waits_on);
    if (handle < 0 && OkDebug) Debug("Gave up waiting for %s.", path.c_str());
    file_hooks.wait_ends();
    return handle;
}

} // namespace

std::string with_separator(const char *dir) {
    std::string out = dir;
    if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
    return out;
}

void SetBoardCase() {
    // The board's own names decide: USER.LST as found, else CONFIG.DAT.
    std::string users = dos_resolve((data_dir() + "USER.LST").c_str());
    bool found = dos_access(users.c_str()) == 0;
    size_t slash = users.rfind('/');
    std::string name = found ? users.substr(slash == std::string::npos ? 0 : slash + 1)
                             : dos_resolve("CONFIG.DAT");
    board_lower = name == (found ? "user.lst" : "config.dat");
}

std::string board_path(const char *name) {
    std::string path = data_dir() + name;
    if (board_lower)
        for (size_t i = path.size() - std::strlen(name); i < path.size(); ++i)
            if (path[i] >= 'A' && path[i] <= 'Z') path[i] = static_cast<char>(path[i] + 32);
    return path;
}

namespace {

// True when the last failed service met a name that is there but out of
// reach, not one that is missing.
bool out_of_reach() {
    return dos_host_errno > 0 && dos_host_errno != ENOENT && dos_host_errno != ENOTDIR;
}

} // namespace

std::string BoardUnreachable() {
    std::string dir = data_dir();
    // "." inside the directory is only found by an account that may search it.
    if (dos_access((dir.empty() ? "./." : dir + ".").c_str()) != 0 && out_of_reach()) {
        std::string shown = dir.empty() ? "." : dos_resolve(dir.c_str());
        if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
        return "the data directory " + shown + " cannot be reached (" + dos_cause() + ")";
    }
    std::string smw = board_path("SMW.DAT");
    if (dos_access(smw.c_str()) != 0 && out_of_reach())
        return dos_resolve(smw.c_str()) + " cannot be reached (" + dos_cause() + ")";
    return "";
}

void BoardWaitFor(long ms) {
    run_deadline = ms < 0 ? -1 : sys_now_ms() + ms;
}

int OpenBoardFile(const std::string &path, int mode) {
    // A short hold is waited out without a word; a script's deadline
    // counts from the first try.
    int handle = run_deadline >= 0 ? dos_open_timed(path.c_str(), mode, kShareDenyRW, 0)
                                   : dos_open(path.c_str(), mode, kShareDenyRW);
    if (handle < 0 && dos_share_violation() && !dos_stopping()) handle = wait_for_board(path, mode);
    if (handle < 0 && OkDebug) Debug("%s could not be opened: %s", path.c_str(), dos_cause());
    return handle;
}
