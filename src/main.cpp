// The process entry of the program.
#include "driver.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
    backend_init();
    tivok_main(argc, argv);
}
