// The reading of the command line's words, as GNU programs read theirs,
// against the rows of the commands and their options: what each word is,
// the options that go with the command, its operands, the DOS switches of
// a script's run, and --board for the full screen.
#include "words.h"

#include <cstdarg>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "command_table.h"
#include "platform/term_codec.h"
#include "request.h"
#include "run.h"
#include "switches.h"

// A usage error's line; false. The arguments are already in the locale's
// characters.
bool usage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    run_error_vline(ErrorText::kAsIs, format, args);
    va_end(args);
    return false;
}

namespace {

// The option word of an argument, "--wait=5" giving "--wait".
std::string word_of(const char *arg) {
    const char *eq = std::strchr(arg, '=');
    return eq && std::strncmp(arg, "--", 2) == 0 ? std::string(arg, eq) : std::string(arg);
}

const ScriptCommand *command_named(const CommandRows &rows, const std::string &word) {
    for (const ScriptCommand &c : rows.commands)
        if (c.on_board && word == c.word) return &c;
    return nullptr;
}

// --help, --version, -h or -V, written exactly so.
const ScriptCommand *plain_named(const CommandRows &rows, const char *arg) {
    for (const ScriptCommand &c : rows.commands)
        if (!c.on_board && (std::strcmp(arg, c.word) == 0 ||
                            (*c.short_word && std::strcmp(arg, c.short_word) == 0)))
            return &c;
    return nullptr;
}

int option_named(const CommandRows &rows, const std::string &word) {
    for (int o = 0; o < static_cast<int>(rows.options.size()); ++o)
        if (word == rows.options[o].word) return o;
    return -1;
}

} // namespace

std::vector<Word> words_of(const CommandRows &rows, int argc, char **argv) {
    std::vector<Word> out;
    bool ended = false;
    for (int a = 1; a < argc; ++a) {
        const char *arg = argv[a];
        Word w{WordKind::kOperand, arg};
        if (ended) {
            // Every word is an operand now.
        } else if (std::strcmp(arg, "--") == 0) {
            w.kind = WordKind::kEnd;
            ended = true;
        } else if ((w.command = plain_named(rows, arg))) {
            w.kind = WordKind::kPlain;
        } else if (std::strncmp(arg, "--", 2) == 0) {
            std::string word = word_of(arg);
            const char *eq = std::strchr(arg, '=');
            w.command = command_named(rows, word);
            w.option = w.command ? -1 : option_named(rows, word);
            w.kind = w.command       ? WordKind::kCommand
                     : w.option >= 0 ? WordKind::kOption
                                     : WordKind::kUnknown;
            if (w.option >= 0 && eq)
                w.value = eq + 1;
            else if (w.option >= 0 && rows.options[w.option].value && a + 1 < argc)
                w.value = argv[++a];
        } else if (arg[0] == '-' && arg[1]) {
            w.kind = WordKind::kDash;
        } else if (arg[0] == '/') {
            w.kind = WordKind::kSwitch;
        }
        out.push_back(w);
    }
    return out;
}

// An option that is none: its usage error. Beside a command that takes
// operands it may have been meant as one.
bool unknown_option(const char *arg, const std::vector<Word> &words) {
    for (const Word &w : words)
        if (w.kind == WordKind::kCommand && w.command->operands > 0)
            return usage("unknown option %s (see tivok --help); an operand that begins with a "
                         "dash goes after --",
                         arg);
    return usage("unknown option %s (see tivok --help)", arg);
}

