// The recovery of a journal a killed pack left, over any SMW.TVK and any
// SMW.DAT: header, records, trailer and mark of any bytes. Input: two
// length bytes for SMW.DAT, SMW.DAT, then SMW.TVK.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "fuzz_common.h"
#include "misc.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    size_t smw = (data[0] | data[1] << 8) % 4096;
    data += 2;
    size -= 2;
    if (smw > size) return 0;
    fuzz_write("DATA/SMW.DAT", data, smw);
    fuzz_write("DATA/SMW.TVK", data + smw, size - smw);
    unlink("DATA/SMW.TVN");
    std::string refusal;
    uint8_t done = RecoverPack(&refusal);
    struct stat st;
    bool journal = stat("DATA/SMW.TVK", &st) == 0;
    // In order, and the journal gone; or refused, and the journal kept as it was.
    if (done && journal) std::abort();
    if (!done && !refusal.empty() && (!journal || static_cast<size_t>(st.st_size) != size - smw))
        std::abort();
    if (stat("DATA/SMW.TVN", &st) == 0) std::abort();
    // Once in order, a pack works from what the recovery left.
    if (done && !PurgeFreeSlots()) std::abort();
    return 0;
}
