// mkboard DIR: writes a WWIV board to practise on into DIR (new or empty;
// created when missing); with --small, the tests' small sample board.
// Installed beside tivok as tivok-mkboard.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sample_board.h"

namespace {

// The name the program was started by, so that the usage names the
// installed tivok-mkboard as it is typed.
const char *program_name(const char *argv0) {
    const char *slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

bool is_empty_dir(const char *path) {
    DIR *d = opendir(path);
    if (!d) return false;
    bool empty = true;
    while (struct dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
    closedir(d);
    return empty;
}

void usage(FILE *out, const char *name) {
    std::fprintf(out,
                 "Usage: %s DIR\n"
                 "       %s --small DIR\n"
                 "Writes a WWIV board to practise on into DIR, which must be new or empty:\n"
                 "CONFIG.DAT, and USER.LST and SMW.DAT in DIR/DATA. Start tivok in DIR.\n"
                 "The board has users of several security levels, AR flags and last calls,\n"
                 "one deleted, and two dozen SSMs in every state tivok --list tells.\n"
                 "--small writes the tests' board instead: a dozen users and five SSMs.\n",
                 name, name);
}

} // namespace

int main(int argc, char **argv) {
    const char *name = program_name(argc > 0 ? argv[0] : "mkboard");
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout, name);
        return 0;
    }
    bool small = argc == 3 && std::strcmp(argv[1], "--small") == 0;
    const char *dir = small ? argv[2] : argc == 2 ? argv[1] : nullptr;
    // Any other option is a mistake too, not the name of a folder to make.
    if (!dir || dir[0] == '-') {
        usage(stderr, name);
        return 2;
    }
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "%s: cannot make %s: %s\n", name, dir, std::strerror(errno));
        return 1;
    }
    // Given a board's own directory by mistake, it would overwrite the
    // board's files: only a new or empty directory is written to.
    if (!is_empty_dir(dir)) {
        std::fprintf(stderr, "%s: %s is not empty; give a new or empty directory\n", name, dir);
        return 1;
    }
    if (!(small ? make_sample_board(dir) : make_practice_board(dir, std::time(nullptr)))) return 1;
    std::printf("%s board written to %s\n", small ? "Sample" : "Practice", dir);
    return 0;
}
