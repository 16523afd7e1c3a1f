// What every command for scripts shares: its standard output and a reader
// that went away, its error lines and their causes, its stop from outside,
// the board's files as its messages name them, and the command line's
// text in code page 437. The commands themselves are in their own files.
#pragma once

#include <string>
#include <string_view>

#include "request.h"
#include "tivok.h"

// The run's shared state set up for the request, once the program-wide
// state is set back: the output in the locale's terms, no output failure
// yet, and the stop signals asking the run to end.
void script_start(const Request &r);
// The end of a command: standard output flushed, and a command that was
// done but could not write it made a failure (74), a closed pipe apart.
Outcome script_finish(Outcome o);

// ------------------------------------------------------------ output

// Bytes onto standard output at once; a failure is noted.
void script_output(std::string_view bytes);
// A write to standard output failed: errno (EIO when none) noted, the
// first failure kept.
void note_output_error();
// True once a write to standard output has failed.
bool output_broken();
// True when that failure was a closed pipe: its reader has all it wanted
// (as `tivok --list | head` does), which is no failure.
bool reader_gone();
// A reader seen to go away before a write met it.
void note_reader_gone();
// Standard output flushed: true when it failed (its reader gone included).
bool output_failed();
// The failure of a command whose output could not be written (74).
Outcome output_failure();

// ------------------------------------------------------------ ends

// One line on standard error: "tivok: " and the text, code page 437 shown
// in the locale's terms.
void error_line(const char *format, ...) TIVOK_PRINTF(1, 2);
Outcome done(const std::string &reason);
// A failure: its line on standard error and the same words in the log.
Outcome failed(int status, const char *format, ...) TIVOK_PRINTF(2, 3);
// A stop from outside, after the work in hand was finished: its line,
// "stopped from outside by SIGTERM; " and `what`.
Outcome stopped(const char *what);
// --follow tells of its stop itself: while it runs, stopped() writes no line.
void quiet_stops(bool on);

// ------------------------------------------------------------ the board

// A path of the board as the messages name it: from the directory --board
// named, when one was and the path is relative to it.
std::string shown_path(const std::string &path);
// SMW.DAT's and USER.LST's paths as the messages name them: as found.
std::string smw_name();
std::string users_name();
// Why a board file could not be opened: a node held it past --wait, or the
// system's reason.
std::string open_failure();
// True when the failed open met a missing file in a data directory that is there.
bool missing_in_board();
// USER.LST opened for reading, or -1: with *missing when there is none (it
// then holds no one), else with the outcome.
int open_users(bool *missing, Outcome *why);
// SMW.DAT opened for reading under its lock, or -1: with *missing when
// there is none (an empty board), else with the outcome; a stop's says
// `undone` ("nothing was deleted").
int open_smw(bool *missing, const char *undone, Outcome *why);
// Lets go a board file read through `handle`: false when `read` is, with
// the outcome that names the file (`name`) and the read's cause, taken
// before the close can change it.
bool close_read(int handle, bool read, std::string (*name)(), Outcome *why);

// ------------------------------------------------------------ text

// --send's text or a user's name from the command line, in code page 437;
// false with the reason when it cannot be one SSM's text.
bool script_text(const std::string &text, std::string *cp437, std::string *why);
