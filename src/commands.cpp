// The command line's words beside the DOS switches, one row each: what
// main runs before the console is set up, what --help lists, how a
// script's arguments are read and refused, and how its run is logged.
#include "commands.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ldbt.h"
#include "mine.h"
#include "misc.h"
#include "platform/term_codec.h"

namespace {

// ------------------------------------------------------------ --help, --version

// What a run of standard output ends with: 0, or 1 when it could not be
// written (a full disk, a closed pipe), which a script must not take for
// success.
int output_status() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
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

bool take_none(Request *, char **) {
    return true;
}

bool usage(const char *format, ...) TIVOK_PRINTF(1, 2);

bool take_send(Request *r, char **operands) {
    r->operands[0] = operands[0];
    std::string why, bad;
    GroupWords to = parse_group(operands[0], &r->group, &bad);
    if (to == GroupWords::kBadWord) {
        if (bad.empty()) return usage("--send: %s holds an empty selector", operands[0]);
        return usage("--send: %s is no selector (sl>=N, sl<=N, sl=N, ar=LETTERS from A to P, "
                     "since=YYYY-MM-DD)",
                     bad.c_str());
    }
    r->to_group = to == GroupWords::kGroup;
    if (!script_text(operands[1], &r->text, &why)) return usage("--send: %s", why.c_str());
    return true;
}

bool take_id(Request *r, char **operands) {
    r->operands[0] = operands[0];
    if (!script_id(r->operands[0]))
        return usage("--delete takes an ID as --list prints it (like 12:0a1b2c3d), not %s",
                     operands[0]);
    return true;
}

bool take_user(Request *r, char **operands) {
    r->operands[0] = operands[0];
    return true;
}

constexpr ScriptCommand kCommands[] = {
    {"--help", 0, "", "--help", false, "show this text and exit", "", "", take_none, print_help,
     false},
    {"--version", 0, "", "--version", false, "show the version and exit", "", "", take_none,
     print_version, false},
    {"--list", 0, "", "--list [--state STATE] [--json|--csv] [--follow]", true, "",
     "Listing the SSMs for a script.", "", take_none, script_list, true},
    {"--send", 2, "TO and TEXT", "--send TO|GROUP TEXT [--dry-run [--json|--csv]]", true, "",
     "Sending an SSM to ", " for a script.", take_send, script_send, true},
    {"--delete", 1, "the ID that --list printed", "--delete ID", false, "", "Deleting SSM ",
     " for a script.", take_id, script_delete, true},
    {"--delete-to", 1, "a user number or name", "--delete-to USER", false, "",
     "Deleting every SSM to ", " for a script.", take_user, script_delete_to, true},
    {"--purge-free", 0, "", "--purge-free", false, "", "Removing the free slots for a script.", "",
     take_none, script_purge_free, true},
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
    r->state = script_state(value);
    if (r->state < 0)
        return usage("no state is called %s: %s", value, script_state_words().c_str());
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

struct ScriptOption {
    const char *word;
    bool value;           // takes a value: after "=", or the next argument
    const char *with;     // the one command it goes with, or null for any
    const char *or_with;  // another option it may go with instead, or null
    const char *excludes; // an option it cannot be given beside
    bool (*take)(Request *r, const char *value);
};

constexpr ScriptOption kOptions[] = {
    {"--board", true, nullptr, nullptr, nullptr, take_board},
    {"--wait", true, nullptr, nullptr, nullptr, take_wait},
    {"--state", true, "--list", nullptr, nullptr, take_state},
    {"--json", false, "--list", "--dry-run", "--csv", take_json},
    {"--csv", false, "--list", "--dry-run", "--json", take_csv},
    {"--follow", false, "--list", nullptr, nullptr, take_follow},
    {"--dry-run", false, "--send", nullptr, nullptr, take_dry_run},
};
constexpr int kOptionCount = sizeof kOptions / sizeof kOptions[0];

// ------------------------------------------------------------ the arguments

// A usage error's line; false. The arguments are already in the locale's
// characters.
bool usage(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, "tivok: %s\n", text);
    return false;
}

// The words of the rows that pass `keep`, "a, b or c" (or "a, b, c").
template <typename Row, size_t N, typename Keep>
std::string words(const Row (&rows)[N], Keep keep, const char *last_gap) {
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

int option_named(const std::string &word) {
    for (int o = 0; o < kOptionCount; ++o)
        if (word == kOptions[o].word) return o;
    return -1;
}

// A DOS switch in a script's run: only /DEBUG and /L mean something.
bool take_switch(const char *arg, Request *r) {
    std::string s = upper_text(arg);
    if (s == "/DEBUG")
        r->debug = true;
    else if (s.compare(0, 2, "/L") == 0)
        r->no_log = true;
    else
        return usage("%s is not a switch of a script's run (only /DEBUG and /L are)", arg);
    return true;
}

// Reads a script's arguments; false after the usage error's line.
bool parse(int argc, char **argv, Request *r) {
    r->utf8 = locale_is_utf8();
    bool given[kOptionCount] = {};
    for (int a = 1; a < argc; ++a) {
        const char *arg = argv[a];
        if (arg[0] == '/') {
            if (!take_switch(arg, r)) return false;
            continue;
        }
        std::string word = word_of(arg);
        const char *eq = std::strchr(arg, '=');
        if (const ScriptCommand *c = command_named(word)) {
            if (r->command) return usage("one command at a time: %s comes after another", c->word);
            if (eq) return usage("%s takes its operands as separate arguments", c->word);
            r->command = c;
            if (a + c->operands >= argc) return usage("%s needs %s", c->word, c->needs);
            if (!c->take(r, argv + a + 1)) return false;
            a += c->operands;
            continue;
        }
        int o = option_named(word);
        if (o < 0) return usage("unknown argument %s (see man tivok, \"Scripts and cron\")", arg);
        const ScriptOption &opt = kOptions[o];
        const char *value = nullptr;
        if (!opt.value) {
            if (eq) return usage("%s takes no value", opt.word);
            int other = opt.excludes ? option_named(opt.excludes) : -1;
            if (given[o] || (other >= 0 && given[other]))
                return usage("%s: give one of %s and %s", opt.word,
                             other >= 0 && other < o ? opt.excludes : opt.word,
                             other >= 0 && other < o ? opt.word : opt.excludes);
        } else if (eq) {
            value = eq + 1;
        } else if (a + 1 < argc) {
            value = argv[++a];
        } else {
            return usage("%s needs a value", opt.word);
        }
        given[o] = true;
        if (!opt.take(r, value)) return false;
    }
    if (!r->command)
        return usage("a command is missing: %s", words(kCommands, board_command, " or ").c_str());
    for (int o = 0; o < kOptionCount; ++o) {
        const char *with = kOptions[o].with, *or_with = kOptions[o].or_with;
        if (given[o] && with && std::strcmp(with, r->command->word) != 0 &&
            !(or_with && given[option_named(or_with)])) {
            auto goes_with = [with](const ScriptOption &x) {
                return x.with && std::strcmp(x.with, with) == 0;
            };
            if (or_with) return usage("%s goes with %s or %s", kOptions[o].word, with, or_with);
            return usage("%s go with %s", words(kOptions, goes_with, " and ").c_str(), with);
        }
    }
    return true;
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
        if (c.own_usage_line || line.empty()) {
            if (!line.empty()) out += line + "\n";
            line = lead + c.usage;
            if (c.own_usage_line) out += wrapped(line, wrap) + "\n", line.clear();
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
    std::string text = "Usage: tivok [/?] [/DEBUG] [/L]\n       tivok ";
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
            "holds CONFIG.DAT; it needs a terminal and logs to TIVOK.LOG there.\n"
            "\n"
            "Switches, in any letter case:\n"
            "  /?         show the help screen\n"
            "  /DEBUG     write debug lines to the log\n"
            "  /L         write no more entries to the log\n"
            "Any other argument is ignored, but for these:\n";
    for (const ScriptCommand &c : kCommands) {
        if (c.on_board) continue;
        char line[120];
        std::snprintf(line, sizeof line, "  %-11s%s\n", c.word, c.help);
        text += line;
    }
    text += "  ";
    text += words(kCommands, board_command, ", ");
    text += "\n";
    text += "             one command for a script or cron, without the full screen\n"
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
            "See man tivok for the keys and the details.\n";
    std::fputs(text.c_str(), stdout);
    return {output_status(), ""};
}

// The row or option an argument names exactly, as main looks for them.
const ScriptCommand *first_word(int argc, char **argv, bool *script) {
    for (int i = 1; i < argc; ++i) {
        for (const ScriptCommand &c : kCommands)
            if (std::strcmp(argv[i], c.word) == 0) return *script = c.on_board, &c;
        for (const ScriptOption &o : kOptions)
            if (std::strcmp(argv[i], o.word) == 0) return *script = true, nullptr;
    }
    *script = false;
    return nullptr;
}

} // namespace

// The words a Linux user tries first are looked at before the console is
// set up, so they need no terminal and no board and write no log; the
// first one given decides. A script's command reads every argument itself,
// the options before its word included; an option word without its
// command gets the usage error that says so. Every other argument goes on
// to the switches, which skip whatever does not begin with a slash.
int run_command_line(int argc, char **argv) {
    bool script = false;
    const ScriptCommand *c = first_word(argc, argv, &script);
    if (!script) return c ? c->run(Request{}).status : -1;
    Request r;
    if (!parse(argc, argv, &r)) return kScriptUsage;
    return script_run(r);
}

void log_command(const Request &r) {
    const ScriptCommand &c = *r.command;
    if (r.dry_run) {
        Log("%s  -- A dry run of a send to %s for a script: nothing is sent.", c.word,
            r.operands[0].c_str());
        return;
    }
    Log("%s  -- %s%s%s", c.word, c.log_what, c.operands ? r.operands[0].c_str() : "", c.log_end);
}
