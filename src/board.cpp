// The board's files: their letter case, their paths (the one data-directory
// rule), their opening under the board's lock, and the waits for a node.
#include "board.h"

#include <cstring>

#include "hooks.h"
#include "ldbt.h"
#include "platform/platform.h"

long BoardWaitMs = -1;

namespace {

bool board_lower = false; // the board's files are named in lower case

// The data directory with its separator. A directory of the field's full
// 80 characters has no room left for one in CONFIG.DAT's record, so it is
// added here, never dropped.
std::string data_dir() {
    return with_separator(syscfg.datadir);
}

// Waits for the node holding `path` to let go: until the sysop gives up
// (the full-screen run, with a notice naming the file as it is on disk),
// or for BoardWaitMs (scripts). A stop request ends the wait.
int wait_for_board(const std::string &path, int mode) {
    bool noticed = BoardWaitMs < 0;
    if (noticed) {
        std::string found = dos_resolve(path.c_str());
        if (OkDebug) Debug("%s is in use by the board; waiting.", found.c_str());
        file_hooks.wait_begins(found.c_str());
    }
    long waited = 0;
    unsigned interval = 10;
    int handle = -1;
    for (;;) {
        if (dos_stopping()) break;
        if (noticed && file_hooks.given_up(interval)) {
            if (OkDebug) Debug("Gave up waiting for %s.", path.c_str());
            break;
        }
        waited += interval;
        // A script has no console to pause on: the file layer's own retry
        // of the lock is its pause.
        handle = dos_open_timed(path.c_str(), mode, kShareDenyRW, noticed ? 0 : interval);
        if (handle >= 0 || !dos_share_violation()) break;
        if (!noticed && waited >= BoardWaitMs) break;
        if (interval < 250) interval *= 2;
    }
    if (noticed) file_hooks.wait_ends();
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

int OpenBoardFile(const std::string &path, int mode) {
    int handle = dos_open(path.c_str(), mode, kShareDenyRW);
    if (handle < 0 && dos_share_violation()) handle = wait_for_board(path, mode);
    if (handle < 0 && OkDebug) Debug("%s could not be opened: %s", path.c_str(), dos_cause());
    return handle;
}
