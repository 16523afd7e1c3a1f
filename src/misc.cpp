// WWIV's message and user files: SMW.DAT overwritten and appended to, and
// its deletions handed to the pack; USER.LST read by number and by name,
// and marked when a user has SSMs waiting, with W's send to every user;
// and the two searches over SMW.DAT. What the sysop sees and answers goes
// through the file hooks.
#include "misc.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "board.h"
#include "exists.h"
#include "hooks.h"
#include "ldbt.h"
#include "pack.h"
#include "platform/platform.h"

// ------------------------------------------------------------ SMW.DAT

namespace {

WriteResult write_record(int handle, const ShortMsgRec *SSMrec, int64_t Location,
                         const ShortMsgRec *Shown, int64_t records) {
    bool append = Location == -1;
    int64_t index = append ? records : Location;
    // Past the end the write would leave a gap no record fills.
    if (index > records) return Shown ? WriteResult::kChangedOnDisk : WriteResult::kFailed;
    if (Shown && !append && !still_shown(handle, index, Shown)) return WriteResult::kChangedOnDisk;
    int64_t offset = index * kSSMSize;
    ShortMsgRec before;
    bool have_before = index < records && read_ssm(handle, index, &before);
    if (dos_pwrite(handle, SSMrec, sizeof *SSMrec, offset) == kSSMSize) return WriteResult::kDone;
    // A write that failed part-way must not leave half a record behind.
    if (index == records) {
        if (dos_truncate(handle, offset) != 0) Log("Unable to cut a torn SSM off SMW.DAT.");
    } else if (have_before && dos_pwrite(handle, &before, sizeof before, offset) != kSSMSize) {
        Log("Unable to put back SSM #%lld of SMW.DAT.", static_cast<long long>(index));
    }
    return WriteResult::kFailed;
}

// A journal this run cannot read may be another account's unfinished
// pack, which a write to SMW.DAT now would spoil; said once, however many
// writes are refused.
bool refused_by_journal() {
    std::string refusal = journal_refusal();
    if (refusal.empty()) return false;
    static std::string told;
    if (refusal != told) Log("%s", refusal.c_str());
    told = refusal;
    return true;
}

// Both writes: SMW.DAT opened under its lock for the one record.
WriteResult write_message(const ShortMsgRec *SSMrec, int32_t Location, const ShortMsgRec *Shown) {
    if (Location < -1) return WriteResult::kFailed;
    int handle = OpenBoardFile(board_path("SMW.DAT"), kDosReadWrite | kDosCreate);
    if (handle < 0) return WriteResult::kFailed;
    if (refused_by_journal()) {
        dos_close(handle);
        return WriteResult::kFailed;
    }
    int64_t records = ssm_count(handle);
    WriteResult result =
        records < 0 ? WriteResult::kFailed : write_record(handle, SSMrec, Location, Shown, records);
    if (dos_close(handle) != 0 && result == WriteResult::kDone) {
        Log("Unable to close SMW.DAT after writing it.");
        result = WriteResult::kFailed;
    }
    return result;
}

} // namespace

uint8_t WriteMessage(const ShortMsgRec *SSMrec, int32_t Location) {
    return write_message(SSMrec, Location, nullptr) == WriteResult::kDone;
}

WriteResult WriteShownMessage(const ShortMsgRec *SSMrec, int32_t Location,
                              const ShortMsgRec &Shown) {
    return write_message(SSMrec, Location, &Shown);
}

// Exactly one selector: SSMnumber alone removes that record (UserNumber
// -1); with SSMnumber -1, UserNumber selects every record to that user,
// compared as 16-bit values, so that -1 removes the SSMs to 65535, which
// no real user has but the sysop may still want gone. Both set is refused.
uint8_t DeleteSSM(int16_t UserNumber, int32_t SSMnumber) {
    if (UserNumber != -1 && SSMnumber != -1) {
        Log("Deleting SSMs needs one user or one SSM; nothing was deleted.");
        return 0;
    }
    return pack_smw({SSMnumber, static_cast<uint16_t>(UserNumber), false}, nullptr) ==
           WriteResult::kDone;
}

WriteResult DeleteShownSSM(int32_t SSMnumber, const ShortMsgRec &Shown) {
    // -1 selects no record, and no record is shown there.
    if (SSMnumber < 0) return WriteResult::kChangedOnDisk;
    return pack_smw({SSMnumber, 0xFFFF, false}, &Shown);
}

uint8_t PurgeFreeSlots(int64_t *Removed) {
    PackSelector sel{-1, 0, true};
    sel.removed = Removed;
    return pack_smw(sel, nullptr) == WriteResult::kDone;
}

