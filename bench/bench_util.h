// What the benchmark programs share: boards of many SSMs, and whole runs of
// the program through the in-memory console.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "driver.h"
#include "platform/memcon.h"
#include "sample_board.h"

// `count` SSMs with colour codes, to users 1 to `users` in turn.
inline std::vector<ShortMsgRec> many_ssms(int count, int users) {
    std::vector<ShortMsgRec> ssms;
    ssms.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        ssms.push_back(make_ssm(("\x03"
                                 "2Message \x03"
                                 "6number " +
                                 std::to_string(i))
                                    .c_str(),
                                static_cast<uint16_t>(1 + i % users)));
    return ssms;
}

// Typed keys, one byte each.
inline std::vector<int> keys_of(const std::string &typed) {
    return std::vector<int>(typed.begin(), typed.end());
}

// The program run in the current directory on these keys, from start-up
// to its exit; `on_key` (if any) is called at every key read.
inline void run_program(const std::vector<int> &script, void (*on_key)(int) = nullptr) {
    mem_reset();
    mem_set_keys(script);
    if (on_key) mem_on_key(on_key);
    char name[] = "tivok";
    char *argv[] = {name, nullptr};
    try {
        tivok_main(1, argv);
    } catch (const MemExit &) {
    }
}

// A mkdtemp template for a benchmark's folder under $TMPDIR (default /tmp).
inline std::string bench_dir_template(const char *name) {
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
}
