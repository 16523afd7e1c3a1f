// The start and the end every run shares: the full-screen run (the driver
// and bye) and the script commands go through the same steps.
#include "run.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "config.h"
#include "exists.h"
#include "hooks.h"
#include "ldbt.h"
#include "platform/platform.h"
#include "platform/term_codec.h"
#include "records.h"

namespace {

std::string board_dir; // as --board named it: set once, before run_reset

} // namespace

// board_dir is set before chdir is tried, so run_board names the directory even after a failure.
// An empty dir skips chdir, which would fail on it.
bool run_enter_board(const std::string &dir) {
    board_dir = dir;
    if (dir.empty() || chdir(dir.c_str()) == 0) return true;
    std::fprintf(stderr, "tivok: cannot change to the board's directory %s: %s\n", dir.c_str(),
                 std::strerror(errno));
    return false;
}

// The text is cut at 1023 bytes before it is converted, so the cut cannot split a UTF-8 glyph made
// from code page 437.
void run_error_vline(ErrorText how, const char *format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = "tivok: ";
    line += how == ErrorText::kAsIs ? std::string(text)
                                    : cp437_text(text, how == ErrorText::kCp437Utf8);
    line += "\n";
    std::fputs(line.c_str(), stderr);
}

const std::string &run_board() {
    return board_dir;
}

std::string run_board_place() {
    return board_dir.empty() ? "the current directory" : board_dir;
}

void run_reset() {
    OkLogEntry = 1;
    OkDebug = 0;
    LogFile = nullptr;
    std::memset(&syscfg, 0, sizeof syscfg);
    ldbt_reset();
    BoardWaitFor(-1);
    dos_stop_requested = nullptr;
    file_hooks = silent_hooks();
    set_user_reach(kScreenUserReach);
}

namespace {

// TIVOK.LOG could not be opened: the run goes on without it, and says so
// where the name was another account's link, which would have had the run
// append to whatever file that account chose.
void without_log(RunKind kind) {
    OkLogEntry = 0;
    if (!dos_foreign_link()) return;
    std::string line = "tivok: warning: " + dos_resolve("TIVOK.LOG") +
                       " is a link another account made, which is not followed: "
                       "this run writes no log";
    if (kind == RunKind::kFullScreen)
        sys_exit_note(line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

RunStart run_open(RunKind kind) {
    LogFile = ts_open_append("TIVOK.LOG");
    if (!LogFile) without_log(kind);
    char date[80];
    sys_format_now(date, sizeof date, "%B %d, %Y at %H:%M.%S");
    Log("\n\n[%s log opened: %s]", TIVOK_VERSION, date);
    if (!FileExist("CONFIG.DAT")) return kRunNoConfig;
    if (!ReadConfigDat()) return kRunBadConfig;
    SetBoardCase();
    return kRunReady;
}

void run_close(int status, const char *reason) {
    // The shutdown entry has to be written while the log stream is still open.
    LogShutdown(status, reason);
    CloseRunFiles();
}