WriteResult DeleteListedSSMs(const std::vector<ShownAt> &Listed, int64_t *Removed) {
    *Removed = 0;
    // No record named removes none; index -1 with an empty list would be
    // a selector by user.
    if (Listed.empty()) return WriteResult::kDone;
    PackSelector sel{-1, 0, false, Listed.data(), Listed.size()};
    sel.removed = Removed;
    return pack_smw(sel, nullptr);
}

WriteResult DeleteLocalSSMs(int32_t UserNumber, int64_t *Removed) {
    *Removed = 0;
    if (UserNumber < 0 || UserNumber > UINT16_MAX) return WriteResult::kFailed;
    PackSelector sel{-1, static_cast<uint16_t>(UserNumber), false};
    sel.local_only = true;
    sel.removed = Removed;
    return pack_smw(sel, nullptr);
}

uint8_t RecoverPack(std::string *refusal) {
    return finish_left_pack(refusal);
}

// ------------------------------------------------------------ USER.LST

namespace {

constexpr int64_t kSysstatusOffset = offsetof(UserRec, sysstatus);
// The user the sysop took by name is no longer the record of that number.
const char *const kUserChanged = "This user changed in USER.LST meanwhile! (search user)";
const char *const kCannotOpenUsers = "Unable to open USER.LST! (search user)";

// The number at the start of Text, as atoi reads it, but held wide enough
// that a number beyond 16 bits stays out of range instead of wrapping.
int32_t typed_number(const char *Text) {
    const char *p = Text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        if (value < 1000000) value = value * 10 + (*p - '0');
    return negative ? -value : value;
}

// A user whose name holds the typed text, as read under the lock.
struct Named {
    int32_t user;
    std::string name;
};

// Every user from 1 to the last whose name holds Text (an exact,
// case-sensitive comparison; deleted users too), in order.
std::vector<Named> users_holding(int handle, const char *Text) {
    std::vector<Named> found;
    UserCursor users(handle);
    for (auto [i, rec] : users) {
        std::string name = user_name(rec);
        if (name.find(Text) != std::string::npos) found.push_back({i, name});
    }
    return found;
}

// What the name search came to: the last user taken with Y, none taken,
// or Q.
enum class Choice { kChosen, kNoneChosen, kQuit };
struct NameChoice {
    Choice result;
    Named user; // with kChosen
};

// Asks about each user in turn, USER.LST let go meanwhile.
NameChoice ask_names(const std::vector<Named> &matches) {
    NameChoice chosen = {Choice::kNoneChosen, {0, ""}};
    for (const Named &m : matches) {
        Answer answer = file_hooks.ask_user_meant(m.name.c_str());
        if (answer == Answer::kYes)
            chosen = {Choice::kChosen, m};
        else if (answer == Answer::kQuit)
            return {Choice::kQuit, {0, ""}};
    }
    return chosen;
}

// USER.LST opened for a look-up, or -1 with the result saying why: a
// missing list holds no one.
int open_for_lookup(FoundUser *found) {
    *found = {Lookup::kNoOne, 0, {}, false, -1};
    int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
    if (handle >= 0)
        found->opened = true;
    else if (dos_errno != kDosENOENT || dos_share_violation())
        found->result = Lookup::kUnreadable;
    return handle;
}

// The one read of a user by number: record `number` of USER.LST, record 0
// (no user, but GetUserName reads it) among them.
FoundUser read_user_record(int32_t number) {
    FoundUser found;
    int handle = open_for_lookup(&found);
    if (handle < 0) return found;
    found.last = last_user(handle);
    if (number >= 0 && number <= found.last) {
        bool got = read_user(handle, number, &found.rec);
        found.result = got ? Lookup::kFound : Lookup::kUnreadable;
        found.user = got ? number : 0;
    }
    dos_close(handle);
    return found;
}

} // namespace

FoundUser FindUserByNumber(int32_t number) {
    FoundUser found = read_user_record(number);
    if (number == 0 && found.result == Lookup::kFound) found.result = Lookup::kNoOne;
    return found;
}

int32_t LastUserInFile() {
    int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
    if (handle < 0) return -1;
    int32_t last = last_user_in_file(handle);
    dos_close(handle);
    return last;
}

std::string GetUserName(int16_t UserNumber) {
    if (OkDebug) Debug("Reading user record #%d", UserNumber);
    std::string path = board_path("USER.LST");
    if (!FileExist(path.c_str())) {
        Log("Could not find %s", path.c_str());
        return "";
    }
    FoundUser found = read_user_record(UserNumber);
    if (!found.opened) Log("Could not read %s", path.c_str());
    return found.result == Lookup::kFound ? user_name(found.rec) : "";
}

