// WWIV's message and user files: writing and packing SMW.DAT, reading
// USER.LST, the two searches over SMW.DAT, and the status-line error report.
#pragma once

#include <cstdint>
#include <string>

#include "tivok.h"

// The result of WriteMessage and DeleteSSM when the caller's Shown record
// is no longer the one at its index: nothing was changed.
constexpr uint8_t kChangedOnDisk = 2;

// Overwrites the record at index Location, or appends it when Location is
// -1; SMW.DAT is created when missing. 1 done, 0 failed (nothing written
// past the end of the file). With Shown, the record at Location must still
// hold Shown's bytes, checked under the same lock.
uint8_t WriteMessage(const ShortMsgRec *SSMrec, int32_t Location,
                     const ShortMsgRec *Shown = nullptr);
// Removes record SSMnumber (UserNumber -1), or every record to UserNumber
// (SSMnumber -1; the two compared as 16-bit values, so -1 -1 removes those
// to 65535), through SMW.TVK. 1 done, 0 failed with SMW.DAT as it was.
// With Shown, record SSMnumber must still hold Shown's bytes.
uint8_t DeleteSSM(int16_t UserNumber, int32_t SSMnumber, const ShortMsgRec *Shown = nullptr);

// The name of user UserNumber, empty when it cannot be read.
std::string GetUserName(int16_t UserNumber);
// The user a typed number or part of a name selects, or -1 after the
// reason was shown (or the sysop quit with Q).
int16_t GetUserNumber(const char *Text);
// Sets the "SSM waiting" bit of user UserNumber in USER.LST when clear.
// Handle is USER.LST already held open for reading and writing, or -1 to
// open it here. 1 done, 0 failed.
uint8_t MarkSSMWaiting(int Handle, int16_t UserNumber);

// The index of the SSM the sysop took, or -1.
int32_t SearchText(const char *SearchText);
int32_t SearchUsers(const char *SearchText);

// Logs ErrorMessage, shows it on the status line and waits for a key; -1.
int16_t ReturnError(const char *ErrorMessage);

// A record's text and a user's name read safely: up to the NUL, and never
// past the field (80 and 30 characters at most).
std::string ssm_text(const ShortMsgRec &rec);
std::string user_name(const UserRec &rec);
