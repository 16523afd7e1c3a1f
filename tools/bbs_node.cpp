// A stand-in BBS node for runs of the real program beside a busy board:
//   bbs_node DATADIR [SECONDS] [SEED] [HOLD_MS] [JOURNAL]
// appends and removes SSMs in DATADIR/SMW.DAT (users 1 to 4) under the
// board's lock, taken the careful way;
//   bbs_node --wwiv5 DATADIR [SECONDS] [SEED] [ANSWER_MS] [JOURNAL]
// works as a WWIV 5 node does on smw.dat and user.lst (or their upper-case
// names where the board has those): sends, logons that keep the file
// locked ANSWER_MS per SSM shown, and logoff compactions;
//   bbs_node --wwiv5-session DATADIR USER [SECONDS] [NODE]
// keeps USER on line at NODE (1) for SECONDS (10), as a WWIV 5 node does:
// instance.dat says so, and the logoff writes back the USER.LST record read
// at logon.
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

// One user's session at one node, told on standard output.
int session(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s --wwiv5-session DATADIR USER [SECONDS] [NODE]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[2];
    uint16_t user = static_cast<uint16_t>(std::atoi(argv[3]));
    double seconds = argc > 4 ? std::atof(argv[4]) : 10;
    uint16_t node = static_cast<uint16_t>(argc > 5 ? std::atoi(argv[5]) : 1);
    Wwiv5Board board = {board_file(dir, "smw.dat", "SMW.DAT"),
                        board_file(dir, "user.lst", "USER.LST")};
    W5Session s;
    if (!w5_session_log_on(board, node, user, 0, nullptr, &s)) {
        std::fprintf(stderr, "user #%u could not log on\n", static_cast<unsigned>(user));
        return 1;
    }
    std::printf("user #%u on line at node %u%s\n", static_cast<unsigned>(user),
                static_cast<unsigned>(node), s.read_ssms ? ", SSMs read" : "");
    std::fflush(stdout);
    node_sleep_ms(static_cast<unsigned>(seconds * 1000));
    bool off = w5_session_log_off(board, s);
    std::printf("user #%u logged off\n", static_cast<unsigned>(user));
    return off ? 0 : 1;
}

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--wwiv5-session") == 0) return session(argc, argv);
    bool wwiv5 = argc > 1 && std::strcmp(argv[1], "--wwiv5") == 0;
    int a = wwiv5 ? 2 : 1;
    if (argc < a + 1) {
        std::fprintf(stderr,
                     "usage: %s DATADIR [SECONDS] [SEED] [HOLD_MS] [JOURNAL]\n"
                     "       %s --wwiv5 DATADIR [SECONDS] [SEED] [ANSWER_MS] [JOURNAL]\n"
                     "       %s --wwiv5-session DATADIR USER [SECONDS] [NODE]\n",
                     argv[0], argv[0], argv[0]);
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
