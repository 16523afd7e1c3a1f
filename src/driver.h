// The program's entry: start-up, the command line, the message browser and
// the commands the sysop gives in it.
#pragma once

// The full-screen run's file hooks: the progress lines, the waiting
// notice with Escape to give up, and the searches' questions and errors on
// the status line.
void use_screen_hooks();
// The whole run; it never returns (every end goes through bye).
[[noreturn]] void tivok_main(int NumberParameters, char **Switch);
