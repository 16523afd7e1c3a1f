// --send, as W sends: to one user, to every live user (ALL) or to a group
// of them, each marked as having an SSM waiting; and its dry run, which
// lists who the send would reach and writes nothing.
#include "send.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "delivery.h"
#include "groups.h"
#include "listing.h"
#include "misc.h"
#include "operand.h"
#include "platform/platform.h"
#include "records.h"
#include "script.h"
#include "tivok.h"

namespace {

// The users a send to ALL or a group reaches, read under USER.LST's lock
// and let go before anything is printed; false with the outcome.
bool users_reached(const Request &r, std::vector<std::pair<int32_t, KnownUser>> *reached,
                   Outcome *why) {
    bool missing = false;
    int handle = open_users(&missing, why);
    if (handle < 0) {
        // A missing list leaves the outcome unset, so it is written here; any other failure has
        // already filled it.
        if (!missing) return false;
        *why = failed(kScriptNoSuchUser, "no user can be sent to: there is no %s",
                      users_name().c_str());
        return false;
    }
    // The inner block ends the cursor, and with it the hold on the scratch buffer, before the file
    // is closed. The cursor's verdict has to be saved in read first, as it is gone after the
    // block.
    bool read;
    {
        UserCursor users(handle);
        for (auto [i, u] : users) {
            if ((u.inact & kInactDeleted) || (r.to_group && !in_group(r.group, u))) continue;
            reached->push_back({i, KnownUser{}});
            know(u, &reached->back().second);
        }
        read = !users.failed();
    }
    return close_read(handle, read, users_name, why);
}

Outcome no_one_matches(const Request &r) {
    return failed(kScriptNoSuchUser, "no user matches %s; nothing was sent", r.operands[0].c_str());
}

// --dry-run: who the send would reach, one a line in the list's formats,
// and how many on standard error; nothing is written.
Outcome dry_run(const Request &r) {
    std::vector<std::pair<int32_t, KnownUser>> reached;
    Outcome why{kScriptDone, ""};
    if (r.to_group || upper_text(r.operands[0]) == "ALL") {
        if (!users_reached(r, &reached, &why)) return why;
        // Only a group that matches no one is a failure; ALL with no live users goes on to an
        // empty listing and a count of 0.
        if (r.to_group && reached.empty()) return no_one_matches(r);
    } else {
        int32_t user = 0;
        std::string name;
        if (!user_operand(r.operands[0], true, &user, &why, &name)) return why;
        reached.push_back({user, KnownUser{}});
        KnownUser &k = reached.back().second;
        // The name is cut to what k.name holds, and size carries its length, so the copy below
        // stays inside the field.
        k.size = static_cast<uint8_t>(std::min(name.size(), sizeof k.name));
        std::memcpy(k.name, name.data(), k.size);
    }
    ListOut out;
    ListStyle style{r.format, r.utf8, false};
    listing_head(&out, style, kReachedRow);
    for (size_t i = 0; i < reached.size(); ++i) {
        listing_reached(&out, style, reached[i].first, reached[i].second, i == 0);
        // Rows go out whenever the buffer reports itself full, so a long list is not held back
        // whole; what is left follows after listing_end.
        if (out.full()) script_output(out.take());
    }
    listing_end(&out, style, !reached.empty());
    script_output(out.take());
    // Flushed before the count goes to standard error, so that the list comes first where both
    // streams share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "Would send the SSM to %zu user%s.\n", reached.size(),
                 reached.size() == 1 ? "" : "s");
    char line[200];
    std::snprintf(line, sizeof line, "A dry run: the SSM would go to %zu users; nothing was sent.",
                  reached.size());
    return done(line);
}

} // namespace

