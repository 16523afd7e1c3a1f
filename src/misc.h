// WWIV's message and user files: writing and packing SMW.DAT, reading
// USER.LST, the two searches over SMW.DAT, and the status-line error report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tivok.h"

// The result of WriteMessage and DeleteSSM when the caller's Shown record
// is no longer the one at its index: nothing was changed.
constexpr uint8_t kChangedOnDisk = 2;

// How long a file that a node holds is waited for: below 0 until the sysop
// gives up with Escape, with a notice on the status line (the full-screen
// run); otherwise this many milliseconds, with nothing drawn (scripts).
extern long BoardWaitMs;

// Decides from the board's own files (USER.LST as found, else CONFIG.DAT)
// whether it names its files in lower case, as WWIV 5 on Linux does.
void SetBoardCase();
// The path of a file in the data directory, named in the board's case.
std::string board_path(const char *name);
// Opens SMW.DAT or USER.LST with the board's lock, waiting while a node
// holds it (see BoardWaitMs); -1 when it cannot be had, dos_cause() why.
int OpenBoardFile(const std::string &path, int mode);

// Whole SSM records in the open file, or -1.
int64_t ssm_count(int handle);
// Record `index` of SMW.DAT, or user UserNumber of USER.LST, read whole.
bool read_ssm(int handle, int64_t index, ShortMsgRec *rec);
// `count` records from index `first` on, read a buffer at a time.
bool read_ssm_run(int handle, int64_t first, int64_t count, ShortMsgRec *out);
bool read_user(int handle, int32_t UserNumber, UserRec *rec);
// The last user number of the open list (user numbers are 16-bit).
int32_t last_user(int handle);

// Overwrites the record at index Location, or appends it when Location is
// -1; SMW.DAT is created when missing. 1 done, 0 failed (nothing written
// past the end of the file). With Shown, the record at Location must still
// hold Shown's bytes, checked under the same lock.
uint8_t WriteMessage(const ShortMsgRec *SSMrec, int32_t Location,
                     const ShortMsgRec *Shown = nullptr);
// Removes record SSMnumber (UserNumber -1), or every record to UserNumber
// (SSMnumber -1, compared as 16-bit values: -1 is user 65535), packing
// SMW.DAT in place under its lock through the journal SMW.TVK. 1 done, 0
// failed with SMW.DAT as it was (or, when only the rewrite failed, with the
// journal kept for RecoverPack). With Shown, record SSMnumber must still
// hold Shown's bytes.
uint8_t DeleteSSM(int16_t UserNumber, int32_t SSMnumber, const ShortMsgRec *Shown = nullptr);
// Removes the free slots (tosys 0 and touser 0: SSMs the board has shown
// and cleared), packing as DeleteSSM does.
uint8_t PurgeFreeSlots();
// Finishes the pack a killed run left in SMW.TVK (or drops a journal that
// was never complete, SMW.DAT being untouched then), keeping what nodes
// appended since. 1 when SMW.DAT is in order.
uint8_t RecoverPack();

// The name of user UserNumber, empty when it cannot be read.
std::string GetUserName(int16_t UserNumber);
// The user a typed number or part of a name selects, or -1 after the
// reason was shown (or the sysop quit with Q).
int16_t GetUserNumber(const char *Text);
// Sets the "SSM waiting" bit of user UserNumber in USER.LST when clear.
// Handle is USER.LST held open for reading and writing; Known, when given,
// is the user's record just read under the same lock. 1 done, 0 failed.
uint8_t MarkSSMWaiting(int Handle, int16_t UserNumber, const UserRec *Known = nullptr);

// The index of the SSM the sysop took, or -1.
int32_t SearchText(const char *SearchText);
int32_t SearchUsers(const char *SearchText);

// A record's text and a user's name read safely: up to the NUL, and never
// past the field (80 and 30 characters at most).
std::string ssm_text(const ShortMsgRec &rec);
std::string user_name(const UserRec &rec);

// ------------------------------------------------------------ W's sending
// Shared by W and the script commands.

// The board only shows a user the SSMs waiting once it has been told so:
// marks a new SSM waiting for one user, USER.LST opened for it; 1 done,
// 0 after a log line.
uint8_t MarkOneWaiting(int16_t user);

// What a send to every live user came to.
struct SentToAll {
    bool opened;    // USER.LST could be opened
    int tried;      // the live users it went to
    int not_sent;   // of them, those whose SSM could not be written
    int not_marked; // written, but their waiting bit could not be set
    bool stopped;   // a stop request ended it after the user in hand
};
// Writes rec to every live user of USER.LST, as W to ALL does: each one
// marked waiting, the progress on the status line, the failures logged.
SentToAll SendToAll(ShortMsgRec rec);

// The user whose whole name is Name in any letter case (a live one before
// a deleted one, the lowest number first), for a caller that cannot ask
// "Do you mean". -1 when there is none, with the names that hold Name in
// Partial; -2 when USER.LST cannot be read. A missing list holds no one.
int32_t FindUserByName(const char *Name, std::vector<std::string> *Partial);
