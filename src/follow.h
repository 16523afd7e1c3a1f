// Following SMW.DAT as the board changes it (--list --follow): the wait
// for a change, a look at the file after each, and the records that came
// since the look before, handed to the caller to print.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a follow asks of its caller, who owns the board's files, the first
// copy of SMW.DAT and the output.
struct FollowCalls {
    // SMW.DAT opened under its lock, however long a node holds it: the
    // handle, or -1: with *missing when there is none, else after the
    // caller has its outcome (a stop request included).
    std::function<int(bool *missing)> open;
    // SMW.DAT copied into `copy` as it stands now: the records copied, or
    // -1 after the caller has its outcome (a stop request included).
    std::function<int64_t(int copy)> look;
    // The first look's records, all of them; false after a failure.
    std::function<bool(int copy, int64_t count)> list;
    // Records of the copy, by index in order, that are new since the look
    // before; false after a failure.
    std::function<bool(int copy, const std::vector<int64_t> &fresh)> tell;
};

enum class FollowEnd {
    kStopped, // a stop request, after the line in hand
    kFailed,  // a call failed: the caller has its outcome
    kNoWatch, // the data directory cannot be watched (dos_cause() why)
    kNoRead,  // a copy could not be read (dos_cause() why)
    kNoCopy,  // a copy could not be made or written (dos_cause() why)
    kGone,    // the standard output's reader went away
};

// Lists SMW.DAT (found at smw_path) through `calls`, then waits for each
// change and tells its new records, until a stop request or the end of
// the standard output's reader. Each record that a node or a send adds is
// told once: a record that still holds, at its index, the bytes it held at
// the look before is the same one, and so is one that a pack or a logoff's
// compaction only moved; free slots and a pack's placeholders are never
// new.
FollowEnd follow_smw(const std::string &smw_path, int copy, const FollowCalls &calls);
