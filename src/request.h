// What a script's command is asked and what it comes to: the Request that
// the command line is read into, the Outcome that every command's body
// returns, and the exit statuses. The command table and each body share
// these, and nothing else of each other.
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
constexpr int kScriptBadConfig = 3;
constexpr int kScriptNoBoardFile = 5;
constexpr int kScriptUsage = 64;
constexpr int kScriptRecordChanged = 65;
constexpr int kScriptNotMarked = 66;
constexpr int kScriptNoSuchUser = 67;
constexpr int kScriptNoCopy = 73;
constexpr int kScriptOutputFailed = 74;

// The formats a listing is written in (listing.h has a writer for each).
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
