// The words of the command line beside the DOS switches: --help,
// --version and the commands for scripts, one row each, and the options
// of those commands. Option parsing, --help, the usage errors and the log
// line of a run all read the rows.
#pragma once

#include "script.h"

struct ScriptCommand {
    const char *word;    // as it must be typed
    int operands;        // the arguments after the word
    bool many;           // the last one repeats, up to the next option or switch
    const char *needs;   // what the usage error says is missing
    const char *usage;   // the word with its operands and options, for --help
    bool own_usage_line; // false: shares --help's line with the rows beside it
    const char *help;    // --help's words for a command that needs no board
    // The log's line: "<word>  -- ", log_what, the operands, log_end.
    const char *log_what;
    const char *log_end;
    // Keeps the `count` operands; false after a usage error of its own.
    bool (*take)(Request *r, char **operands, int count);
    Outcome (*run)(const Request &r);
    bool on_board; // false: --help and --version, which need no board
};

// The status of the run that the command words among the arguments ask
// for (a script's option word counts: its run tells what is missing), or
// -1 when none does and the full-screen run follows: then --board's
// directory is the current one, and when `switches` is given, argv's
// first *switches elements are what the switches read, --board taken out.
int run_command_line(int argc, char **argv, int *switches = nullptr);

// The log line that names a run.
void log_command(const Request &r);
