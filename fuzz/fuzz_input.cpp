// The line editor with any field and any key stream; 0xFF n in the input
// is the extended key with scan code n.
#include <cstdint>
#include <vector>

#include "fuzz_common.h"
#include "mine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    uint8_t lower = data[0] & 1, row = data[1], line = data[2], length = data[3], color = data[4];
    std::vector<int> script;
    for (size_t i = 5; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size)
            script.push_back(kKeyExtended | data[++i]);
        else
            script.push_back(data[i]);
    }
    mem_reset();
    con_on_stop(nullptr);
    mem_set_keys(script);
    std::string text = Input(lower, row, line, length, color);
    if (text.size() > length || text.size() > 80) std::abort();
    if (!lower)
        for (char c : text)
            if (c >= 'a' && c <= 'z') std::abort();
    return 0;
}
