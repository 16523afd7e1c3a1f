// The groups of users a send can go to: selectors on a user's security
// level, AR flags and last day on, joined by commas, and the test of one
// user against them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tivok.h"

struct Selector;

// One selector of a group as it was read: its row and its value.
struct GroupTerm {
    const Selector *selector;
    int32_t value;
};

// Every selector of a group, taken together: a user is in it when all hold.
struct UserGroup {
    std::vector<GroupTerm> terms;
};

// What a TO operand is: a group (every word a selector), a user or ALL (no
// word of it looks like a selector), or a group with a word that is no
// selector (named in *bad).
enum class GroupWords { kGroup, kNotGroup, kBadWord };
GroupWords parse_group(const std::string &to, UserGroup *group, std::string *bad);

// True when the user is live and every selector of the group holds.
bool in_group(const UserGroup &group, const UserRec &user);

// Every selector's form, for a usage error: "sl>=N, sl<=N, ...".
std::string selector_forms();

// WWIV's "MM/DD/YY" as YYYYMMDD (a year below 70 is 20yy, else 19yy), or 0
// when it is no such day.
int32_t laston_day(const unsigned char (&laston)[9]);
