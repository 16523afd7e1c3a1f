// The shape of the rows the command line is read by: a script's commands
// beside --help and --version (their table stands in commands.cpp, with
// the run of a script's command) and the options of those commands
// (options.cpp). The reading of the words and --help's text are handed
// the rows and walk them.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "request.h"

// One word of the command line: a command for scripts, or --help and
// --version. A new command is one row of kCommands and one file with its
// body, which takes the Request and returns its Outcome.
struct ScriptCommand {
    const char *word;            // as it must be typed
    const char *short_word = ""; // its one-dash form (-h), if it has one
    int operands = 0;            // the words after it that are no option, switch or value
    bool many = false;           // the last one repeats
    int may_omit = 0;            // how many at the end may be left out: `take` says when
    const char *needs = "";      // what the usage error says is missing
    const char *usage;           // the word with its operands and options, for --help; a
                                 // form of its own after each "\n"
    bool own_usage_line = false; // false: shares --help's line with the rows beside it
    const char *help = "";       // --help's words for a command that needs no board
    // The log's line: "<word>  -- ", log_what, the operands, log_end.
    const char *log_what = "";
    const char *log_end = "";
    // The log's words instead, for a row whose operands may all be left
    // out and were; null: as above.
    const char *log_bare = nullptr;
    // Keeps the `count` operands; false after a usage error of its own.
    bool (*take)(Request *r, char **operands, int count);
    Outcome (*run)(const Request &r);
    bool on_board = true; // false: --help and --version, which need no board
    bool changes = false; // changes SMW.DAT: a journal that cannot be finished stops it
};

// One option of the commands for scripts. A new option is one row of
// script_options() and the function that keeps its value.
struct ScriptOption {
    const char *word;
    bool value = false;              // takes a value: after "=", or the next argument
    const char *with = nullptr;      // the one command it goes with, or null for any
    const char *also_with = nullptr; // a second command it goes with, or null
    const char *or_with = nullptr;   // another option it may go with instead, or null
    const char *excludes = nullptr;  // an option it cannot be given beside
    bool (*take)(Request *r, const char *value);
};

// The options' rows (options.cpp).
std::span<const ScriptOption> script_options();

// The rows the words are read against, handed down by the command table,
// which stands above the reading and --help's text.
struct CommandRows {
    std::span<const ScriptCommand> commands;
    std::span<const ScriptOption> options;
};

inline bool board_command(const ScriptCommand &c) {
    return c.on_board;
}

// The words of the rows that pass `keep`, "a, b or c" (or "a, b, c").
template <typename Row, typename Keep>
std::string row_words(std::span<const Row> rows, Keep keep, const char *last_gap) {
    std::string out;
    size_t count = 0, shown = 0;
    for (const Row &row : rows) count += keep(row);
    for (const Row &row : rows) {
        if (!keep(row)) continue;
        if (shown)
            out += ++shown == count ? last_gap : ", ";
        else
            ++shown;
        out += row.word;
    }
    return out;
}
