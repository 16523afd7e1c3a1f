// The command line's words beside the DOS switches, one row each: what
// main runs before the console is set up, what --help lists, how a
// script's arguments are read and refused, and a script's run: the board,
// the log, the pack a killed run left, the command's body and the end.
#include "commands.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "delete.h"
#include "delivery.h"
#include "groups.h"
#include "ldbt.h"
#include "list.h"
#include "listing.h"
#include "misc.h"
#include "platform/platform.h"
#include "platform/term_codec.h"
#include "request.h"
#include "run.h"
#include "script.h"
#include "send.h"
#include "switches.h"
#include "tivok.h"
#include "users.h"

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

namespace {

// ------------------------------------------------------------ --help, --version

// What a run of standard output ends with: 0, or 74 as for a script's
// command when it could not be written (a full disk), which a script must
// not take for success.
int output_status() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kScriptOutputFailed;
}

// The version text is code page 437; a terminal gets it in its own
// encoding: the glyphs in a UTF-8 locale, and in any other the ß of the
// first beta spelt out ("v10beta1"), which a one-letter stand-in such as
// "v10B1" would hide.
Outcome print_version(const Request &) {
    std::string version = TIVOK_VERSION;
    bool utf8 = locale_is_utf8();
    if (!utf8) {
        size_t beta = version.find('\xE1');
        if (beta != std::string::npos) version.replace(beta, 1, "beta");
    }
    std::fputs("tivok " TIVOK_PACKAGE_VERSION " (", stdout);
    std::fputs(cp437_text(version, utf8).c_str(), stdout);
    std::fputs(")\n", stdout);
    return {output_status(), ""};
}

Outcome print_help(const Request &);

// ------------------------------------------------------------ operands

bool take_none(Request *, char **, int) {
    return true;
}

bool usage(const char *format, ...) TIVOK_PRINTF(1, 2);

// TEXT may be left out of a dry run, which sends nothing; one that is
// given is checked as a send would check it.
bool take_send(Request *r, char **operands, int count) {
    r->operands = {operands[0]};
    if (count < 2 && !r->dry_run) return usage("--send needs TO and TEXT");
    if (!*operands[0]) return usage("--send: TO cannot be empty (a user number or name, or ALL)");
    std::string why, bad;
    GroupWords to = parse_group(operands[0], &r->group, &bad);
    if (to == GroupWords::kBadWord) {
        if (bad.empty()) return usage("--send: %s holds an empty selector", operands[0]);
        return usage("--send: %s is no selector (%s)", bad.c_str(), selector_forms().c_str());
    }
    r->to_group = to == GroupWords::kGroup;
    if (count > 1 && !script_text(operands[1], &r->text, &why))
        return usage("--send: %s", why.c_str());
    return true;
}

bool take_ids(Request *r, char **operands, int count) {
    r->operands.assign(operands, operands + count);
    for (const std::string &id : r->operands)
        if (!ssm_id_valid(id))
            return usage("--delete takes IDs as --list prints them (like 12:0a1b2c3d), not %s",
                         id.c_str());
    return true;
}

// An optional GROUP, read as --send reads its TO: a group of selectors,
// ALL, or one user.
bool take_group(Request *r, char **operands, int count) {
    if (count == 0) return true;
    if (count > 1) return usage("--users takes one GROUP, not also %s", operands[1]);
    r->operands = {operands[0]};
    if (!*operands[0]) return usage("--users: GROUP cannot be empty (selectors, ALL or a user)");
    std::string bad;
    GroupWords to = parse_group(operands[0], &r->group, &bad);
    if (to == GroupWords::kBadWord) {
        if (bad.empty()) return usage("--users: %s holds an empty selector", operands[0]);
        return usage("--users: %s is no selector (%s)", bad.c_str(), selector_forms().c_str());
    }
    r->to_group = to == GroupWords::kGroup;
    return true;
}

// A word shaped as a group's is never taken for a user's name.
bool take_user(Request *r, char **operands, int) {
    r->operands = {operands[0]};
    if (!*operands[0]) return usage("--delete-to: USER cannot be empty (a user number or name)");
    UserGroup group;
    std::string bad;
    if (parse_group(operands[0], &group, &bad) != GroupWords::kNotGroup)
        return usage("--delete-to takes one user (a number or a whole name), not the group %s",
                     operands[0]);
    return true;
}

