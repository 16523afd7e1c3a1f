// Whole runs over an SMW.DAT and a USER.LST of any bytes, with any keys:
// paging, drawing, the searches, writes and packs. Input: two length bytes
// for SMW.DAT, two for USER.LST, the two files, then the keys.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "harness.h"
#include "sample_board.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_scratch_dir();
    write_config("CONFIG.DAT", "DATA\\", "Orvane");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    size_t smw = (data[0] | data[1] << 8) % 2048, users = (data[2] | data[3] << 8) % 4096;
    data += 4;
    size -= 4;
    if (smw + users > size) return 0;
    fuzz_write("DATA/SMW.DAT", data, smw);
    fuzz_write("DATA/USER.LST", data + smw, users);
    std::vector<int> script;
    for (size_t i = smw + users; i < size && script.size() < 200; ++i) script.push_back(data[i]);
    unlink("TIVOK.LOG");
    unlink("DATA/SMW.TVK");
    int status = run_tivok({}, script);
    // Every end goes through the shutdown: quit, out of keys, or no SMW.DAT.
    if (status != 0 && status != 1 && status != 5) std::abort();
    // SMW.DAT never holds a torn record after an operation of ours.
    struct stat st;
    if (stat("DATA/SMW.DAT", &st) == 0 && script.size() && st.st_size % 85 != 0 &&
        static_cast<size_t>(st.st_size) != smw)
        std::abort();
    return 0;
}
