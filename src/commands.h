// The command table and the run of a script's command: --help, --version
// and the commands for scripts, one row each; the reading of the words
// (words.cpp), --help (help.cpp) and the log line of a run read the rows.
#pragma once

// The status of the run that the command words among the arguments ask
// for (a script's option word counts: its run tells what is missing), or
// -1 when none does and the full-screen run follows: then --board's
// directory is the current one, and when `switches` is given, argv's
// first *switches elements are what the switches read, --board taken out.
int run_command_line(int argc, char **argv, int *switches = nullptr);
