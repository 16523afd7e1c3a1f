// --delete, --delete-to and --purge-free: as D and X delete, by the IDs
// --list printed, every SSM to one user, or the free slots, each in one
// pack of SMW.DAT.
#include "delete.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "listing.h"
#include "misc.h"
#include "operand.h"
#include "pack.h"
#include "platform/platform.h"
#include "records.h"
#include "script.h"

namespace {

// The end of a pack: done, the record changed, or SMW.DAT not packed.
Outcome packed(WriteResult result, const char *reason) {
    if (result == WriteResult::kChangedOnDisk)
        return failed(kScriptRecordChanged, "the SSM changed on the board since it was listed; "
                                            "nothing was deleted");
    if (result == WriteResult::kFailed) {
        if (dos_stopping()) return stopped("nothing was deleted");
        return failed(kScriptNoBoardFile, "cannot pack %s (see TIVOK.LOG)", smw_name().c_str());
    }
    if (dos_stopping()) return stopped("the pack in hand was finished first");
    return done(reason);
}

} // namespace

// The IDs' records are found again and sorted by index, then the pack
// removes them all in one go, checking under its lock that each is still
// those bytes: if one is not, nothing is deleted.
Outcome script_delete(const Request &r) {
    int smw = OpenBoardFile(board_path("SMW.DAT"), kDosRead);
    if (smw < 0 && !missing_in_board()) {
        if (dos_stopping()) return stopped("nothing was deleted");
        return failed(kScriptNoBoardFile, "cannot open %s: %s", smw_name().c_str(),
                      open_failure().c_str());
    }
    std::vector<ShownAt> listed;
    const std::string *gone = nullptr;
    for (const std::string &id : r.operands) {
        int64_t index = 0;
        uint32_t hash = 0;
        parse_ssm_id(id, &index, &hash); // checked with the arguments
        ShownAt at{index, {}};
        if (smw < 0 || !read_ssm(smw, index, &at.rec) || ssm_id_hash(at.rec) != hash) {
            gone = &id;
            break;
        }
        listed.push_back(at);
    }
    if (smw >= 0) dos_close(smw);
    if (gone)
        return failed(kScriptRecordChanged,
                      "SSM %s is no longer on the board as it was listed; "
                      "nothing was deleted",
                      gone->c_str());
    auto by_index = [](const ShownAt &a, const ShownAt &b) { return a.index < b.index; };
    std::sort(listed.begin(), listed.end(), by_index);
    // An ID given twice names one record.
    listed.erase(std::unique(listed.begin(), listed.end(),
                             [](const ShownAt &a, const ShownAt &b) { return a.index == b.index; }),
                 listed.end());
    char reason[80];
    std::snprintf(reason, sizeof reason, "Deleted %zu SSM%s for a script.", listed.size(),
                  listed.size() == 1 ? "" : "s");
    PackSelector sel{-1, 0, false, listed.data(), listed.size()};
    return packed(pack_smw(sel, nullptr), reason);
}

Outcome script_delete_to(const Request &r) {
    int32_t user = 0;
    Outcome why{kScriptDone, ""};
    if (!user_operand(r.operands[0], false, &user, &why)) return why;
    char reason[80];
    std::snprintf(reason, sizeof reason, "Deleted every SSM to user #%d for a script.",
                  static_cast<int>(user));
    return packed(DeleteSSM(static_cast<int16_t>(user), -1) ? WriteResult::kDone
                                                            : WriteResult::kFailed,
                  reason);
}

Outcome script_purge_free(const Request &) {
    return packed(PurgeFreeSlots() ? WriteResult::kDone : WriteResult::kFailed,
                  "Removed the free slots for a script.");
}
