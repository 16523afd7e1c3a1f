// --delete ID..., --delete-to USER and --purge-free.
#pragma once

#include "request.h"

Outcome script_delete(const Request &r);
Outcome script_delete_to(const Request &r);
Outcome script_purge_free(const Request &r);
