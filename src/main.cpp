// The process entry of the program.
#include "driver.h"
#include "platform/platform.h"
#include "script.h"

int main(int argc, char **argv) {
    // Commands of scripts and cron need no terminal: none is set up.
    if (is_script_command(argc, argv)) return script_main(argc, argv);
    backend_init();
    tivok_main(argc, argv);
}
