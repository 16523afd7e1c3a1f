// The command line's words beside the DOS switches, one row each: what
// main runs before the console is set up and a script's run: the board,
// the log, the pack a killed run left, the command's body and the end.
// The reading of the words is words.cpp's, --help's text help.cpp's.
#include "commands.h"

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "board.h"
#include "command_table.h"
#include "delete.h"
#include "delivery.h"
#include "groups.h"
#include "help.h"
#include "ldbt.h"
#include "list.h"
#include "listing.h"
#include "misc.h"
#include "platform/platform.h"
#include "request.h"
#include "run.h"
#include "script.h"
#include "send.h"
#include "switches.h"
#include "users.h"
#include "words.h"

namespace {

// --help's row runs this: the text is read from the table it stands in.
Outcome show_help(const Request &);

// ------------------------------------------------------------ operands

bool take_none(Request *, char **, int) {
    return true;
}

// A TO as --send and --users read it: a group of selectors, ALL, or one
// user, which the body looks up.
bool take_to(const char *word, const char *to, Request *r) {
    std::string bad;
    GroupWords kind = parse_group(to, &r->group, &bad);
    if (kind == GroupWords::kBadWord) {
        if (bad.empty()) return usage("%s: %s holds an empty selector", word, to);
        return usage("%s: %s is no selector (%s)", word, bad.c_str(), selector_forms().c_str());
    }
    r->to_group = kind == GroupWords::kGroup;
    return true;
}

// TEXT may be left out of a dry run, which sends nothing; one that is
// given is checked as a send would check it.
bool take_send(Request *r, char **operands, int count) {
    r->operands = {operands[0]};
    if (count < 2 && !r->dry_run) return usage("--send needs TO and TEXT");
    if (!*operands[0]) return usage("--send: TO cannot be empty (a user number or name, or ALL)");
    if (!take_to("--send", operands[0], r)) return false;
    std::string why;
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
    return take_to("--users", operands[0], r);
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
     .run = show_help,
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

Outcome show_help(const Request &) {
    return print_help(kCommands);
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
    const CommandRows rows{kCommands, script_options()};
    std::vector<Word> words = words_of(rows, argc, argv);
    for (const Word &w : words)
        if (w.kind == WordKind::kUnknown) return unknown_option(w.arg, words), kScriptUsage;
    for (const Word &w : words)
        if (w.kind == WordKind::kPlain) return w.command->run(Request{}).status;
    bool script = false, ended = false;
    for (const Word &w : words) {
        script = script || w.kind == WordKind::kCommand ||
                 (w.kind == WordKind::kOption &&
                  std::strcmp(script_options()[static_cast<size_t>(w.option)].word, "--board"));
        ended = ended || w.kind == WordKind::kEnd;
    }
    if (script) {
        Request r;
        if (!parse(rows, words, &r)) return kScriptUsage;
        return script_run(r);
    }
    if (ended) {
        usage("-- goes after a command: the words after it are the command's operands (see "
              "tivok --help)");
        return kScriptUsage;
    }
    if (switches) *switches = argc;
    return full_screen(words, argv, switches);
}