constexpr ScriptCommand kCommands[] = {
    {.word = "--help",
     .short_word = "-h",
     .usage = "--help",
     .help = "show this text and exit",
     .take = take_none,
     .run = print_help,
     .on_board = false},
    {.word = "--version",
     .short_word = "-V",
     .usage = "--version",
     .help = "show the version and exit",
     .take = take_none,
     .run = print_version,
     .on_board = false},
    {.word = "--list",
     .usage = "--list [--state STATE] [--json|--csv] [--follow]",
     .own_usage_line = true,
     .log_what = "Listing the SSMs for a script.",
     .take = take_none,
     .run = script_list},
    {.word = "--send",
     .operands = 2,
     .may_omit = 1,
     .needs = "TO and TEXT",
     .usage = "--send TO|GROUP TEXT\n--send TO|GROUP [TEXT] --dry-run [--json|--csv]",
     .own_usage_line = true,
     .log_what = "Sending an SSM to ",
     .log_end = " for a script.",
     .take = take_send,
     .run = script_send,
     .changes = true},
    {.word = "--users",
     .many = true,
     .usage = "--users [GROUP] [--json|--csv]",
     .own_usage_line = true,
     .log_what = "Listing for a script the users a send to ",
     .log_end = " would reach.",
     .log_bare = "Listing the users for a script.",
     .take = take_group,
     .run = script_users},
    {.word = "--delete",
     .operands = 1,
     .many = true,
     .needs = "the IDs that --list printed",
     .usage = "--delete ID...",
     .log_what = "Deleting by ID ",
     .log_end = " for a script.",
     .take = take_ids,
     .run = script_delete,
     .changes = true},
    {.word = "--delete-to",
     .operands = 1,
     .needs = "a user number or name",
     .usage = "--delete-to USER",
     .log_what = "Deleting every SSM of this system to ",
     .log_end = " for a script.",
     .take = take_user,
     .run = script_delete_to,
     .changes = true},
    {.word = "--purge-free",
     .usage = "--purge-free",
     .log_what = "Removing the free slots for a script.",
     .take = take_none,
     .run = script_purge_free,
     .changes = true},
};

// ------------------------------------------------------------ options

bool take_board(Request *r, const char *value) {
    r->board = value;
    r->has_board = true;
    return true;
}

// A whole number of seconds, or with a fraction.
bool take_wait(Request *r, const char *value) {
    char *end = nullptr;
    errno = 0;
    double seconds = std::strtod(value, &end);
    if (!*value || *end || errno || !(seconds >= 0) || seconds > 86400)
        return usage("--wait takes a number of seconds, not %s", value);
    r->wait_ms = static_cast<long>(seconds * 1000 + 0.5);
    return true;
}

bool take_state(Request *r, const char *value) {
    r->state = state_named(value);
    if (r->state < 0) return usage("no state is called %s: %s", value, state_words().c_str());
    return true;
}

bool take_json(Request *r, const char *) {
    r->format = kListJson;
    return true;
}

bool take_csv(Request *r, const char *) {
    r->format = kListCsv;
    return true;
}

bool take_follow(Request *r, const char *) {
    r->follow = true;
    return true;
}

bool take_dry_run(Request *r, const char *) {
    r->dry_run = true;
    return true;
}

// One option of the commands for scripts. A new option is one row of
// kOptions and the function that keeps its value.
struct ScriptOption {
    const char *word;
    bool value = false;              // takes a value: after "=", or the next argument
    const char *with = nullptr;      // the one command it goes with, or null for any
    const char *also_with = nullptr; // a second command it goes with, or null
    const char *or_with = nullptr;   // another option it may go with instead, or null
    const char *excludes = nullptr;  // an option it cannot be given beside
    bool (*take)(Request *r, const char *value);
};

constexpr ScriptOption kOptions[] = {
    {.word = "--board", .value = true, .take = take_board},
    {.word = "--wait", .value = true, .take = take_wait},
    {.word = "--state", .value = true, .with = "--list", .take = take_state},
    {.word = "--json",
     .with = "--list",
     .also_with = "--users",
     .or_with = "--dry-run",
     .excludes = "--csv",
     .take = take_json},
    {.word = "--csv",
     .with = "--list",
     .also_with = "--users",
     .or_with = "--dry-run",
     .excludes = "--json",
     .take = take_csv},
    {.word = "--follow", .with = "--list", .take = take_follow},
    {.word = "--dry-run", .with = "--send", .take = take_dry_run},
};
constexpr int kOptionCount = sizeof kOptions / sizeof kOptions[0];

// ------------------------------------------------------------ the arguments

// A usage error's line; false. The arguments are already in the locale's
// characters.
bool usage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    run_error_vline(ErrorText::kAsIs, format, args);
    va_end(args);
    return false;
}

