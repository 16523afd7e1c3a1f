// Placeholder terminal backend (replaced by the real one).
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

void backend_init() {}
int backend_read_key() {
    unsigned char c;
    return read(0, &c, 1) == 1 ? c : -1;
}
void backend_delay(unsigned) {}
void backend_bell() {}
void backend_changed() {}
const char *backend_stop_reason() { return nullptr; }
void sys_exit(int status) { std::exit(status); }
