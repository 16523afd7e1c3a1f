// --users, read in three short looks that never overlap: SMW.DAT for the
// SSMs pending to each user, the instance file for who is on line, then
// USER.LST for the users themselves; each is let go before the next is
// taken and before anything is written, so a reader that stops reading
// holds up no node.
#include "users.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "groups.h"
#include "listing.h"
#include "online.h"
#include "operand.h"
#include "platform/platform.h"
#include "records.h"
#include "script.h"
#include "tivok.h"

namespace {

// Who is listed: everyone, the deleted too (no operand); the live users
// (ALL); the live users of a group; or the one live user a number or a
// whole name gives. The same users a send to that operand reaches.
struct Pick {
    enum Kind { kEveryone, kLive, kGroup, kOne } kind = kEveryone;
    const UserGroup *group = nullptr;
    int32_t user = 0;

    bool takes(int32_t number, const UserRec &rec) const {
        switch (kind) {
        case kEveryone: return true;
        case kLive: return !(rec.inact & kInactDeleted);
        case kGroup: return in_group(*group, rec);
        case kOne: return number == user && !(rec.inact & kInactDeleted);
        }
        return false;
    }
};

// The operand read as --send reads its TO; false with the outcome of a
// user that no send could reach.
bool pick_of(const Request &r, Pick *pick, Outcome *why) {
    if (r.operands.empty()) return true;
    if (r.to_group) {
        pick->kind = Pick::kGroup;
        pick->group = &r.group;
        return true;
    }
    if (upper_text(r.operands[0]) == "ALL") {
        pick->kind = Pick::kLive;
        return true;
    }
    pick->kind = Pick::kOne;
    return user_operand(r.operands[0], true, &pick->user, why);
}

// The SSMs of this system pending to each user, indexed by touser: free
// slots (to user 0) and a pack's placeholders (for another system) are
// none. No SMW.DAT, no SSM. False with the outcome.
bool count_pending(std::vector<uint32_t> *pending, Outcome *why) {
    pending->assign(size_t{kScriptUserReach} + 1, 0);
    bool missing = false;
    int smw = open_smw(&missing, "no user was listed", why);
    if (smw < 0) return missing;
    int64_t count = ssm_count(smw);
    bool read = count >= 0;
    {
        RecordCursor records(smw, kSSMSize, std::max<int64_t>(count, 0));
        for (int64_t i = 0; read && i < count; ++i) {
            const unsigned char *bytes = records.at(i);
            if (!bytes) {
                read = false;
                break;
            }
            ShortMsgRec rec;
            std::memcpy(&rec, bytes, sizeof rec);
            if (rec.tosys == 0 && rec.touser != 0) ++(*pending)[rec.touser];
        }
    }
    return close_read(smw, read, smw_name, why);
}

struct Row {
    int32_t number;
    UserFacts facts;
};

// The users the pick takes, read under USER.LST's lock; none without a
// USER.LST. *last is the last user number. False with the outcome.
bool read_users(const Pick &pick, const std::vector<uint32_t> &pending,
                const std::vector<int32_t> &on_line, std::vector<Row> *rows, int32_t *last,
                Outcome *why) {
    bool missing = false;
    int handle = open_users(&missing, why);
    *last = 0;
    if (handle < 0) return missing;
    bool read = true;
    {
        // A script's reach is every user touser can hold.
        UserCursor users(handle);
        *last = users.last();
        for (auto [u, rec] : users) {
            if (!pick.takes(u, rec)) continue;
            Row row{u, UserFacts{}};
            know(rec, &row.facts.known);
            row.facts.known.on_line = is_on_line(on_line, u);
            row.facts.sl = rec.sl;
            row.facts.ar = rec.ar;
            row.facts.laston = laston_day(rec.laston);
            row.facts.pending = pending[static_cast<size_t>(u)];
            rows->push_back(row);
        }
        read = !users.failed();
    }
    return close_read(handle, read, users_name, why);
}

} // namespace

Outcome script_users(const Request &r) {
    Pick pick;
    Outcome why{kScriptDone, ""};
    if (!pick_of(r, &pick, &why)) return why;
    std::vector<uint32_t> pending;
    if (!count_pending(&pending, &why)) return why;
    // Read with neither board file held, just before USER.LST is taken.
    std::vector<int32_t> on_line = UsersOnLine();
    std::vector<Row> rows;
    int32_t last = 0;
    if (!read_users(pick, pending, on_line, &rows, &last, &why)) return why;
    if (rows.empty() && (pick.kind == Pick::kGroup || pick.kind == Pick::kOne))
        return failed(kScriptNoSuchUser, "no user matches %s", r.operands[0].c_str());

    ListOut out;
    ListStyle style{r.format, r.utf8, false};
    listing_head(&out, style, kUserRow);
    size_t shown = 0;
    for (; shown < rows.size() && !dos_stopping() && !output_broken(); ++shown) {
        listing_user(&out, style, rows[shown].number, rows[shown].facts, shown == 0);
        if (out.full()) script_output(out.take());
    }
    if (dos_stopping()) {
        script_output(out.take());
        return stopped("the list of users is not complete");
    }
    listing_end(&out, style, !rows.empty());
    script_output(out.take());
    if (reader_gone()) return done("The reader of the users closed the pipe before their end.");
    char reason[120];
    std::snprintf(reason, sizeof reason, "Listed %zu of the %d users for a script.", rows.size(),
                  static_cast<int>(last));
    return done(reason);
}
