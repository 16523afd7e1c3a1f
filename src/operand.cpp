// The user a script's TO or USER operand names, as --send and --delete-to
// read it: a number as it stands, or a whole name in any letter case.
#include "operand.h"

#include <cstdlib>
#include <vector>

#include "board.h"
#include "misc.h"
#include "platform/platform.h"
#include "records.h"
#include "script.h"
#include "tivok.h"

bool user_operand(const std::string &operand, bool live_only, int32_t *user, Outcome *why) {
    bool digits = !operand.empty() && operand.size() <= 5 &&
                  operand.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        *user = std::atoi(operand.c_str());
        if (!live_only) {
            // As X does: every SSM to that number goes, whoever it was.
            if (*user > 65535) {
                *why = failed(kScriptNoSuchUser, "no user can have the number %s", operand.c_str());
                return false;
            }
            return true;
        }
        int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
        if (handle < 0) {
            if (missing_in_board()) {
                *why = failed(kScriptNoSuchUser, "no user #%s: there is no %s", operand.c_str(),
                              users_name().c_str());
            } else {
                *why = failed(kScriptNoBoardFile, "cannot open %s: %s", users_name().c_str(),
                              open_failure().c_str());
            }
            return false;
        }
        int32_t last = last_user(handle);
        UserRec rec;
        bool got = *user >= 1 && *user <= last && read_user(handle, *user, &rec);
        dos_close(handle);
        if (!got) {
            *why = failed(kScriptNoSuchUser, "no user #%s: %s holds users 1 to %d", operand.c_str(),
                          users_name().c_str(), static_cast<int>(last));
            return false;
        }
        if (rec.inact & kInactDeleted) {
            *why = failed(kScriptNoSuchUser, "user #%s (%s) has been deleted", operand.c_str(),
                          user_name(rec).c_str());
            return false;
        }
        return true;
    }
    // The operand came from the command line in the locale's characters.
    std::string name;
    std::string cause;
    if (!script_text(operand, &name, &cause)) name = operand;
    std::vector<std::string> partial;
    FoundUser found = FindUserByName(name.c_str(), &partial);
    if (found.result == Lookup::kUnreadable) {
        *why = failed(kScriptNoBoardFile, "cannot read %s: %s", users_name().c_str(),
                      open_failure().c_str());
        return false;
    }
    if (found.result == Lookup::kNoOne) {
        std::string names;
        for (size_t i = 0; i < partial.size() && i < 10; ++i) names += (i ? ", " : "") + partial[i];
        if (partial.size() > 10) names += ", and " + std::to_string(partial.size() - 10) + " more";
        if (partial.empty())
            *why = failed(kScriptNoSuchUser, "no user is named %s", name.c_str());
        else
            *why = failed(kScriptNoSuchUser, "no user is named %s in full; names that hold it: %s",
                          name.c_str(), names.c_str());
        return false;
    }
    if (live_only) {
        int handle = OpenBoardFile(board_path("USER.LST"), kDosRead);
        UserRec rec;
        bool got = handle >= 0 && read_user(handle, found.user, &rec);
        if (handle >= 0) dos_close(handle);
        if (got && (rec.inact & kInactDeleted)) {
            *why = failed(kScriptNoSuchUser, "%s (#%d) has been deleted", name.c_str(),
                          static_cast<int>(found.user));
            return false;
        }
    }
    *user = found.user;
    return true;
}
