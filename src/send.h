// --send TO TEXT, and --send --dry-run.
#pragma once

#include "request.h"

Outcome script_send(const Request &r);