Outcome script_send(const Request &r) {
    if (r.dry_run) return dry_run(r);
    ShortMsgRec rec;
    std::memset(&rec, 0, sizeof rec);
    // The copy relies on r.text keeping to the limit script_text enforces, one byte less than the
    // field; the zeroed byte after it then ends the text.
    std::memcpy(rec.message, r.text.data(), r.text.size());
    rec.tosys = 0;
    char line[200];
    if (r.to_group || upper_text(r.operands[0]) == "ALL") {
        // A group is sent to as ALL is, to the live users it holds.
        std::function<bool(const UserRec &)> wanted;
        // For ALL, wanted stays empty. The capture by reference is sound because wanted is used
        // only within this call, while r lives.
        if (r.to_group) wanted = [&r](const UserRec &u) { return in_group(r.group, u); };
        SentToAll sent = SendToAll(rec, wanted);
        // No users tried means no match only if the pass was not stopped, since a stop may have
        // come before the first member was reached.
        if (sent.opened && r.to_group && sent.tried == 0 && !sent.stopped) return no_one_matches(r);
        if (!sent.opened) {
            if (dos_stopping()) return stopped("nothing was sent");
            return failed(kScriptNoBoardFile, "cannot open %s: %s", users_name().c_str(),
                          open_failure().c_str());
        }
        // Users tried less those whose SSM could not be written: 10 tried with 2 not sent gives 8.
        // Users who could not be marked still count, as their SSM was written.
        int got = sent.tried - sent.not_sent;
        std::printf("Sent the SSM to %d user%s.\n", got, got == 1 ? "" : "s");
        std::string note = got ? OnLineNote(OnLineRecipients(wanted), NoteFor::kStandardError) : "";
        if (!note.empty()) error_line("%s", note.c_str());
        // No SSM can be addressed past touser's 16 bits; not in silence.
        if (sent.past_reach)
            error_line("%s goes on past user #%d, whom no SSM can be addressed to: they got "
                       "nothing",
                       users_name().c_str(), static_cast<int>(user_reach()));
        // The order of these checks decides the status, because the first that applies returns. A
        // stop comes before failed writes, and those before failed marks: with 2 not sent and 1
        // not marked, the run ends as kScriptNoBoardFile and the mark goes unmentioned.
        if (sent.stopped) {
            std::snprintf(line, sizeof line, "the SSM went to %d users before it", got);
            return stopped(line);
        }
        if (sent.not_sent)
            return failed(kScriptNoBoardFile,
                          "%d of %d users did not get the SSM: %s could not be written",
                          sent.not_sent, sent.tried, smw_name().c_str());
        if (sent.not_marked)
            return failed(kScriptNotMarked,
                          "%d of %d users could not be marked as having it waiting in %s",
                          sent.not_marked, sent.tried, users_name().c_str());
        if (r.to_group)
            std::snprintf(line, sizeof line, "Sent an SSM to the %d users of %s for a script.", got,
                          r.operands[0].c_str());
        else
            std::snprintf(line, sizeof line, "Sent an SSM to %d users for a script.", got);
        return done(line);
    }
    int32_t user = 0;
    Outcome why{kScriptDone, ""};
    if (!user_operand(r.operands[0], true, &user, &why)) return why;
    // touser is 16 bits wide, and the reach script_start sets, 65535, is the highest number that
    // survives this cast.
    rec.touser = static_cast<uint16_t>(user);
    if (!WriteMessage(&rec, -1)) {
        // A stop can also be why the write gave up, so it is asked about before the file is
        // blamed.
        if (dos_stopping()) return stopped("nothing was sent");
        return failed(kScriptNoBoardFile, "cannot write %s: %s", smw_name().c_str(),
                      open_failure().c_str());
    }
    std::printf("Sent the SSM to 1 user.\n");
    std::string note = OnLineNote(OnLineRecipients(user), NoteFor::kStandardError);
    if (!note.empty()) error_line("%s", note.c_str());
    // Marking comes after the write, so a failure here leaves an SSM that is already on the board.
    // Its own status, kScriptNotMarked, lets a script tell this from a send that wrote nothing and
    // avoid sending twice.
    if (!MarkOneWaiting(user))
        return failed(kScriptNotMarked,
                      "the SSM is written, but %s could not be marked for user #%d",
                      users_name().c_str(), static_cast<int>(user));
    std::snprintf(line, sizeof line, "Sent an SSM to user #%d for a script.",
                  static_cast<int>(user));
    // Asked last, once the SSM is written and its user marked: a stop arriving meanwhile still
    // ends the run as kScriptStopped, with words that say the send was completed.
    if (dos_stopping()) return stopped("the SSM was sent first");
    return done(line);
}
