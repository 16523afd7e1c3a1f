// The board's files: the letter case it names them in, their paths in the
// data directory, and opening them under the board's lock, waiting while a
// node holds one.
#pragma once

#include <string>

// How long a file that another program holds is waited for. The
// full-screen run waits until the sysop gives up (the file hooks'
// given_up, with their waiting notice): BoardWaitFor(-1), the start's
// way. A script run calls BoardWaitFor(ms) once: every wait of the run
// then ends by that one deadline, ms from now, silently.
void BoardWaitFor(long ms);

// A data directory as file names go straight behind it: with a '/' added
// when it ends in neither separator ('\' as DOS boards write it). An empty
// one, the current directory, stays empty.
std::string with_separator(const char *dir);
// Decides from the board's own files (USER.LST as found, else CONFIG.DAT)
// whether it names its files in lower case, as WWIV 5 on Linux does.
void SetBoardCase();
// The path of a file in the data directory, named in the board's case.
std::string board_path(const char *name);
// Why the data directory, or SMW.DAT in it, cannot be reached at all (a
// directory this account may not search, a loop of links): the one that
// cannot, named with the system's cause. Empty when both can be, or when
// either is only missing.
std::string BoardUnreachable();
// Opens SMW.DAT or USER.LST with the board's lock, waiting in the lock's
// queue while another program holds it (see BoardWaitFor); -1 when it
// cannot be had, dos_cause() why (dos_share_violation() after a wait given
// up). The caller must hold no other board file: a wait while holding one
// could meet a program that waits for it in turn.
int OpenBoardFile(const std::string &path, int mode);
