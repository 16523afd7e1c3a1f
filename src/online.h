// Who is on line at the board's nodes, as the board's instance file
// (instance.dat, INSTANCE.DAT on older boards) tells it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#pragma pack(push, 1)
// One node of the instance file; record n is node n, record 0 is unused.
// Only the user and the on-line flag matter here; the rest is the node's.
struct InstanceRec {
    int16_t node;
    int16_t user;
    uint16_t flags;
    unsigned char rest[94];
};
#pragma pack(pop)
static_assert(sizeof(InstanceRec) == 100);
static_assert(offsetof(InstanceRec, node) == 0);
static_assert(offsetof(InstanceRec, user) == 2);
static_assert(offsetof(InstanceRec, flags) == 4);
static_assert(offsetof(InstanceRec, rest) == 6);

// Bit of InstanceRec::flags: a user is on line at that node.
constexpr uint16_t kInstanceOnLine = 0x0001;

// The users on line in an instance file's bytes, in ascending order, each
// once: record 0 and a record cut short are passed over, and so is a user
// number that no user can have.
std::vector<int32_t> users_on_line_in(const unsigned char *bytes, size_t size);

// The users on line now, read from the board's instance file in one short
// look (its lock is waited for a moment at most). The caller holds no
// other board file. A missing, unreadable or malformed file, or one held
// past that moment, names no one: nobody is known to be on line.
std::vector<int32_t> UsersOnLine();

// True when `user` is among `on_line` (as UsersOnLine gives them).
bool is_on_line(const std::vector<int32_t> &on_line, int32_t user);
