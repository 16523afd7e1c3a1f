// The program's entry: start-up, the command line, the message browser and
// the commands the sysop gives in it.
#pragma once

// The whole run; it never returns (every end goes through bye).
[[noreturn]] void tivok_main(int NumberParameters, char **Switch);
