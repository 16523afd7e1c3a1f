// Builds WWIV board files for the demo and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tivok.h"

ShortMsgRec make_ssm(const char *text, uint16_t touser, uint16_t tosys = 0);
UserRec make_user(const char *name, bool deleted = false);

// Writes whole files of records (record 0 of a user list is not a user).
void write_config(const std::string &path, const char *datadir, const char *sysopname);
void write_users(const std::string &path, const std::vector<UserRec> &users);
void write_ssms(const std::string &path, const std::vector<ShortMsgRec> &ssms);

// The sample board's dozen users (index = user number, 0 unused; user 5
// is deleted) and its few SSMs.
std::vector<UserRec> sample_users();
std::vector<ShortMsgRec> sample_ssms();
// dir/CONFIG.DAT naming dir/DATA as the data directory, with USER.LST and
// SMW.DAT in it. The directory must exist.
void make_sample_board(const std::string &dir);
