// WWIV's message and user files: SMW.DAT overwritten and appended to, and
// its deletions handed to the pack; USER.LST read by number and by name,
// and marked when a user has SSMs waiting, with W's send to every user;
// and the two searches over SMW.DAT. What the sysop sees and answers goes
// through the file hooks.
#include "misc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hooks.h"
#include "ldbt.h"
#include "mine_files.h"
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

// Both writes: SMW.DAT opened under its lock for the one record.
WriteResult write_message(const ShortMsgRec *SSMrec, int32_t Location, const ShortMsgRec *Shown) {
    if (Location < -1) return WriteResult::kFailed;
    int handle = OpenBoardFile(board_path("SMW.DAT"), kDosReadWrite | kDosCreate);
    if (handle < 0) return WriteResult::kFailed;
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

uint8_t PurgeFreeSlots() {
    return pack_smw({-1, 0, true}, nullptr) == WriteResult::kDone;
}

uint8_t RecoverPack() {
    return finish_left_pack();
}

// ------------------------------------------------------------ USER.LST

namespace {

constexpr int64_t kSysstatusOffset = offsetof(UserRec, sysstatus);
constexpr int kNameChars = sizeof(UserRec::name) - 1;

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

// What the name search came to: the last user taken with Y, none taken,
// or Q.
enum class Choice { kChosen, kNoneChosen, kQuit };
struct NameChoice {
    Choice result;
    int32_t user; // with kChosen
};

NameChoice search_names(int handle, const char *Text, int32_t NumberRecs) {
    NameChoice chosen = {Choice::kNoneChosen, 0};
    RecordCursor users(handle, kUserSize, int64_t{NumberRecs} + 1);
    for (int32_t i = 1; i <= NumberRecs; ++i) {
        const unsigned char *bytes = users.at(i);
        if (!bytes) break;
        UserRec rec;
        std::memcpy(&rec, bytes, sizeof rec);
        char name[kNameChars + 1];
        size_t len = field_length(rec.name, kNameChars);
        std::memcpy(name, rec.name, len);
        name[len] = '\0';
        if (!std::strstr(name, Text)) continue;
        char question[80];
        std::snprintf(question, sizeof question,
                      "\x03"
                      "eDo you mean\x03o: \x03m%s\x03"
                      "e?",
                      name);
        int key = file_hooks.ask(question);
        if (key == 'Y')
            chosen = {Choice::kChosen, i};
        else if (key == 'Q')
            return {Choice::kQuit, 0};
    }
    return chosen;
}

} // namespace

std::string GetUserName(int16_t UserNumber) {
    if (OkDebug) Debug("Reading user record #%d", UserNumber);
    std::string path = board_path("USER.LST");
    if (!FileExist(path.c_str())) {
        Log("Could not find %s", path.c_str());
        return "";
    }
    int handle = OpenBoardFile(path, kDosRead);
    if (handle < 0) {
        Log("Could not read %s", path.c_str());
        return "";
    }
    UserRec rec;
    bool got = read_user(handle, UserNumber, &rec);
    dos_close(handle);
    return got ? user_name(rec) : "";
}

int16_t GetUserNumber(const char *Text) {
    int32_t UserNumber = typed_number(Text);
    int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
    if (handle < 0) return file_hooks.report_error("Unable to open USER.LST! (search user)");
    int32_t NumberRecs = last_user(handle);
    if (UserNumber == 0) {
        NameChoice chosen = search_names(handle, Text, NumberRecs);
        if (chosen.result != Choice::kChosen) {
            dos_close(handle);
            return chosen.result == Choice::kQuit
                       ? -1
                       : file_hooks.report_error("No user selected! (search user)");
        }
        UserNumber = chosen.user;
    }
    if (UserNumber > NumberRecs || UserNumber < 0) {
        dos_close(handle);
        return file_hooks.report_error("User number entered is out of range! (search user)");
    }
    UserRec rec;
    bool got = read_user(handle, UserNumber, &rec);
    dos_close(handle);
    if (!got) return file_hooks.report_error("Unable to read USER.LST! (search user)");
    if (rec.inact & kInactDeleted)
        return file_hooks.report_error("This user has been deleted! (search user)");
    return static_cast<int16_t>(UserNumber);
}

uint8_t MarkSSMWaiting(int Handle, int16_t UserNumber, const UserRec *Known) {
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

uint8_t MarkOneWaiting(int16_t user) {
    int handle = OpenBoardFile(board_path("USER.LST"), kDosReadWrite);
    uint8_t done = handle >= 0 && MarkSSMWaiting(handle, user);
    if (handle >= 0 && dos_close(handle) != 0) done = 0;
    if (!done) Log("Could not mark the new SSM as waiting for user #%d", user);
    return done;
}

SentToAll SendToAll(ShortMsgRec rec, const std::function<bool(const UserRec &)> &Wanted) {
    SentToAll sent = {false, 0, 0, 0, false};
    std::string path = board_path("USER.LST");
    int handle = OpenBoardFile(path, kDosReadWrite);
    // A list the sysop may read but not write still gets every user the
    // SSM; only the marking is lost, and said once.
    bool read_only = false;
    if (handle < 0 && !dos_share_violation() && dos_errno == kDosEACCES) {
        handle = OpenBoardFile(path, kDosRead);
        read_only = handle >= 0;
    }
    if (handle < 0) {
        Log("Error opening USER.LST for reading (ALL)");
        return sent;
    }
    sent.opened = true;
    int16_t NumberUsers = static_cast<int16_t>(last_user(handle));
    file_hooks.sending(0, NumberUsers);
    for (int32_t i = 1; i <= NumberUsers; ++i) {
        file_hooks.sending(i, NumberUsers);
        UserRec UR;
        if (!read_user(handle, i, &UR)) break; // the list shrank under us: there is no such user
        if ((UR.inact & kInactDeleted) || (Wanted && !Wanted(UR))) continue;
        rec.touser = static_cast<uint16_t>(i);
        ++sent.tried;
        if (!WriteMessage(&rec, -1))
            ++sent.not_sent;
        else if (read_only || !MarkSSMWaiting(handle, static_cast<int16_t>(i), &UR))
            ++sent.not_marked;
        if (dos_stopping()) {
            Log("Sending to all users stopped after user #%d of %d.", static_cast<int>(i),
                NumberUsers);
            sent.stopped = true;
            break;
        }
    }
    dos_close(handle);
    if (sent.not_marked)
        Log("%d of %d users could not be marked as having the new SSM waiting! (ALL)",
            sent.not_marked, sent.tried);
    if (sent.not_sent)
        Log("%d of %d users did not get the new SSM! (ALL)", sent.not_sent, sent.tried);
    return sent;
}

FoundUser FindUserByName(const char *Name, std::vector<std::string> *Partial) {
    Partial->clear();
    int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
    if (handle < 0)
        return {dos_errno == kDosENOENT && !dos_share_violation() ? Lookup::kNoOne
                                                                  : Lookup::kUnreadable,
                0};
    std::string wanted = upper_text(Name);
    int32_t NumberRecs = last_user(handle);
    int32_t live = -1, deleted = -1;
    RecordCursor users(handle, kUserSize, int64_t{NumberRecs} + 1);
    for (int32_t i = 1; i <= NumberRecs && live < 0; ++i) {
        const unsigned char *bytes = users.at(i);
        if (!bytes) {
            dos_close(handle);
            return {Lookup::kUnreadable, 0};
        }
        UserRec rec;
        std::memcpy(&rec, bytes, sizeof rec);
        std::string key = upper_text(user_name(rec));
        if (key == wanted) {
            if (!(rec.inact & kInactDeleted))
                live = i;
            else if (deleted < 0)
                deleted = i;
        } else if (!wanted.empty() && key.find(wanted) != std::string::npos) {
            Partial->push_back(user_name(rec));
        }
    }
    dos_close(handle);
    int32_t found = live > 0 ? live : deleted;
    if (found < 0) return {Lookup::kNoOne, 0};
    Partial->clear();
    return {Lookup::kFound, found};
}

// ------------------------------------------------------------ searches

namespace {

constexpr int kMessageChars = sizeof(ShortMsgRec::message) - 1;

// Shows a match in the browser's own fields and asks for it.
int ask_about_match(int32_t i, int64_t NumberRecs, const ShortMsgRec &rec) {
    // An unreadable name leaves the recipient row blank; a free slot has none.
    std::string name = is_free_slot(rec) ? "" : GetUserName(static_cast<int16_t>(rec.touser));
    file_hooks.show_match(i, static_cast<int32_t>(NumberRecs), rec, name.c_str());
    return file_hooks.ask("\x03nDo you want this SSM?");
}

// What offering the matches came to: one taken with Y, Q, or the records
// ran out.
enum class Offer { kTaken, kQuit, kRanOut };
struct Offered {
    Offer result;
    int32_t index; // with kTaken
};

// Offers each record that `matches` accepts. SMW.DAT stays locked meanwhile.
template <typename Match> Offered offer_matches(int handle, Match matches) {
    int64_t NumberRecs = ssm_count(handle) - 1;
    if (NumberRecs > INT32_MAX) NumberRecs = INT32_MAX; // an index is 32-bit
    RecordCursor smw(handle, kSSMSize, NumberRecs + 1);
    for (int32_t i = 0; i <= NumberRecs; ++i) {
        const unsigned char *bytes = smw.at(i);
        if (!bytes) {
            Log("Unable to read %sSMW.DAT past SSM #%d.", syscfg.datadir, static_cast<int>(i));
            break;
        }
        ShortMsgRec rec;
        std::memcpy(&rec, bytes, sizeof rec);
        if (!matches(rec)) continue;
        int key = ask_about_match(i, NumberRecs, rec);
        if (key == 'Y') return {Offer::kTaken, i};
        if (key == 'Q') return {Offer::kQuit, 0};
    }
    return {Offer::kRanOut, 0};
}

int open_smw_for_search() {
    return OpenBoardFile(board_path("SMW.DAT"), kDosRead);
}

} // namespace

int32_t SearchText(const char *SearchText) {
    int handle = open_smw_for_search();
    if (handle < 0) return file_hooks.report_error("Unable to open SSM data file! (search text)");
    Offered taken = offer_matches(handle, [SearchText](const ShortMsgRec &rec) {
        // Upper-cased letters only: colour escapes stay and split words.
        char text[kMessageChars + 1];
        size_t len = field_length(rec.message, kMessageChars);
        for (size_t k = 0; k < len; ++k) text[k] = upper_case(rec.message[k]);
        text[len] = '\0';
        return std::strstr(text, SearchText) != nullptr;
    });
    dos_close(handle);
    if (taken.result == Offer::kRanOut)
        return file_hooks.report_error("No SSM selected! (search text)");
    return taken.result == Offer::kTaken ? taken.index : -1;
}

int32_t SearchUsers(const char *SearchText) {
    int16_t UserNumber = GetUserNumber(SearchText);
    if (UserNumber == -1) return -1;
    int handle = open_smw_for_search();
    if (handle < 0) return file_hooks.report_error("Unable to open SSM data file! (search text)");
    uint16_t wanted = static_cast<uint16_t>(UserNumber);
    Offered taken =
        offer_matches(handle, [wanted](const ShortMsgRec &rec) { return rec.touser == wanted; });
    dos_close(handle);
    return taken.result == Offer::kTaken ? taken.index : -1;
}
