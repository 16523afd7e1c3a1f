// The in-memory backend's controls for tests: scripted keys in; the cells,
// delays, bells and exit status out.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/platform.h"

// Thrown by sys_exit in place of ending the test process.
struct MemExit {
    int status;
};

// Keys to deliver, in order: a byte, or kKeyExtended | scan code, either
// optionally with kKeyPasted.
void mem_set_keys(const std::vector<int> &keys);
// Appends plain key bytes.
void mem_push_text(const std::string &bytes);
// Appends key bytes as a paste brings them.
void mem_push_paste(const std::string &bytes);
void mem_push_key(int key);
size_t mem_keys_left();
// What the run asked of the backend since mem_reset.
unsigned long mem_delay_total();
int mem_bells();
int mem_key_reads();
// How often the run dropped the keys typed ahead (con_drain_keys).
int mem_drains();
// The line the run left for standard error (sys_exit_note), or "".
const std::string &mem_exit_note();
// When the script runs out, the backend reports the end of input (the
// run stops as it would when the terminal goes away).
void mem_reset();
// The clock the run sees; 0 means the real time.
void mem_set_time(time_t t);
// Called at every key read with the number of reads so far; a test may
// change files between the keys of a run.
void mem_on_key(void (*hook)(int read_number));
// Called after every change of the cells (to follow a progress line).
void mem_on_change(void (*hook)());
