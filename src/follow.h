// Following SMW.DAT as the board changes it (--list --follow): the wait
// for a change, a look at the file after each, and the records that were
// not in it at the look before, handed to the caller to print.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a follow asks of its caller, who owns the copy of SMW.DAT that each
// look fills and the output.
struct FollowCalls {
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
    kNoRead,  // the copy could not be read (dos_cause() why)
    kGone,    // the standard output's reader went away
};

// Lists SMW.DAT (found at smw_path) through `calls`, then waits for each
// change and tells its new records, until a stop request or the end of
// the standard output's reader. Free slots (the
// board's read and cleared SSMs) are never new.
FollowEnd follow_smw(const std::string &smw_path, int copy, const FollowCalls &calls);
