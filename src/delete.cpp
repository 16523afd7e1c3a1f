// --delete, --delete-to and --purge-free: as D and X delete, by the IDs
// --list printed, every SSM to one user, or the free slots, each in one
// pack of SMW.DAT, and what went told on standard output.
#include "delete.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "listing.h"
#include "misc.h"
#include "operand.h"
#include "pack.h"
#include "platform/platform.h"
#include "platform/term_codec.h"
#include "records.h"
#include "script.h"

namespace {

// "1 SSM", "3 SSMs": a count with its noun.
std::string counted(int64_t n, const char *noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The end of a pack: done, with its line on standard output and `reason`
// in the log; the record changed; or SMW.DAT not packed.
Outcome packed(WriteResult result, const std::string &line, const std::string &reason) {
    if (result == WriteResult::kChangedOnDisk)
        return failed(kScriptRecordChanged, "the SSM changed on the board since it was listed; "
                                            "nothing was deleted");
    if (result == WriteResult::kFailed) {
        if (dos_stopping()) return stopped("nothing was deleted");
        return failed(kScriptNoBoardFile, "cannot pack %s (see TIVOK.LOG)", smw_name().c_str());
    }
    script_output(line + "\n");
    if (dos_stopping()) return stopped("the pack in hand was finished first");
    return done(reason);
}

} // namespace

// The IDs' records are found again and sorted by index, then the pack
// removes them all in one go, checking under its lock that each is still
// those bytes: if one is not, nothing is deleted.
Outcome script_delete(const Request &r) {
    bool missing = false;
    Outcome why;
    int smw = open_smw(&missing, "nothing was deleted", &why);
    if (smw < 0 && !missing) return why;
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
    int64_t removed = 0;
    WriteResult result = DeleteListedSSMs(listed, &removed);
    // Every ID names a record that is still there, or nothing goes: the
    // line never says "none".
    std::string what = "Deleted " + counted(removed, "SSM");
    return packed(result, what + ".", what + " for a script.");
}

// Only the SSMs for this system's user: one with tosys set is for a user
// of another board who only shares the number.
Outcome script_delete_to(const Request &r) {
    int32_t user = 0;
    std::string name;
    Outcome why{kScriptDone, ""};
    if (!user_operand(r.operands[0], false, &user, &why, &name)) return why;
    std::string to = "user #" + std::to_string(user);
    std::string shown = name.empty() ? to : cp437_text(name, r.utf8);
    int64_t removed = 0;
    WriteResult result = DeleteLocalSSMs(user, &removed);
    std::string line = removed ? "Deleted " + counted(removed, "SSM") + " to " + shown + "."
                               : "No SSM to " + shown + ".";
    return packed(result, line,
                  "Deleted " + counted(removed, "SSM") + " to " + to + " for a script.");
}

Outcome script_purge_free(const Request &) {
    int64_t removed = 0;
    WriteResult result = PurgeFreeSlots(&removed) ? WriteResult::kDone : WriteResult::kFailed;
    std::string what = "Removed " + counted(removed, "free slot");
    return packed(result, removed ? what + "." : "No free slot to remove.",
                  what + " for a script.");
}
