// The reading of the command line's words: what each argument is, a
// script's words read into a Request against the rows it is given,
// the full-screen run's --board, and the usage errors of them all.
#pragma once

#include <vector>

#include "request.h"
#include "tivok.h"

struct CommandRows;
struct ScriptCommand;

// What one argument is. The command line is read as GNU programs read
// theirs: an option, a command's word among them, wherever it stands, its
// value after "=" or the next argument whatever that is; a word that
// begins with a dash never an operand, but after "--", where every word
// is one. So no option is ever taken for a TEXT or a name.
enum class WordKind {
    kPlain,   // --help, --version, -h or -V
    kCommand, // a command's word
    kOption,  // an option, with its value (null when it has none)
    kSwitch,  // a DOS switch: it begins with a slash
    kDash,    // any other word of one dash, which the full screen passes over
    kUnknown, // any other word of two dashes: a usage error wherever it stands
    kEnd,     // "--"
    kOperand, // any other word, "-" included
};

struct Word {
    WordKind kind;
    const char *arg;
    const ScriptCommand *command = nullptr; // kPlain and kCommand
    int option = -1;                        // kOption
    const char *value = nullptr;            // kOption: after "=", or the next argument
};

// The arguments after the program's name, each read against the rows.
std::vector<Word> words_of(const CommandRows &rows, int argc, char **argv);

// A usage error's line on standard error; false. The arguments are
// already in the locale's characters.
bool usage(const char *format, ...) TIVOK_PRINTF(1, 2);

// An option that is none: its usage error; false.
bool unknown_option(const char *arg, const std::vector<Word> &words);

// Reads a script's words; false after the usage error's line.
bool parse(const CommandRows &rows, const std::vector<Word> &words, Request *r);

// The full-screen run's arguments, read by words_of: the status of a
// usage error or of a --board directory that cannot be entered, or -1 to
// run on (see run_command_line).
int full_screen(const std::vector<Word> &words, char **argv, int *switches);
