// --help and --version: what they write, and the status of standard
// output after. The usage lines are read from the command table, so a new
// command shows there without a line here.
#include "help.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "command_table.h"
#include "platform/term_codec.h"
#include "request.h"
#include "tivok.h"

namespace {

// What a run of standard output ends with: 0, or 74 as for a script's
// command when it could not be written (a full disk), which a script must
// not take for success.
int output_status() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : kScriptOutputFailed;
}

} // namespace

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

namespace {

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
std::string usage_lines(std::span<const ScriptCommand> commands) {
    const std::string lead = "       tivok [--board DIR] [--wait SECONDS] ";
    const std::string wrap = "             ";
    std::string out, line;
    for (const ScriptCommand &c : commands) {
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

} // namespace

Outcome print_help(std::span<const ScriptCommand> commands) {
    std::string text = "Usage: tivok [--board DIR] [/?] [/DEBUG] [/L]\n       tivok ";
    bool first = true;
    for (const ScriptCommand &c : commands) {
        if (c.on_board) continue;
        if (!first) text += " | ";
        text += c.usage;
        first = false;
    }
    text += "\n";
    text += usage_lines(commands);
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
    for (const ScriptCommand &c : commands) {
        if (c.on_board) continue;
        char line[120];
        std::snprintf(line, sizeof line, "  %-11s%s (also %s)\n", c.word, c.help, c.short_word);
        text += line;
    }
    text += "  ";
    text += row_words(commands, board_command, ", ");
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
