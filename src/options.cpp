// The options of a script's commands, one row each, and how each keeps
// its value in the Request: which command an option goes with is the
// reading of the words' to check (words.cpp).
#include <cerrno>
#include <cstdlib>
#include <span>

#include "command_table.h"
#include "listing.h"
#include "request.h"
#include "words.h"

namespace {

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

} // namespace

std::span<const ScriptOption> script_options() {
    return kOptions;
}
