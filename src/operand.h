// The user a script's TO or USER operand names.
#pragma once

#include <cstdint>
#include <string>

#include "request.h"

// A number as it stands, or a whole name in any letter case, in the
// locale's characters. With live_only the user must be in USER.LST and not
// deleted; without, any number a user can have is taken as it is (as X
// takes it). Sets *user, and *name (code page 437) when given to the
// user's name in USER.LST, or empty where it has none; or gives the
// failure.
bool user_operand(const std::string &operand, bool live_only, int32_t *user, Outcome *why,
                  std::string *name = nullptr);
