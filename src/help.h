// --help's text, read from the command table, and --version's.
#pragma once

#include <span>

#include "request.h"

struct ScriptCommand;

// --help's text for these rows, on standard output; the status after.
Outcome print_help(std::span<const ScriptCommand> commands);
Outcome print_version(const Request &);
