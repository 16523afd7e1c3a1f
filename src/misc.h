// WWIV's message and user files: writing SMW.DAT and deleting from it,
// reading USER.LST and looking its users up, marking them, and the two
// searches over SMW.DAT.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pack.h"    // ShownAt
#include "records.h" // WriteResult
#include "tivok.h"

// Overwrites the record at index Location, or appends it when Location is
// -1; SMW.DAT is created when missing. 1 done, 0 failed (nothing written
// past the end of the file).
uint8_t WriteMessage(const ShortMsgRec *SSMrec, int32_t Location);
// WriteMessage over the SSM the sysop was shown: the record at Location
// must still hold Shown's bytes, checked under the same lock, else nothing
// is written (kChangedOnDisk, also when the file no longer reaches it).
WriteResult WriteShownMessage(const ShortMsgRec *SSMrec, int32_t Location,
                              const ShortMsgRec &Shown);
// Removes record SSMnumber (UserNumber -1), or every record to UserNumber
// (SSMnumber -1, compared as 16-bit values: -1 is user 65535), packing
// SMW.DAT in place under its lock through the journal SMW.TVK. 1 done, 0
// failed with SMW.DAT as it was (or, when only the rewrite failed, with the
// journal kept for RecoverPack).
uint8_t DeleteSSM(int16_t UserNumber, int32_t SSMnumber);
// DeleteSSM(-1, SSMnumber) of the SSM the sysop was shown: record
// SSMnumber must still hold Shown's bytes, else nothing changes
// (kChangedOnDisk).
WriteResult DeleteShownSSM(int32_t SSMnumber, const ShortMsgRec &Shown);
// Removes the free slots (tosys 0 and touser 0: SSMs the board has shown
// and cleared), packing as DeleteSSM does; *Removed, when given, is how
// many went.
uint8_t PurgeFreeSlots(int64_t *Removed = nullptr);
// The deletions of a script, packing as DeleteSSM does, with how many
// records went in *Removed. The listed records (ascending indexes without
// repeats) must each still hold their bytes, checked under the same lock,
// else nothing changes (kChangedOnDisk).
WriteResult DeleteListedSSMs(const std::vector<ShownAt> &Listed, int64_t *Removed);
// Every SSM to UserNumber of this system (tosys 0), where DeleteSSM takes
// every record with that touser, another system's included.
WriteResult DeleteLocalSSMs(int32_t UserNumber, int64_t *Removed);
// Finishes the pack a killed run left in SMW.TVK (or drops a journal that
// was never complete, SMW.DAT being untouched then), keeping what nodes
// appended since. 1 when SMW.DAT is in order. A journal that cannot be
// read or trusted stops every change: 0, its reason in *refusal.
uint8_t RecoverPack(std::string *refusal = nullptr);

// The last user number USER.LST holds, past the run's reach too, or -1
// when it cannot be opened.
int32_t LastUserInFile();
// The name of user UserNumber, empty when it cannot be read.
std::string GetUserName(int16_t UserNumber);
// The user a typed number or part of a name selects, or -1 after the
// reason was shown (or the sysop quit with Q).
int16_t GetUserNumber(const char *Text);
// Sets the "SSM waiting" bit of user UserNumber in USER.LST when clear.
// Handle is USER.LST held open for reading and writing; Known, when given,
// is the user's record just read under the same lock. 1 done, 0 failed.
uint8_t MarkSSMWaiting(int Handle, int32_t UserNumber, const UserRec *Known = nullptr);

// The index of the SSM the sysop took, or -1.
int32_t SearchText(const char *SearchText);
int32_t SearchUsers(const char *SearchText);

// ------------------------------------------------------------ W's sending
// Shared by W and the script commands.

// The board only shows a user the SSMs waiting once it has been told so:
// marks a new SSM waiting for one user, USER.LST opened for it; 1 done,
// 0 after a log line.
uint8_t MarkOneWaiting(int32_t user);

// What a send to every live user came to.
struct SentToAll {
    bool opened;     // USER.LST could be read
    int tried;       // the live users it went to
    int not_sent;    // of them, those whose SSM could not be written: all or none
    int not_marked;  // written, but their waiting bit could not be set
    bool stopped;    // a stop was asked for during the send
    bool past_reach; // USER.LST goes on past the users the run reaches, who got nothing
};
// Writes rec to every live user of USER.LST, as W to ALL does: all of them
// or none, SMW.DAT waited for at most once, each one then marked waiting,
// the progress told to the file hooks, the failures logged. With Wanted,
// only to the live users it accepts (a group).
SentToAll SendToAll(ShortMsgRec rec, const std::function<bool(const UserRec &)> &Wanted = {});

// What a look-up in USER.LST came to: the user found, no such user, or
// USER.LST could not be read.
enum class Lookup { kFound, kNoOne, kUnreadable };
struct FoundUser {
    Lookup result;
    int32_t user; // the user number, with kFound
    UserRec rec;  // the user's record as read under the list's lock, with kFound
    bool opened;  // USER.LST could be opened; when not, dos_errno tells why
    int32_t last; // its last user number, once opened
};
// User `number` (1 to the last user; deleted users too) read under the
// list's lock, which is let go before it returns. A missing list holds no
// one.
FoundUser FindUserByNumber(int32_t number);
// The user whose whole name is Name in any letter case (a live one before
// a deleted one, the lowest number first), for a caller that cannot ask
// "Do you mean". With kNoOne, the names that hold Name are in Partial. A
// missing list holds no one.
FoundUser FindUserByName(const char *Name, std::vector<std::string> *Partial);
