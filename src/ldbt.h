// The activity log, its debug lines and the one way out of the program.
#pragma once

#include <cstdint>

#include "tivok.h"

// One entry in TIVOK.LOG, when plain entries are on.
void Log(const char *Entry, ...) TIVOK_PRINTF(1, 2);
// One "DEBUG: " line, written even after /L; callers test OkDebug first.
void Debug(const char *String, ...) TIVOK_PRINTF(1, 2);
// Writes the shutdown entry, shows the error screen for a positive code and
// the closing screen, restores the console and ends the process.
[[noreturn]] void bye(int8_t ErrorNumber, const char *ErrorText, ...) TIVOK_PRINTF(2, 3);
// The system's reason for the failure the next bye reports (a missing
// directory, a permission, a file in use): shown on the error screen and on
// the line for standard error after the reason; the log keeps the reason
// alone.
void bye_cause(const char *Cause);
// How the sysop can go on after the failure the next bye reports, for the
// line on standard error (the screens keep their texts).
void bye_advice(const char *Advice);
// The shutdown entry of the log: the time, the reason and the code.
void LogShutdown(int ErrorNumber, const char *Reason);
// The end of a run's files: the memory line (debug), every stream and
// handle flushed and closed. bye ends with it, as a script run does.
void CloseRunFiles();
// True once bye has begun.
bool bye_in_progress();
// Forgets a finished shutdown, so that tests can start another run.
void ldbt_reset();
