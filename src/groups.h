// The groups of users a send can go to: selectors on a user's security
// level, AR flags and last day on, joined by commas, and the test of one
// user against them.
#pragma once

#include <cstdint>
#include <string>

#include "tivok.h"

// Every selector of a group, taken together: a user is in it when all hold.
struct UserGroup {
    int sl_min = 0, sl_max = 255; // sl>=N, sl<=N, sl=N
    uint16_t ar = 0;              // ar=LETTERS: every one of these bits set
    int32_t since = 0;            // since=YYYY-MM-DD as YYYYMMDD; 0: any day
};

// What a TO operand is: a group (every word a selector), a user or ALL (no
// word of it looks like a selector), or a group with a word that is no
// selector (named in *bad).
enum class GroupWords { kGroup, kNotGroup, kBadWord };
GroupWords parse_group(const std::string &to, UserGroup *group, std::string *bad);

// True when the user is live and every selector of the group holds.
bool in_group(const UserGroup &group, const UserRec &user);

// WWIV's "MM/DD/YY" as YYYYMMDD (a year below 70 is 20yy, else 19yy), or 0
// when it is no such day.
int32_t laston_day(const unsigned char (&laston)[9]);
