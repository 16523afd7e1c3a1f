// The start and the end that every run shares, full-screen or for a
// script: the program-wide state set back, the log opened with its header,
// CONFIG.DAT loaded, and the shutdown entry with the run's files closed.
#pragma once

#include <cstdarg>
#include <string>

#include "tivok.h"

// Makes DIR, as --board named it, the current directory for the run and
// the board's place in its messages; an empty DIR leaves both as they
// are. False after the error line on standard error.
bool run_enter_board(const std::string &dir);
// How a line on standard error gives its text: as it is (the command
// line's own words, in the locale's characters already), or as a board's
// code page 437 text shown in ASCII or in UTF-8.
enum class ErrorText { kAsIs, kCp437Ascii, kCp437Utf8 };
// One line on standard error: "tivok: " and the text.
void run_error_vline(ErrorText how, const char *format, va_list args) TIVOK_PRINTF(2, 0);

// The directory --board named, or empty.
const std::string &run_board();
// Where CONFIG.DAT was looked for, as the messages say it: "the current
// directory", or the directory --board named.
std::string run_board_place();

// Sets back every program-wide value a run sets: the log switches and the
// log stream, syscfg, the shutdown begun, the wait for a node, the stop
// hook of the file layer and the users the run reaches. The tests and the
// fuzz targets start from it too.
void run_reset();

enum RunStart {
    kRunReady,     // CONFIG.DAT loaded, the board's letter case known
    kRunNoConfig,  // CONFIG.DAT is not in the current directory
    kRunBadConfig, // it could not be read (dos_cause() says why)
};
// Where a warning of the start goes: a script's standard error at once, or
// the line a full-screen run leaves for it once the terminal is back.
enum class RunKind { kScript, kFullScreen };
// Opens TIVOK.LOG (going on without it when it cannot be; a link another
// account made there is not followed, with a warning), writes the run
// header, and tests and loads CONFIG.DAT.
RunStart run_open(RunKind kind = RunKind::kScript);

// The end of a run without screens: the shutdown entry, and every stream
// and handle closed (bye shows its screens between the two).
void run_close(int status, const char *reason);