// A name search reads the names under the lock and lets go before the
// first question; the user taken is read again under a fresh lock, and
// taken only while that record still bears the name the sysop said Y to.
int16_t GetUserNumber(const char *Text) {
    int32_t UserNumber = typed_number(Text);
    bool by_name = UserNumber == 0;
    std::string asked;
    if (by_name) {
        int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
        if (handle < 0) return file_hooks.report_error(kCannotOpenUsers);
        std::vector<Named> matches = users_holding(handle, Text);
        dos_close(handle);
        NameChoice chosen = ask_names(matches);
        if (chosen.result != Choice::kChosen)
            return chosen.result == Choice::kQuit
                       ? -1
                       : file_hooks.report_error("No user selected! (search user)");
        UserNumber = chosen.user.user;
        asked = chosen.user.name;
    }
    FoundUser found = FindUserByNumber(UserNumber);
    if (!found.opened) return file_hooks.report_error(kCannotOpenUsers);
    if (found.result == Lookup::kNoOne)
        return file_hooks.report_error(
            by_name ? kUserChanged : "User number entered is out of range! (search user)");
    if (found.result == Lookup::kUnreadable)
        return file_hooks.report_error("Unable to read USER.LST! (search user)");
    if (by_name && user_name(found.rec) != asked) return file_hooks.report_error(kUserChanged);
    if (found.rec.inact & kInactDeleted)
        return file_hooks.report_error("This user has been deleted! (search user)");
    return static_cast<int16_t>(UserNumber);
}

uint8_t MarkSSMWaiting(int Handle, int32_t UserNumber, const UserRec *Known) {
    UserRec read;
    const UserRec *rec = Known;
    if (!rec) {
        if (UserNumber < 1 || UserNumber > last_user(Handle) ||
            !read_user(Handle, UserNumber, &read))
            return 0;
        rec = &read;
    }
    if (rec->inact & kInactDeleted) return 0;
    uint32_t sysstatus = rec->sysstatus;
    if (sysstatus & kSysstatusSmw) return 1;
    sysstatus |= kSysstatusSmw;
    return dos_pwrite(Handle, &sysstatus, sizeof sysstatus,
                      static_cast<int64_t>(UserNumber) * kUserSize + kSysstatusOffset) ==
           sizeof sysstatus;
}

uint8_t MarkOneWaiting(int32_t user) {
    int handle = OpenBoardFile(board_path("USER.LST"), kDosReadWrite);
    uint8_t done = handle >= 0 && MarkSSMWaiting(handle, user);
    if (handle >= 0 && dos_close(handle) != 0) done = 0;
    if (!done) Log("Could not mark the new SSM as waiting for user #%d", user);
    return done;
}

