// The user a script's TO or USER operand names, as --send and --delete-to
// read it: a number as it stands, or a whole name in any letter case.
#include "operand.h"

#include <cstdlib>
#include <vector>

#include "misc.h"
#include "platform/platform.h"
#include "records.h"
#include "script.h"
#include "tivok.h"

namespace {

// The failure of a look-up whose USER.LST could not be opened or read.
Outcome unreadable(const FoundUser &found) {
    const char *how = found.opened ? "read" : "open";
    return failed(kScriptNoBoardFile, "cannot %s %s: %s", how, users_name().c_str(),
                  open_failure().c_str());
}

} // namespace

bool user_operand(const std::string &operand, bool live_only, int32_t *user, Outcome *why,
                  std::string *name) {
    if (name) name->clear();
    bool digits = !operand.empty() && operand.size() <= 5 &&
                  operand.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        *user = std::atoi(operand.c_str());
        if (*user > UINT16_MAX) {
            *why = failed(kScriptNoSuchUser, "no user can have the number %s", operand.c_str());
            return false;
        }
        FoundUser found = FindUserByNumber(*user);
        if (!live_only) {
            // As X does: every SSM to that number goes, whoever it was;
            // the name only tells who that was, where USER.LST has one.
            if (name && found.result == Lookup::kFound) *name = user_name(found.rec);
            return true;
        }
        if (!found.opened) {
            if (missing_in_board())
                *why = failed(kScriptNoSuchUser, "no user #%s: there is no %s", operand.c_str(),
                              users_name().c_str());
            else
                *why = unreadable(found);
            return false;
        }
        if (found.result == Lookup::kUnreadable) {
            *why = unreadable(found);
            return false;
        }
        if (found.result != Lookup::kFound) {
            *why = failed(kScriptNoSuchUser, "no user #%s: %s holds users 1 to %d", operand.c_str(),
                          users_name().c_str(), static_cast<int>(found.last));
            return false;
        }
        if (found.rec.inact & kInactDeleted) {
            *why = failed(kScriptNoSuchUser, "user #%s (%s) has been deleted", operand.c_str(),
                          user_name(found.rec).c_str());
            return false;
        }
        if (name) *name = user_name(found.rec);
        return true;
    }
    // The operand came from the command line in the locale's characters.
    std::string wanted;
    std::string cause;
    if (!script_text(operand, &wanted, &cause)) wanted = operand;
    std::vector<std::string> partial;
    FoundUser found = FindUserByName(wanted.c_str(), &partial);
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
            *why = failed(kScriptNoSuchUser, "no user is named %s", wanted.c_str());
        else
            *why = failed(kScriptNoSuchUser, "no user is named %s in full; names that hold it: %s",
                          wanted.c_str(), names.c_str());
        return false;
    }
    if (live_only && (found.rec.inact & kInactDeleted)) {
        *why = failed(kScriptNoSuchUser, "%s (#%d) has been deleted", wanted.c_str(),
                      static_cast<int>(found.user));
        return false;
    }
    *user = found.user;
    if (name) *name = user_name(found.rec);
    return true;
}
