// A stand-in BBS node for runs of the real program beside a busy board:
//   bbs_node DATADIR [SECONDS] [SEED] [HOLD_MS] [JOURNAL]
// appends and removes SSMs in DATADIR/SMW.DAT (users 1 to 4) under the
// board's lock, taken the careful way;
//   bbs_node --wwiv5 DATADIR [SECONDS] [SEED] [ANSWER_MS] [JOURNAL]
// works as a WWIV 5 node does on smw.dat and user.lst (or their upper-case
// names where the board has those): sends, logons that keep the file
// locked ANSWER_MS per SSM shown, and logoff compactions.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbs_node.h"

namespace {

// The board's name for a file: upper case when the board has it so.
std::string board_file(const std::string &dir, const char *lower, const char *upper) {
    struct stat st;
    std::string up = dir + "/" + upper;
    return stat(up.c_str(), &st) == 0 ? up : dir + "/" + lower;
}

} // namespace

int main(int argc, char **argv) {
    bool wwiv5 = argc > 1 && std::strcmp(argv[1], "--wwiv5") == 0;
    int a = wwiv5 ? 2 : 1;
    if (argc < a + 1) {
        std::fprintf(stderr,
                     "usage: %s DATADIR [SECONDS] [SEED] [HOLD_MS] [JOURNAL]\n"
                     "       %s --wwiv5 DATADIR [SECONDS] [SEED] [ANSWER_MS] [JOURNAL]\n",
                     argv[0], argv[0]);
        return 2;
    }
    std::string dir = argv[a];
    double seconds = argc > a + 1 ? std::atof(argv[a + 1]) : 10;
    unsigned seed = argc > a + 2 ? static_cast<unsigned>(std::atoi(argv[a + 2])) : 1;
    unsigned ms = argc > a + 3 ? static_cast<unsigned>(std::atoi(argv[a + 3])) : 1;
    FILE *journal = argc > a + 4 ? std::fopen(argv[a + 4], "wb") : nullptr;
    if (wwiv5) {
        Wwiv5Options o;
        o.board = {board_file(dir, "smw.dat", "SMW.DAT"), board_file(dir, "user.lst", "USER.LST")};
        o.users = {1, 2, 3, 4};
        o.seconds = seconds;
        o.seed = seed;
        o.answer_ms = ms;
        o.pause_ms = 2;
        o.logon_in = 5;
        o.logoff_in = 10;
        o.journal = journal;
        std::printf("%ld SSMs sent\n", w5_run(o));
    } else {
        NodeOptions o;
        o.smw = dir + "/SMW.DAT";
        o.users = {1, 2, 3, 4};
        o.seconds = seconds;
        o.seed = seed;
        o.hold_ms = ms;
        o.journal = journal;
        std::printf("%ld turns\n", node_run(o));
    }
    if (journal) std::fclose(journal);
    return 0;
}
