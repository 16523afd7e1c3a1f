// The in-memory backend: keys come from a script, the screen stays in the
// cell memory, delays are counted, not slept, and the end of the process
// is a MemExit thrown back to the test. The wait for an Escape is slept for
// real: the tests run it against other processes that hold a lock.
#include <cerrno>
#include <ctime>
#include <deque>

#include "platform/memcon.h"

namespace {

std::deque<int> keys;
unsigned long delay_total = 0;
int bells = 0;
int key_reads = 0;
int drains = 0;
std::string exit_note;
bool out_of_keys = false;
void (*key_hook)(int) = nullptr;
void (*change_hook)() = nullptr;

} // namespace

void mem_set_keys(const std::vector<int> &k) {
    keys.assign(k.begin(), k.end());
}
void mem_push_text(const std::string &bytes) {
    for (unsigned char c : bytes) keys.push_back(c);
}
void mem_push_paste(const std::string &bytes) {
    for (unsigned char c : bytes) keys.push_back(c | kKeyPasted);
}
void mem_push_key(int key) {
    keys.push_back(key);
}
size_t mem_keys_left() {
    return keys.size();
}
unsigned long mem_delay_total() {
    return delay_total;
}
int mem_bells() {
    return bells;
}
int mem_key_reads() {
    return key_reads;
}
int mem_drains() {
    return drains;
}
const std::string &mem_exit_note() {
    return exit_note;
}
void mem_set_time(time_t t) {
    sys_clock_fixed = t;
}
void mem_on_key(void (*hook)(int)) {
    key_hook = hook;
}
void mem_on_change(void (*hook)()) {
    change_hook = hook;
}

void mem_reset() {
    keys.clear();
    delay_total = 0;
    bells = 0;
    key_reads = 0;
    drains = 0;
    exit_note.clear();
    out_of_keys = false;
    key_hook = nullptr;
    change_hook = nullptr;
    con_reset();
}

void backend_init() {}

int backend_read_key() {
    ++key_reads;
    if (key_hook) key_hook(key_reads);
    if (keys.empty()) {
        out_of_keys = true;
        return -1;
    }
    int key = keys.front();
    keys.pop_front();
    return key;
}

// The script holds no keys typed ahead of the run's reads: a drain drops
// nothing, it is only counted.
void backend_drain_keys() {
    ++drains;
}

// A script that has run out gives up as the sysop's Escape would.
bool backend_escape_pressed(unsigned ms) {
    if (keys.empty()) return true;
    if (keys.front() == 27) {
        keys.pop_front();
        return true;
    }
    struct timespec left = {static_cast<time_t>(ms / 1000),
                            static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR && !backend_stop_reason()) {
    }
    return false;
}

void backend_delay(unsigned ms) {
    delay_total += ms;
}
void backend_bell() {
    ++bells;
}
void backend_changed() {
    if (change_hook) change_hook();
}
const char *backend_stop_reason() {
    return out_of_keys ? "End of scripted input." : nullptr;
}

void sys_exit_note(const char *line) {
    exit_note = line ? line : "";
}

void sys_exit(int status) {
    throw MemExit{status & 0xFF};
}
