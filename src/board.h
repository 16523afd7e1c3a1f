// The board's files: the letter case it names them in, their paths in the
// data directory, and opening them under the board's lock, waiting while a
// node holds one.
#pragma once

#include <string>

// How long a file that a node holds is waited for: below 0 until the sysop
// gives up (the file hooks' given_up, with their waiting notice: the
// full-screen run); otherwise this many milliseconds, with nothing told
// (scripts).
extern long BoardWaitMs;

// A data directory as file names go straight behind it: with a '/' added
// when it ends in neither separator ('\' as DOS boards write it). An empty
// one, the current directory, stays empty.
std::string with_separator(const char *dir);
// Decides from the board's own files (USER.LST as found, else CONFIG.DAT)
// whether it names its files in lower case, as WWIV 5 on Linux does.
void SetBoardCase();
// The path of a file in the data directory, named in the board's case.
std::string board_path(const char *name);
// Opens SMW.DAT or USER.LST with the board's lock, waiting while a node
// holds it (see BoardWaitMs); -1 when it cannot be had, dos_cause() why.
int OpenBoardFile(const std::string &path, int mode);
