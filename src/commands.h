// The command line's words beside the DOS switches: --help, --version and
// the commands for scripts, one row each of one table, with the options of
// those commands. Option parsing, --help, the usage errors, the log line
// of a run and the run itself all read the rows.
#pragma once

// The status of the run that the command words among the arguments ask
// for (a script's option word counts: its run tells what is missing), or
// -1 when none does and the full-screen run follows: then --board's
// directory is the current one, and when `switches` is given, argv's
// first *switches elements are what the switches read, --board taken out.
int run_command_line(int argc, char **argv, int *switches = nullptr);