namespace {

// The live users of USER.LST (those Wanted accepts, when given), read
// under its lock, which is let go before SMW.DAT is asked for. False when
// the list cannot be had.
bool read_live_users(std::vector<bool> *live, int32_t *NumberUsers, bool *past_reach,
                     const std::function<bool(const UserRec &)> &Wanted) {
    int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
    if (handle < 0) return false;
    *past_reach = last_user_in_file(handle) > user_reach();
    {
        // Unreadable from some user on: there is no such user to send to.
        UserCursor users(handle);
        *NumberUsers = users.last();
        live->assign(static_cast<size_t>(std::max(*NumberUsers, 0) + 1), false);
        for (auto [i, rec] : users)
            (*live)[static_cast<size_t>(i)] =
                !(rec.inact & kInactDeleted) && (!Wanted || Wanted(rec));
    }
    dos_close(handle);
    return true;
}

// The file's page: a kill can end a write between two pages of the file,
// not within one.
constexpr int64_t kPage = 4096;

// Writes the records from byte `offset` on in writes that each stay inside
// one page of the file, but for a record across a page's end, written
// alone: so a send killed part-way leaves whole records, as one write per
// record would, at a write per page.
bool write_in_pages(int handle, const std::vector<ShortMsgRec> &records, int64_t offset) {
    size_t at = 0;
    while (at < records.size()) {
        int64_t room = kPage - offset % kPage;
        size_t n = static_cast<size_t>(room / kSSMSize);
        if (n == 0) n = 1; // the record that crosses into the next page
        n = std::min(n, records.size() - at);
        unsigned bytes = static_cast<unsigned>(n * sizeof(ShortMsgRec));
        if (dos_pwrite(handle, &records[at], bytes, offset) != static_cast<int>(bytes))
            return false;
        at += n;
        offset += bytes;
    }
    return true;
}

// Appends every record under one hold of SMW.DAT: all of them, or (the
// file cut back) none.
bool append_all(const std::vector<ShortMsgRec> &records) {
    if (records.empty()) return true;
    int handle = OpenBoardFile(board_path("SMW.DAT"), kDosReadWrite | kDosCreate);
    if (handle < 0) return false;
    if (refused_by_journal()) {
        dos_close(handle);
        return false;
    }
    int64_t count = ssm_count(handle);
    bool written = false;
    if (count >= 0) {
        int64_t offset = count * kSSMSize;
        written = write_in_pages(handle, records, offset);
        if (!written && dos_truncate(handle, offset) != 0)
            Log("Unable to cut a torn send to all users off SMW.DAT.");
    }
    // Written is written: a close that fails cannot take it back.
    if (dos_close(handle) != 0 && written) Log("Unable to close SMW.DAT after writing it.");
    return written;
}

// Sets the waiting bit of each user sent to, USER.LST under one hold:
// each record as it is now (a node may have changed it since it was
// read), one write for a bit that is clear. The users not marked.
int mark_all(const std::vector<int32_t> &users_sent) {
    int handle = OpenBoardFile(board_path("USER.LST"), kDosReadWrite);
    if (handle < 0) return static_cast<int>(users_sent.size());
    int not_marked = 0;
    {
        UserCursor users(handle);
        for (int32_t u : users_sent) {
            const UserRec *rec = users.at(u);
            if (!rec || !MarkSSMWaiting(handle, u, rec)) ++not_marked;
        }
    }
    if (dos_close(handle) != 0) Log("Unable to close USER.LST after marking it.");
    return not_marked;
}

} // namespace

// In three steps, so that no board file is held while another is waited
// for, and SMW.DAT is waited for once: the live users read (USER.LST let
// go), every record appended under one hold of SMW.DAT, then the waiting
// bits set under one hold of USER.LST. A send that cannot have SMW.DAT
// changes neither file.
SentToAll SendToAll(ShortMsgRec rec, const std::function<bool(const UserRec &)> &Wanted) {
    SentToAll sent = {false, 0, 0, 0, false, false};
    std::vector<bool> live;
    int32_t NumberUsers = 0;
    if (!read_live_users(&live, &NumberUsers, &sent.past_reach, Wanted)) {
        Log("Error opening USER.LST for reading (ALL)");
        return sent;
    }
    sent.opened = true;
    std::vector<ShortMsgRec> records;
    std::vector<int32_t> users_sent;
    file_hooks.sending(0, NumberUsers);
    for (int32_t i = 1; i <= NumberUsers; ++i) {
        file_hooks.sending(i, NumberUsers);
        if (!live[static_cast<size_t>(i)]) continue;
        rec.touser = static_cast<uint16_t>(i);
        records.push_back(rec);
        users_sent.push_back(i);
    }
    sent.tried = static_cast<int>(users_sent.size());
    if (!append_all(records)) {
        sent.not_sent = sent.tried;
        Log("%d of %d users did not get the new SSM! (ALL)", sent.not_sent, sent.tried);
    } else if (!users_sent.empty()) {
        sent.not_marked = mark_all(users_sent);
        if (sent.not_marked)
            Log("%d of %d users could not be marked as having the new SSM waiting! (ALL)",
                sent.not_marked, sent.tried);
    }
    if (dos_stopping()) {
        Log("Sending to all users was asked to stop; %d of %d users got the SSM.",
            sent.tried - sent.not_sent, sent.tried);
        sent.stopped = true;
    }
    return sent;
}

FoundUser FindUserByName(const char *Name, std::vector<std::string> *Partial) {
    Partial->clear();
    FoundUser found;
    int handle = open_for_lookup(&found);
    if (handle < 0) return found;
    std::string wanted = upper_text(Name);
    bool failed;
    {
        UserCursor users(handle);
        found.last = users.last();
        for (auto [i, rec] : users) {
            std::string key = upper_text(user_name(rec));
            if (key == wanted) {
                bool live = !(rec.inact & kInactDeleted);
                if (live || !found.user) {
                    found.user = i;
                    found.rec = rec;
                }
                if (live) break;
            } else if (!wanted.empty() && key.find(wanted) != std::string::npos) {
                Partial->push_back(user_name(rec));
            }
        }
        failed = users.failed();
    }
    dos_close(handle);
    if (failed) {
        found.result = Lookup::kUnreadable;
        found.user = 0;
    } else if (found.user) {
        found.result = Lookup::kFound;
        Partial->clear();
    }
    return found;
}

