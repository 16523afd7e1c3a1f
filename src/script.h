// The program driver's non-interactive commands: --list, --send, --delete,
// --delete-to and --purge-free, for scripts and cron. They touch no
// terminal and draw nothing; they work on the board through the same
// routines, locks, journal and log as the full-screen commands.
#pragma once

#include <string>
#include <vector>

#include "groups.h"

struct ScriptCommand;

// Exit statuses, beside the full-screen run's 2, 3 and 5; 64 on are the
// usual meanings of sysexits.h where one fits.
constexpr int kScriptDone = 0;
constexpr int kScriptStopped = 1;
constexpr int kScriptNoConfig = 2;
constexpr int kScriptUsage = 64;
constexpr int kScriptOutputFailed = 74;

enum ListFormat { kListLines, kListJson, kListCsv };

// What the command line asks of a script's run.
struct Request {
    const ScriptCommand *command = nullptr;
    std::vector<std::string> operands; // as given: TO, the IDs, or USER first
    std::string text;                  // --send's text, in code page 437
    std::string board;
    bool has_board = false;
    long wait_ms = 30000;
    int state = -1; // -1: every state
    ListFormat format = kListLines;
    bool follow = false;   // --list --follow
    bool dry_run = false;  // --send --dry-run
    bool to_group = false; // --send's TO is a group of selectors
    UserGroup group;       // with to_group
    bool utf8 = false;     // the locale is UTF-8; otherwise ASCII is written
    bool debug = false, no_log = false;
};

// How a run ends: the status and the reason for the log's shutdown entry.
struct Outcome {
    int status;
    std::string reason;
};

// The commands' own work, once the board is open to them.
Outcome script_list(const Request &r);
Outcome script_send(const Request &r);
Outcome script_delete(const Request &r);
Outcome script_delete_to(const Request &r);
Outcome script_purge_free(const Request &r);

// The checks of the operands made with the arguments: --send's text in
// code page 437 (false with the reason), and --delete's ID as --list
// printed it.
bool script_text(const std::string &text, std::string *cp437, std::string *why);
bool script_id(const std::string &id);
// The state a --state value names, or -1.
int script_state(const std::string &name);
// The states' names, for the usage error: "waiting, ... or remote".
std::string script_state_words();

// The whole run of a parsed request: the board, the log, the command and
// the shutdown entry; the exit status.
int script_run(const Request &r);