namespace {

// A DOS switch in a script's run: only /DEBUG and /L mean something.
bool take_switch(const char *arg, Request *r) {
    DosSwitch s = dos_switch(arg);
    if (s == DosSwitch::kDebug)
        r->debug = true;
    else if (s == DosSwitch::kNoLog)
        r->no_log = true;
    else
        return usage("%s is not a switch of a script's run (only /DEBUG and /L are; an operand "
                     "that begins with a slash goes after --)",
                     arg);
    return true;
}

// One option with its value; `given` keeps the options seen. A flag given
// twice is given.
bool take_option(const CommandRows &rows, const Word &w, std::vector<bool> &given, Request *r) {
    const ScriptOption &opt = rows.options[w.option];
    int o = w.option;
    if (!opt.value) {
        if (w.value) return usage("%s takes no value", opt.word);
        int other = opt.excludes ? option_named(rows, opt.excludes) : -1;
        if (other >= 0 && given[other])
            return usage("%s: give one of %s and %s", opt.word, other < o ? opt.excludes : opt.word,
                         other < o ? opt.word : opt.excludes);
    } else if (!w.value) {
        return usage("%s needs a value", opt.word);
    }
    given[o] = true;
    return opt.take(r, w.value);
}

// Each option given beside a command it goes with; false after the usage
// error of the first that is not.
bool options_fit(const CommandRows &rows, const std::vector<bool> &given, const ScriptCommand &c) {
    for (int o = 0; o < static_cast<int>(rows.options.size()); ++o) {
        const char *with = rows.options[o].with, *or_with = rows.options[o].or_with;
        const char *also_with = rows.options[o].also_with;
        if (!given[o] || !with || std::strcmp(with, c.word) == 0 ||
            (also_with && std::strcmp(also_with, c.word) == 0) ||
            (or_with && given[option_named(rows, or_with)]))
            continue;
        if (or_with && also_with)
            return usage("%s goes with %s, %s or %s", rows.options[o].word, with, also_with,
                         or_with);
        if (or_with) return usage("%s goes with %s or %s", rows.options[o].word, with, or_with);
        auto goes_with = [with](const ScriptOption &x) {
            return x.with && std::strcmp(x.with, with) == 0;
        };
        size_t count = 0;
        for (const ScriptOption &x : rows.options) count += goes_with(x);
        return usage("%s %s with %s", row_words(rows.options, goes_with, " and ").c_str(),
                     count == 1 ? "goes" : "go", with);
    }
    return true;
}

// The command's operands: as many as it takes, then kept by its row.
bool take_operands(const ScriptCommand &c, std::vector<char *> &operands, Request *r) {
    int n = static_cast<int>(operands.size());
    if (n < c.operands - c.may_omit) return usage("%s needs %s", c.word, c.needs);
    if (n > c.operands && !c.many) {
        if (c.operands == 0) return usage("%s takes no operand: %s", c.word, operands[0]);
        return usage("%s takes %s: %s is one too many (quote a TEXT or name that holds spaces)",
                     c.word, c.needs, operands[static_cast<size_t>(c.operands)]);
    }
    return c.take(r, operands.data(), n);
}

} // namespace

// Reads a script's words; false after the usage error's line.
bool parse(const CommandRows &rows, const std::vector<Word> &words, Request *r) {
    r->utf8 = locale_is_utf8();
    std::vector<bool> given(rows.options.size());
    std::vector<char *> operands;
    for (const Word &w : words) {
        switch (w.kind) {
        case WordKind::kCommand:
            if (r->command)
                return usage("one command at a time: %s comes after another", w.command->word);
            if (std::strchr(w.arg, '='))
                return usage("%s takes its operands as separate arguments", w.command->word);
            r->command = w.command;
            break;
        case WordKind::kOption:
            if (!take_option(rows, w, given, r)) return false;
            break;
        case WordKind::kSwitch:
            if (!take_switch(w.arg, r)) return false;
            break;
        case WordKind::kDash:
        case WordKind::kUnknown: return unknown_option(w.arg, words);
        case WordKind::kEnd:
            if (!r->command)
                return usage("-- goes after a command: the words after it are the command's "
                             "operands (see tivok --help)");
            break;
        case WordKind::kOperand:
            if (!r->command)
                return usage("unknown argument %s: operands follow their command (see tivok "
                             "--help)",
                             w.arg);
            operands.push_back(const_cast<char *>(w.arg));
            break;
        case WordKind::kPlain: break; // run before any script
        }
    }
    if (!r->command)
        return usage("a command is missing: %s",
                     row_words(rows.commands, board_command, " or ").c_str());
    return options_fit(rows, given, *r->command) && take_operands(*r->command, operands, r);
}

// The full-screen run's arguments: --board's directory entered, and
// --board with its value taken out of argv for the switches, which skip
// only what does not begin with a slash (a directory may). Its only
// option is --board, the last one given counting.
int full_screen(const std::vector<Word> &words, char **argv, int *switches) {
    std::string board;
    int kept = 1;
    for (const Word &w : words) {
        if (w.kind != WordKind::kOption) {
            argv[kept++] = const_cast<char *>(w.arg);
            continue;
        }
        if (!w.value) {
            usage("--board needs a value");
            return kScriptUsage;
        }
        board = w.value;
    }
    if (!run_enter_board(board)) return kScriptNoConfig;
    if (switches) *switches = kept;
    return -1;
}