// ------------------------------------------------------------ searches

namespace {

constexpr int kMessageChars = sizeof(ShortMsgRec::message) - 1;

// Shows a match in the browser's own fields and asks for it.
Answer ask_about_match(int32_t i, int64_t NumberRecs, const ShortMsgRec &rec) {
    // An unreadable name leaves the recipient row blank; a free slot has none.
    std::string name = is_free_slot(rec) ? "" : GetUserName(static_cast<int16_t>(rec.touser));
    file_hooks.show_match(i, static_cast<int32_t>(NumberRecs), rec, name.c_str());
    return file_hooks.ask_match_wanted();
}

// What offering the matches came to: one taken with Y, Q, the records
// ran out, or SMW.DAT could not be opened.
enum class Offer { kTaken, kQuit, kRanOut, kUnopened };
struct Offered {
    Offer result;
    int32_t index; // with kTaken
};

// The next record from index `from` on that `matches` accepts.
struct Found {
    bool opened;
    bool any;
    int32_t index;
    int64_t last; // the last index as the file stood
    ShortMsgRec rec;
};

int open_smw_for_search() {
    return OpenBoardFile(board_path("SMW.DAT"), kDosRead);
}

// Reads under SMW.DAT's lock from `from` on to the next match, and lets go.
template <typename Match> Found next_match(int32_t from, Match matches) {
    Found f = {false, false, 0, 0, {}};
    int handle = open_smw_for_search();
    if (handle < 0) return f;
    f.opened = true;
    int64_t NumberRecs = ssm_count(handle) - 1;
    if (NumberRecs > INT32_MAX) NumberRecs = INT32_MAX; // an index is 32-bit
    f.last = NumberRecs;
    if (from <= NumberRecs) {
        RecordCursor smw(handle, kSSMSize, NumberRecs + 1);
        for (int32_t i = from; i <= NumberRecs; ++i) {
            const unsigned char *bytes = smw.at(i);
            if (!bytes) {
                Log("Unable to read %sSMW.DAT past SSM #%d.", syscfg.datadir, static_cast<int>(i));
                break;
            }
            std::memcpy(&f.rec, bytes, sizeof f.rec);
            if (!matches(f.rec)) continue;
            f.any = true;
            f.index = i;
            break;
        }
    }
    dos_close(handle);
    return f;
}

// Offers each record that `matches` accepts. No lock is held while the
// sysop answers: the file is read afresh from the next index after an N,
// so what the board changed meanwhile is what the search goes on in.
template <typename Match> Offered offer_matches(Match matches) {
    for (int32_t from = 0;;) {
        Found f = next_match(from, matches);
        if (!f.opened) return {Offer::kUnopened, 0};
        if (!f.any) return {Offer::kRanOut, 0};
        Answer answer = ask_about_match(f.index, f.last, f.rec);
        if (answer == Answer::kYes) return {Offer::kTaken, f.index};
        if (answer == Answer::kQuit) return {Offer::kQuit, 0};
        if (f.index == INT32_MAX) return {Offer::kRanOut, 0};
        from = f.index + 1;
    }
}

const char *const kUnableToOpen = "Unable to open SSM data file! (search text)";

} // namespace

int32_t SearchText(const char *SearchText) {
    Offered taken = offer_matches([SearchText](const ShortMsgRec &rec) {
        // Upper-cased letters only: colour escapes stay and split words.
        char text[kMessageChars + 1];
        size_t len = field_length(rec.message, kMessageChars);
        for (size_t k = 0; k < len; ++k) text[k] = upper_case(rec.message[k]);
        text[len] = '\0';
        return std::strstr(text, SearchText) != nullptr;
    });
    if (taken.result == Offer::kUnopened) return file_hooks.report_error(kUnableToOpen);
    if (taken.result == Offer::kRanOut)
        return file_hooks.report_error("No SSM selected! (search text)");
    return taken.result == Offer::kTaken ? taken.index : -1;
}

int32_t SearchUsers(const char *SearchText) {
    int16_t UserNumber = GetUserNumber(SearchText);
    if (UserNumber == -1) return -1;
    uint16_t wanted = static_cast<uint16_t>(UserNumber);
    Offered taken =
        offer_matches([wanted](const ShortMsgRec &rec) { return rec.touser == wanted; });
    if (taken.result == Offer::kUnopened) return file_hooks.report_error(kUnableToOpen);
    return taken.result == Offer::kTaken ? taken.index : -1;
}
