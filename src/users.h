// --users: every user of USER.LST with what a group tests (security level,
// AR flags, last call) and what waits for them (the flag, the SSMs pending,
// whether they are on line), or only the users a send would reach.
#pragma once

#include "request.h"

Outcome script_users(const Request &r);
