// The full-screen run: its start-up with the DOS switches, the message
// browser and the commands the sysop gives in it. The process entry is
// main.cpp; the words of the command line are commands.h's.
#pragma once

// The full-screen run's file hooks: the progress lines, the waiting
// notice with Escape to give up, and the searches' questions and errors on
// the status line.
void use_screen_hooks();
// The whole run; it never returns (every end goes through bye).
[[noreturn]] void tivok_main(int NumberParameters, char **Switch);
