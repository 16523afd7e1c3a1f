// Every SSM reaching its user: the "SSM waiting" flags that a killed send
// or a node's logoff left clear put right, and the recipients of a send
// who are on line now, whose logoff will clear the flag again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tivok.h"

// What a repair of the waiting flags came to.
struct WaitingRepair {
    bool checked; // SMW.DAT was read, and USER.LST too when an SSM is pending
    int marked;   // users whose flag was set
    int on_line;  // users left for a later run, being on line now
};
// Sets the flag of every live user who has an SSM of this system pending
// in SMW.DAT and lacks it, but not of those on line now: their node writes
// back its own copy of the record at logoff, so a later run sets theirs.
// Only that bit is set, and none is cleared. SMW.DAT is read under its
// lock and let go before USER.LST is asked for; the caller holds neither.
WaitingRepair RepairWaitingBits();

// A recipient of a send who is on line now.
struct OnLineUser {
    int32_t user;
    std::string name;
};
// Those of the live users that Wanted accepts (every one without it: a
// send to ALL) who are on line now; the same for one user. Logged when
// there are any. The caller holds no board file.
std::vector<OnLineUser> OnLineRecipients(const std::function<bool(const UserRec &)> &Wanted = {});
std::vector<OnLineUser> OnLineRecipients(int32_t user);

// Where the note goes: a line on standard error (after "tivok: "), or the
// status line, with its colour and "Press any key!".
enum class NoteFor { kStandardError, kStatusLine };
// What the sysop is told of a send's recipients on line: the SSM is there
// for them, and a later run sets the flag their logoff clears. Empty when
// there are none.
std::string OnLineNote(const std::vector<OnLineUser> &on_line, NoteFor where);