// The words of the rows that pass `keep`, "a, b or c" (or "a, b, c").
template <typename Row, size_t N, typename Keep>
std::string row_words(const Row (&rows)[N], Keep keep, const char *last_gap) {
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

bool board_command(const ScriptCommand &c) {
    return c.on_board;
}

// The option word of an argument, "--wait=5" giving "--wait".
std::string word_of(const char *arg) {
    const char *eq = std::strchr(arg, '=');
    return eq && std::strncmp(arg, "--", 2) == 0 ? std::string(arg, eq) : std::string(arg);
}

const ScriptCommand *command_named(const std::string &word) {
    for (const ScriptCommand &c : kCommands)
        if (c.on_board && word == c.word) return &c;
    return nullptr;
}

// --help, --version, -h or -V, written exactly so.
const ScriptCommand *plain_named(const char *arg) {
    for (const ScriptCommand &c : kCommands)
        if (!c.on_board && (std::strcmp(arg, c.word) == 0 ||
                            (*c.short_word && std::strcmp(arg, c.short_word) == 0)))
            return &c;
    return nullptr;
}

int option_named(const std::string &word) {
    for (int o = 0; o < kOptionCount; ++o)
        if (word == kOptions[o].word) return o;
    return -1;
}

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

std::vector<Word> words_of(int argc, char **argv) {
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
        } else if ((w.command = plain_named(arg))) {
            w.kind = WordKind::kPlain;
        } else if (std::strncmp(arg, "--", 2) == 0) {
            std::string word = word_of(arg);
            const char *eq = std::strchr(arg, '=');
            w.command = command_named(word);
            w.option = w.command ? -1 : option_named(word);
            w.kind = w.command       ? WordKind::kCommand
                     : w.option >= 0 ? WordKind::kOption
                                     : WordKind::kUnknown;
            if (w.option >= 0 && eq)
                w.value = eq + 1;
            else if (w.option >= 0 && kOptions[w.option].value && a + 1 < argc)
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
bool take_option(const Word &w, bool *given, Request *r) {
    const ScriptOption &opt = kOptions[w.option];
    int o = w.option;
    if (!opt.value) {
        if (w.value) return usage("%s takes no value", opt.word);
        int other = opt.excludes ? option_named(opt.excludes) : -1;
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
bool options_fit(const bool *given, const ScriptCommand &c) {
    for (int o = 0; o < kOptionCount; ++o) {
        const char *with = kOptions[o].with, *or_with = kOptions[o].or_with;
        const char *also_with = kOptions[o].also_with;
        if (!given[o] || !with || std::strcmp(with, c.word) == 0 ||
            (also_with && std::strcmp(also_with, c.word) == 0) ||
            (or_with && given[option_named(or_with)]))
            continue;
        if (or_with && also_with)
            return usage("%s goes with %s, %s or %s", kOptions[o].word, with, also_with, or_with);
        if (or_with) return usage("%s goes with %s or %s", kOptions[o].word, with, or_with);
        auto goes_with = [with](const ScriptOption &x) {
            return x.with && std::strcmp(x.with, with) == 0;
        };
        size_t count = 0;
        for (const ScriptOption &x : kOptions) count += goes_with(x);
        return usage("%s %s with %s", row_words(kOptions, goes_with, " and ").c_str(),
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

// Reads a script's words; false after the usage error's line.
bool parse(const std::vector<Word> &words, Request *r) {
    r->utf8 = locale_is_utf8();
    bool given[kOptionCount] = {};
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
            if (!take_option(w, given, r)) return false;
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
                     row_words(kCommands, board_command, " or ").c_str());
    return options_fit(given, *r->command) && take_operands(*r->command, operands, r);
}

// A usage line past 80 columns broken before the options that do not fit,
// which go on under the command.
std::string wrapped(const std::string &line, const std::string &indent) {
    if (line.size() <= 80) return line;
    size_t cut = std::string::npos;
    int depth = 0;
    for (size_t i = 0; i + 1 < line.size() && i < 80; ++i) {
        if (depth == 0 && line[i] == ' ' && line[i + 1] == '[') cut = i;
        depth += line[i] == '[' ? 1 : line[i] == ']' ? -1 : 0;
    }
    if (cut == std::string::npos || cut <= indent.size()) return line;
    return line.substr(0, cut) + "\n" + wrapped(indent + line.substr(cut + 1), indent);
}

// --help's lines for the commands on a board: one line for a row that has
// its own, and the rows that share one " | " apart, wrapped at 80 columns.
std::string usage_lines() {
    const std::string lead = "       tivok [--board DIR] [--wait SECONDS] ";
    const std::string wrap = "             ";
    std::string out, line;
    for (const ScriptCommand &c : kCommands) {
        if (!c.on_board) continue;
        if (c.own_usage_line) {
            if (!line.empty()) out += line + "\n";
            line.clear();
            std::string forms = c.usage;
            for (size_t at = 0; at != std::string::npos;) {
                size_t nl = forms.find('\n', at);
                out += wrapped(lead + forms.substr(at, nl - at), wrap) + "\n";
                at = nl == std::string::npos ? nl : nl + 1;
            }
            continue;
        }
        if (line.empty()) {
            line = lead + c.usage;
            continue;
        }
        if (line.size() + 3 + std::strlen(c.usage) <= 80) {
            line += std::string(" | ") + c.usage;
        } else {
            out += line + " |\n";
            line = wrap + c.usage;
        }
    }
    if (!line.empty()) out += line + "\n";
    return out;
}

Outcome print_help(const Request &) {
    std::string text = "Usage: tivok [--board DIR] [/?] [/DEBUG] [/L]\n       tivok ";
    bool first = true;
    for (const ScriptCommand &c : kCommands) {
        if (c.on_board) continue;
        if (!first) text += " | ";
        text += c.usage;
        first = false;
    }
    text += "\n";
    text += usage_lines();
    text += "\n"
            "Tivok is a full-screen tool for the sysop of a WWIV board: it pages through\n"
            "the short system messages in SMW.DAT with their recipients from USER.LST,\n"
            "edits one, writes one to a user or to all, deletes one or all to a user,\n"
            "and searches them. Start it in the board's main directory, the one that\n"
            "holds CONFIG.DAT, or give that directory with --board; it needs a terminal\n"
            "and logs to TIVOK.LOG there.\n"
            "\n"
            "Switches, in any letter case:\n"
            "  /?         show the help screen\n"
            "  /DEBUG     write debug lines to the log\n"
            "  /L         write no more entries to the log\n"
            "Any other argument is ignored, but for -h, -V and the words with two\n"
            "dashes, of which any other is a usage error:\n"
            "  --board DIR\n"
            "             the board in DIR instead of the current directory, full-screen\n"
            "             alone or with a command\n";
    for (const ScriptCommand &c : kCommands) {
        if (c.on_board) continue;
        char line[120];
        std::snprintf(line, sizeof line, "  %-11s%s (also %s)\n", c.word, c.help, c.short_word);
        text += line;
    }
    text += "  ";
    text += row_words(kCommands, board_command, ", ");
    text += "\n";
    text += "             one command for a script or cron, without the full screen; its\n"
            "             options stand before or after it and its operands, and after\n"
            "             -- every word is an operand: --send 2 -- '-5 points for you'\n"
            "\n"
            "Exit status:\n"
            "  0    done: quit with Q, a command done, --help and --version\n"
            "  1    a signal such as SIGTERM, SIGHUP or SIGINT (the work in hand is\n"
            "       finished first); full screen: no terminal, or the terminal went away\n"
            "  2    CONFIG.DAT not found, or the --board directory cannot be entered\n"
            "  3    CONFIG.DAT could not be read (a node holding it included)\n"
            "  4    a screen image could not be shown\n"
            "  5    SMW.DAT or USER.LST could not be opened or written (data directory\n"
            "       missing, permission, or held by a node)\n"
            "  64   usage error: an unknown --word, a missing operand, a text no SSM holds\n"
            "  65   --delete: a record changed since it was listed; nothing was deleted\n"
            "  66   --send: the SSM was written, but some users could not be marked\n"
            "  67   no such user, or a group of no one\n"
            "  73   --list: no copy of SMW.DAT could be made under TMPDIR\n"
            "  74   standard output could not be written (a closed pipe is no error)\n"
            "  255  the help screen (/?)\n"
            "\n"
            "See man tivok for the keys and the details.\n";
    std::fputs(text.c_str(), stdout);
    return {output_status(), ""};
}

// The full-screen run's arguments: --board's directory entered, and
// --board with its value taken out of argv for the switches, which skip
// only what does not begin with a slash (a directory may).
int full_screen(int argc, char **argv, int *switches) {
    std::string board;
    int kept = 1;
    for (int a = 1; a < argc; ++a) {
        if (word_of(argv[a]) != "--board") {
            argv[kept++] = argv[a];
            continue;
        }
        if (const char *eq = std::strchr(argv[a], '=')) {
            board = eq + 1;
        } else if (a + 1 < argc) {
            board = argv[++a];
        } else {
            usage("--board needs a value");
            return kScriptUsage;
        }
    }
    if (!run_enter_board(board)) return kScriptNoConfig;
    if (switches) *switches = kept;
    return -1;
}

// The log line that names a run.
void log_command(const Request &r) {
    const ScriptCommand &c = *r.command;
    if (r.dry_run) {
        Log("%s  -- A dry run of a send to %s for a script: nothing is sent.", c.word,
            r.operands[0].c_str());
        return;
    }
    if (r.operands.empty() && c.log_bare) {
        Log("%s  -- %s", c.word, c.log_bare);
        return;
    }
    std::string operands;
    for (const std::string &o : r.operands) operands += (operands.empty() ? "" : ", ") + o;
    Log("%s  -- %s%s%s", c.word, c.log_what, operands.c_str(), c.log_end);
}

// A pack a killed run left half done comes first, as at a start; while it
// cannot be finished nothing changes SMW.DAT, and the list shows the file
// as it is, with the reason beside it. A dry run changes nothing, a pack
// left half done included: it reads USER.LST alone. False when the
// command must not go on, with its outcome.
bool recovered(const Request &r, Outcome *o) {
    std::string refusal;
    if (r.dry_run || RecoverPack(&refusal)) return true;
    std::string why = !refusal.empty()
                          ? refusal
                          : "the pack an earlier run left in " +
                                shown_path(dos_resolve(board_path("SMW.TVK").c_str())) +
                                " cannot be finished (see TIVOK.LOG)";
    bool go = !dos_stopping() && !r.command->changes;
    if (dos_stopping())
        *o = stopped("nothing was done");
    else if (!go)
        *o = failed(kScriptNoBoardFile, "%s", why.c_str());
    else
        error_line("warning: %s", why.c_str());
    return go;
}

// The whole run of a parsed request: the board, the log, the command and
// the shutdown entry; the exit status.
int script_run(const Request &r) {
    if (!run_enter_board(r.has_board ? r.board : "")) return kScriptNoConfig;
    run_reset();
    script_start(r);

    Outcome o;
    RunStart start = run_open();
    if (start == kRunNoConfig) {
        o = {kScriptNoConfig, "CONFIG.DAT *NOT* found in " + run_board_place() + "!"};
        if (r.has_board)
            error_line("CONFIG.DAT not found in %s", r.board.c_str());
        else
            error_line("CONFIG.DAT not found in the current directory (give the board's with "
                       "--board DIR)");
    } else if (start == kRunBadConfig) {
        o = {kScriptBadConfig, "Could not read CONFIG.DAT!"};
        error_line("cannot read %s: %s", shown_path("CONFIG.DAT").c_str(), dos_cause());
    } else {
        if (r.debug) apply_switch(DosSwitch::kDebug);
        if (r.no_log) apply_switch(DosSwitch::kNoLog);
        log_command(r);
        // Another program is waited for silently, up to --wait in all: one
        // deadline for every wait of the run.
        BoardWaitFor(r.wait_ms);
        if (recovered(r, &o)) {
            if (r.command->changes && !r.dry_run) RepairWaitingBits();
            o = r.command->run(r);
        }
    }
    o = script_finish(o);
    run_close(o.status, o.reason.c_str());
    return o.status;
}

} // namespace

// The words a Linux user tries first are looked at before the console is
// set up, so they need no terminal and no board and write no log: the
// first of --help and --version (or -h and -V) runs at once, wherever it
// stands, but for a mistyped long option anywhere, which is a usage error.
// A command or an option other than --board makes the run a script's,
// whose words are read as a whole; --board alone opens the full-screen run
// on that board. There every other argument goes on to the switches,
// which pass over whatever does not begin with a slash.
int run_command_line(int argc, char **argv, int *switches) {
    std::vector<Word> words = words_of(argc, argv);
    for (const Word &w : words)
        if (w.kind == WordKind::kUnknown) return unknown_option(w.arg, words), kScriptUsage;
    for (const Word &w : words)
        if (w.kind == WordKind::kPlain) return w.command->run(Request{}).status;
    bool script = false, ended = false;
    for (const Word &w : words) {
        script = script || w.kind == WordKind::kCommand ||
                 (w.kind == WordKind::kOption && std::strcmp(kOptions[w.option].word, "--board"));
        ended = ended || w.kind == WordKind::kEnd;
    }
    if (script) {
        Request r;
        if (!parse(words, &r)) return kScriptUsage;
        return script_run(r);
    }
    if (ended) {
        usage("-- goes after a command: the words after it are the command's operands (see "
              "tivok --help)");
        return kScriptUsage;
    }
    if (switches) *switches = argc;
    return full_screen(argc, argv, switches);
}
