// The DOS switches /?, /DEBUG and /L: read once here, so that the
// full-screen run and a script's run take them and log them alike.
#include "switches.h"

#include <string>

#include "ldbt.h"
#include "tivok.h"

DosSwitch dos_switch(const char *arg) {
    if (arg[0] != '/') return DosSwitch::kNone;
    std::string s = upper_text(arg);
    if (s[1] == '?') return DosSwitch::kHelp;
    if (s == "/DEBUG") return DosSwitch::kDebug;
    if (s[1] == 'L') return DosSwitch::kNoLog;
    return DosSwitch::kOther;
}

void apply_switch(DosSwitch s) {
    if (s == DosSwitch::kDebug) {
        OkDebug = 1;
        Log("/DEBUG -- Turning DEBUG information ON.");
    } else if (s == DosSwitch::kNoLog) {
        Log("/L  -- Turning log file entries OFF.");
        OkLogEntry = 0;
    }
}
