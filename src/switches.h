// The DOS switches as every run reads them, full-screen or for a script:
// which switch an argument is, and what /DEBUG and /L change, with the
// log lines that say so.
#pragma once

enum class DosSwitch {
    kNone,  // no slash first: not a switch
    kHelp,  // /?, whatever follows it
    kDebug, // /DEBUG
    kNoLog, // /L, whatever follows it
    kOther, // any other word after a slash
};
// The switch an argument is, in any letter case.
DosSwitch dos_switch(const char *arg);
// /DEBUG turns the debug lines on and /L the plain entries off, each
// logged first; the other switches change nothing here.
void apply_switch(DosSwitch s);
