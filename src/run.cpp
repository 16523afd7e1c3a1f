// The start and the end every run shares: the full-screen run (the driver
// and bye) and the script commands go through the same steps.
#include "run.h"

#include <cstring>

#include "board.h"
#include "hooks.h"
#include "ldbt.h"
#include "mine_files.h"
#include "platform/platform.h"

void run_reset() {
    OkLogEntry = 1;
    OkDebug = 0;
    LogFile = nullptr;
    std::memset(&syscfg, 0, sizeof syscfg);
    ldbt_reset();
    BoardWaitMs = -1;
    dos_stop_requested = nullptr;
    file_hooks = silent_hooks();
}

RunStart run_open() {
    LogFile = ts_open_append("TIVOK.LOG");
    if (!LogFile) OkLogEntry = 0;
    char date[80];
    sys_format_now(date, sizeof date, "%B %d, %Y at %H:%M.%S");
    Log("\n\n[%s log opened: %s]", TIVOK_VERSION, date);
    if (!FileExist("CONFIG.DAT")) return kRunNoConfig;
    if (!ReadConfigDat()) return kRunBadConfig;
    SetBoardCase();
    return kRunReady;
}

void run_close(int status, const char *reason) {
    LogShutdown(status, reason);
    CloseRunFiles();
}
