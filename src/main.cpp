// The process entry of the program.

#include "commands.h"
#include "driver.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
    int switches = argc;
    int status = run_command_line(argc, argv, &switches);
    if (status >= 0) return status;
    backend_init();
    tivok_main(switches, argv);
}
