// print, printWWIV, center, crlt and direct_write with any text: escapes
// at the very end, texts past the row and the 160-byte room, any position.
#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "mine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    uint8_t x = data[0], y = data[1], which = data[2];
    std::string text(reinterpret_cast<const char *>(data + 3), size - 3);
    text = text.c_str(); // up to the first NUL, as a C text is
    mem_reset();
    switch (which % 6) {
    case 0: print(x, y, "%s", text.c_str()); break;
    case 1: printWWIV(x, y, "%s", text.c_str()); break;
    case 2: {
        uint8_t col = center(text.c_str(), x);
        if (x >= 1 && col < 1) std::abort();
        print(col, y, "%s", text.c_str());
        break;
    }
    case 3: crlt(x, x, y, "%s", text.c_str()); break;
    case 4: direct_write(x, x, y, "%s", text.c_str()); break;
    default: Cover_Up(static_cast<int8_t>(x), static_cast<int8_t>(y), which, x); break;
    }
    // The cursor stays on the screen whatever was drawn.
    if (con_wherex() < 1 || con_wherex() > kScreenCols || con_wherey() < 1 ||
        con_wherey() > kScreenRows)
        std::abort();
    return 0;
}
