// A stand-in BBS node for runs of the real program beside a busy board:
// bbs_node DATADIR [SECONDS] [SEED] [HOLD_MS] [JOURNAL] appends and removes
// SSMs in DATADIR/SMW.DAT (users 1 to 4) under the board's lock.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bbs_node.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DATADIR [SECONDS] [SEED] [HOLD_MS] [JOURNAL]\n", argv[0]);
        return 2;
    }
    NodeOptions o;
    o.smw = std::string(argv[1]) + "/SMW.DAT";
    o.users = {1, 2, 3, 4};
    o.seconds = argc > 2 ? std::atof(argv[2]) : 10;
    o.seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
    o.hold_ms = argc > 4 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
    if (argc > 5) o.journal = std::fopen(argv[5], "wb");
    long turns = node_run(o);
    std::printf("%ld turns\n", turns);
    if (o.journal) std::fclose(o.journal);
    return 0;
}
