// Builds WWIV board files: the small sample board of the tests, and the
// practice board of the demo and the board maker.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tivok.h"

ShortMsgRec make_ssm(const char *text, uint16_t touser, uint16_t tosys = 0);
UserRec make_user(const char *name, bool deleted = false);

// Writes whole files of records (record 0 of a user list is not a user);
// false, with the cause on standard error, when a file could not be written.
bool write_config(const std::string &path, const char *datadir, const char *sysopname);
bool write_users(const std::string &path, const std::vector<UserRec> &users);
bool write_ssms(const std::string &path, const std::vector<ShortMsgRec> &ssms);

// The sample board's dozen users (index = user number, 0 unused; user 5
// is deleted) and its few SSMs.
std::vector<UserRec> sample_users();
std::vector<ShortMsgRec> sample_ssms();
// dir/CONFIG.DAT naming dir/DATA as the data directory, with USER.LST and
// SMW.DAT in it. The directory must exist.
bool make_sample_board(const std::string &dir);

// The practice board: users of several security levels, AR flags and last
// calls (counted back from `today`), one of them deleted, and two dozen
// SSMs in every state a list tells apart (waiting, not flagged, to a
// deleted user, to no such user, a free slot, for another system), with
// colour codes of both kinds. Users with an SSM have its waiting bit set,
// but for FAST EDDIE (7) and CAPTAIN CRUNCH (4).
std::vector<UserRec> practice_users(time_t today);
std::vector<ShortMsgRec> practice_ssms();
// The practice board in dir, as make_sample_board lays it out.
bool make_practice_board(const std::string &dir, time_t today);
