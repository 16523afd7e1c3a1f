// --list, and --list --follow: every SSM of SMW.DAT with its delivery
// state, then each new one as the board writes it.
#pragma once

#include "request.h"

Outcome script_list(const Request &r);
