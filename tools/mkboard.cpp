// mkboard DIR: writes a sample WWIV board into DIR (created when missing).
#include <sys/stat.h>

#include <cstdio>

#include "sample_board.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkboard DIR\n");
        return 2;
    }
    mkdir(argv[1], 0777);
    make_sample_board(argv[1]);
    std::printf("Sample board written to %s\n", argv[1]);
    return 0;
}
