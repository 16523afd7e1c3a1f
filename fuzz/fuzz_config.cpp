// CONFIG.DAT of any bytes and length: the loader keeps both texts it uses
// inside their fields, and their paths stay within reach.
#include <cstdint>
#include <cstring>

#include "config.h"
#include "exists.h"
#include "fuzz_common.h"
#include "mine.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_write("CONFIG.DAT", data, size);
    std::memset(&syscfg, 0, sizeof syscfg);
    if (!ReadConfigDat()) std::abort(); // any readable file is accepted
    if (!std::memchr(syscfg.datadir, 0, sizeof syscfg.datadir)) std::abort();
    if (!std::memchr(syscfg.sysopname, 0, sizeof syscfg.sysopname)) std::abort();
    // Whatever datadir names, testing a file there must not fail hard.
    std::string path = std::string(syscfg.datadir) + "SMW.DAT";
    FileExist(path.c_str());
    return 0;
}
