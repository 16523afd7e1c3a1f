// The process entry of the program.

#include <cstdio>
#include <cstring>

#include "driver.h"
#include "platform/platform.h"
#include "platform/term_codec.h"
#include "script.h"
#include "tivok.h"

namespace {

// The version text is code page 437; a terminal gets it in its own
// encoding: the glyphs in a UTF-8 locale, and in any other the ß of the
// first beta spelt out ("v10beta1"), which a one-letter stand-in such as
// "v10B1" would hide.
void put_version_text() {
    std::string version = TIVOK_VERSION;
    bool utf8 = locale_is_utf8();
    if (!utf8) {
        size_t beta = version.find('\xE1');
        if (beta != std::string::npos) version.replace(beta, 1, "beta");
    }
    std::fputs(cp437_text(version, utf8).c_str(), stdout);
}

void print_version() {
    std::fputs("tivok " TIVOK_PACKAGE_VERSION " (", stdout);
    put_version_text();
    std::fputs(")\n", stdout);
}

void print_help() {
    std::fputs("Usage: tivok [/?] [/DEBUG] [/L]\n"
               "       tivok --help | --version\n"
               "       tivok [--board DIR] [--wait SECONDS] --list [--state STATE] [--json|--csv]\n"
               "       tivok [--board DIR] [--wait SECONDS] --send TO TEXT\n"
               "       tivok [--board DIR] [--wait SECONDS] --delete ID | --delete-to USER |\n"
               "             --purge-free\n"
               "\n"
               "Tivok is a full-screen tool for the sysop of a WWIV board: it pages through\n"
               "the short system messages in SMW.DAT with their recipients from USER.LST,\n"
               "edits one, writes one to a user or to all, deletes one or all to a user,\n"
               "and searches them. Start it in the board's main directory, the one that\n"
               "holds CONFIG.DAT; it needs a terminal and logs to TIVOK.LOG there.\n"
               "\n"
               "Switches, in any letter case:\n"
               "  /?         show the help screen\n"
               "  /DEBUG     write debug lines to the log\n"
               "  /L         write no more entries to the log\n"
               "Any other argument is ignored, but for these:\n"
               "  --help     show this text and exit\n"
               "  --version  show the version and exit\n"
               "  --list, --send, --delete, --delete-to, --purge-free\n"
               "             one command for a script or cron, without the full screen\n"
               "\n"
               "Exit status:\n"
               "  0    quit with Q, or --help and --version\n"
               "  1    no terminal, the terminal went away, or SIGTERM, SIGHUP or SIGINT\n"
               "  2    CONFIG.DAT not found in the current directory\n"
               "  3    CONFIG.DAT could not be read (a node holding it included)\n"
               "  4    a screen image could not be shown\n"
               "  5    SMW.DAT could not be opened or created (data directory missing,\n"
               "       or held by a node)\n"
               "  255  the help screen (/?)\n"
               "The commands for scripts end with 0, 1, 2, 3, 5 or 64 to 74, listed in\n"
               "man tivok under SCRIPTS AND CRON.\n"
               "\n"
               "See man tivok for the keys and the details.\n",
               stdout);
}

// What a run of standard output ends with: 0, or 1 when it could not be
// written (a full disk, a closed pipe), which a script must not take for
// success.
int output_status() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

int help_option(int, char **, int) {
    print_help();
    return output_status();
}

int version_option(int, char **, int) {
    print_version();
    return output_status();
}

// A command for scripts reads every argument itself, the options before
// its word included.
int script_option(int argc, char **argv, int) {
    return script_main(argc, argv);
}

// The words a Linux user tries first. They are looked at before the console
// is set up, so they need no terminal and no board and write no log; the
// first one given decides, and its routine gives the exit status. Every
// other argument goes on to the switches, which skip whatever does not
// begin with a slash.
//
// Commands run from scripts, without the full screen, hook in here: a row
// for each word, whose routine reads its own operands from argv after
// index `at`.
struct LinuxOption {
    const char *word;
    int (*run)(int argc, char **argv, int at);
};
constexpr LinuxOption kLinuxOptions[] = {
    {"--help", help_option},
    {"--version", version_option},
    {"--list", script_option},
    {"--send", script_option},
    {"--delete", script_option},
    {"--delete-to", script_option},
    {"--purge-free", script_option},
    // A script's options without its command: the usage error says so.
    {"--board", script_option},
    {"--wait", script_option},
    {"--state", script_option},
    {"--json", script_option},
    {"--csv", script_option},
};

// The status of the option's run, or -1 when no argument names one.
int run_linux_option(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        for (const LinuxOption &o : kLinuxOptions)
            if (std::strcmp(argv[i], o.word) == 0) return o.run(argc, argv, i);
    return -1;
}

} // namespace

int main(int argc, char **argv) {
    int status = run_linux_option(argc, argv);
    if (status >= 0) return status;
    backend_init();
    tivok_main(argc, argv);
}
