// The program driver's non-interactive commands: --list, --send, --delete,
// --delete-to and --purge-free, for scripts and cron. They touch no
// terminal and draw nothing; they work on the board through the same
// routines, locks, journal and log as the full-screen commands.
#pragma once

// Runs the command the arguments give, with its options; the exit status
// (the manual lists them).
int script_main(int argc, char **argv);
