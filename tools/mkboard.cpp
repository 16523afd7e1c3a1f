// mkboard DIR: writes a sample WWIV board into DIR (created when missing).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "sample_board.h"

namespace {

const char kUsage[] = "Usage: mkboard DIR\n"
                      "Writes a small sample WWIV board into DIR (created when missing):\n"
                      "CONFIG.DAT, and USER.LST and SMW.DAT in DIR/DATA. Start tivok in DIR.\n";

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Any other option is a mistake too, not the name of a folder to make.
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    mkdir(argv[1], 0777);
    make_sample_board(argv[1]);
    std::printf("Sample board written to %s\n", argv[1]);
    return 0;
}
