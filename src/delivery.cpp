// Delivery to the board's users: the repair of the "SSM waiting" flags
// that the board needs to show an SSM at logon, and the users on line
// among a send's recipients, with the note that tells the sysop of them.
#include "delivery.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "board.h"
#include "ldbt.h"
#include "misc.h"
#include "online.h"
#include "platform/platform.h"
#include "records.h"

namespace {

// A board file under its lock, waited for a moment at most: the repair
// and the note are the run's own chores, which the sysop never waits on
// and which a later run does when a node holds the file now.
int open_briefly(const char *name, int mode) {
    return dos_open(board_path(name).c_str(), mode, kShareDenyRW);
}

// Why the repair could not be done this time, in the log; a file a node
// holds is no failure, only a repair left to a later run.
void not_checked(const char *why) {
    if (!dos_share_violation())
        Log("The waiting flags could not be checked: %s (%s).", why, dos_cause());
    else if (OkDebug)
        Debug("The waiting flags are left to a later run: %s.", why);
}

// The users an SSM of this system waits for: in use (a free slot is to
// user 0, as is a pack's tombstone), tosys 0. Indexed by touser; empty
// when SMW.DAT could not be read, which *read says.
std::vector<bool> users_with_ssms(bool *read) {
    std::vector<bool> pending;
    *read = false;
    int handle = open_briefly("SMW.DAT", kDosRead);
    if (handle < 0) {
        // No SMW.DAT, no SSM to deliver.
        *read = dos_errno == kDosENOENT && !dos_share_violation();
        return pending;
    }
    int64_t count = ssm_count(handle);
    if (count >= 0) {
        pending.assign(0x10000, false);
        RecordCursor records(handle, kSSMSize, count);
        int64_t i = 0;
        for (; i < count; ++i) {
            const unsigned char *bytes = records.at(i);
            if (!bytes) break;
            ShortMsgRec rec;
            std::memcpy(&rec, bytes, sizeof rec);
            if (rec.tosys == 0 && rec.touser != 0) pending[rec.touser] = true;
        }
        // A WWIV 5 logoff cuts the file by its name without the lock, once
        // it has moved what it keeps below the cut: a read that ends where
        // the file now ends has read every SSM there is.
        *read = i == count || dos_filelength(handle) <= i * kSSMSize;
    }
    dos_close(handle);
    if (!*read) pending.clear();
    return pending;
}

// The flags set under one hold of USER.LST, each record as it is under
// that hold: a node may have changed it since any earlier look.
WaitingRepair mark_pending(const std::vector<bool> &pending, const std::vector<int32_t> &on_line) {
    WaitingRepair done = {false, 0, 0};
    int handle = open_briefly("USER.LST", kDosReadWrite);
    if (handle < 0) {
        not_checked("USER.LST cannot be written");
        return done;
    }
    int32_t last = 0;
    int32_t u = 1;
    {
        UserCursor users(handle);
        last = users.last();
        for (; u <= last; ++u) {
            if (!pending[static_cast<size_t>(u)]) continue;
            const UserRec *read = users.at(u);
            if (!read) break;
            UserRec rec = *read;
            if ((rec.inact & kInactDeleted) || (rec.sysstatus & kSysstatusSmw)) continue;
            if (is_on_line(on_line, u)) {
                ++done.on_line;
                continue;
            }
            if (!MarkSSMWaiting(handle, u, &rec)) break;
            ++done.marked;
        }
    }
    done.checked = u > last;
    if (dos_close(handle) != 0) Log("Unable to close USER.LST after marking it.");
    if (!done.checked)
        Log("The waiting flags could not all be checked: USER.LST failed at #%d.", u);
    return done;
}

// A note names this many users at most, and counts the rest.
constexpr size_t kNamesTold = 20;

// A user's words in a note: the name with the number, or the number alone
// where there is no name.
std::string who(const OnLineUser &u) {
    std::string n = "#" + std::to_string(u.user);
    return u.name.empty() ? "user " + n : u.name + " (" + n + ")";
}

// The names of a note, the first `most` of them and a count of the rest.
std::string names(const std::vector<OnLineUser> &on_line, size_t most) {
    std::string out;
    for (size_t i = 0; i < on_line.size() && i < most; ++i)
        out += (i ? ", " : "") + who(on_line[i]);
    if (on_line.size() > most) out += ", and " + std::to_string(on_line.size() - most) + " more";
    return out;
}

// The live users of `on_line` that `wanted` takes, with their names, read
// under USER.LST's lock.
std::vector<OnLineUser> recipients(const std::vector<int32_t> &on_line,
                                   const std::function<bool(int32_t, const UserRec &)> &wanted) {
    std::vector<OnLineUser> found;
    if (on_line.empty()) return found;
    int handle = open_briefly("USER.LST", kDosRead);
    if (handle < 0) return found;
    int32_t last = last_user(handle);
    for (int32_t u : on_line) {
        UserRec rec;
        if (u > last || !read_user(handle, u, &rec) || (rec.inact & kInactDeleted)) continue;
        if (wanted(u, rec)) found.push_back({u, user_name(rec)});
    }
    dos_close(handle);
    if (!found.empty())
        Log("On line when sent the SSM, to be flagged again by a later run: %s",
            names(found, kNamesTold).c_str());
    return found;
}

} // namespace

WaitingRepair RepairWaitingBits() {
    bool read = false;
    std::vector<bool> pending = users_with_ssms(&read);
    if (!read) {
        not_checked("SMW.DAT cannot be read");
        return {false, 0, 0};
    }
    if (std::find(pending.begin(), pending.end(), true) == pending.end()) return {true, 0, 0};
    // Read with neither board file held, just before USER.LST is taken.
    std::vector<int32_t> on_line = UsersOnLine();
    return mark_pending(pending, on_line);
}

std::vector<OnLineUser> OnLineRecipients(const std::function<bool(const UserRec &)> &Wanted) {
    return recipients(UsersOnLine(),
                      [&Wanted](int32_t, const UserRec &rec) { return !Wanted || Wanted(rec); });
}

std::vector<OnLineUser> OnLineRecipients(int32_t user) {
    return recipients(UsersOnLine(), [user](int32_t u, const UserRec &) { return u == user; });
}

std::string OnLineNote(const std::vector<OnLineUser> &on_line, NoteFor where) {
    if (on_line.empty()) return "";
    char text[1024];
    if (where == NoteFor::kStandardError) {
        if (on_line.size() == 1)
            std::snprintf(text, sizeof text,
                          "%s is on line, and the board clears the waiting flag at logoff: a "
                          "later run of tivok sets it again",
                          who(on_line[0]).c_str());
        else
            std::snprintf(text, sizeof text,
                          "%zu users are on line, and the board clears their waiting flags at "
                          "logoff: a later run of tivok sets them again: %s",
                          on_line.size(), names(on_line, kNamesTold).c_str());
        return text;
    }
    // The status line has 77 cells; a long name gives way to the number.
    std::string name = on_line[0].name;
    if (name.empty() || name.size() > 16) name = "User #" + std::to_string(on_line[0].user);
    if (on_line.size() == 1)
        std::snprintf(text, sizeof text,
                      "\x03"
                      "l%s is on line: a later run flags the SSM again.  Press any key!",
                      name.c_str());
    else
        std::snprintf(text, sizeof text,
                      "\x03"
                      "l%zu users are on line: a later run flags their SSMs again.  Press any key!",
                      on_line.size());
    return text;
}
