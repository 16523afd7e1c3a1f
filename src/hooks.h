// What the file layer tells, and asks of, whoever runs it: the progress of
// its long passes, the waits for a node that holds a file, and the sysop's
// answers that the user choice and the searches need. The file layer draws
// nothing itself and reads no key; a full-screen run installs the screen's
// hooks, and until one does they are silent.
#pragma once

#include <cstdint>

#include "tivok.h"

// The sysop's answer to a question of the file layer: Y, Q, or any other
// key.
enum class Answer { kYes, kNo, kQuit };

struct FileHooks {
    // The pack has come to SSM `at` (from 0) of the last index `last`; the
    // call for 0 begins the pass.
    void (*packing)(int64_t at, int64_t last);
    // The send to all has come to user `at` of the last user `last`; the
    // call for 0, before the first user, begins the pass.
    void (*sending)(int32_t at, int32_t last);
    // Another program holds `path` (named as it is on disk) and a wait
    // for it begins; at each wake-up of the wait, given_up looks up to
    // `ms` for the sysop's answer and says whether the sysop gave up; then
    // the wait ends.
    void (*wait_begins)(const char *path);
    bool (*given_up)(unsigned ms);
    void (*wait_ends)();
    // Whether the user named `name` is the one the sysop meant, asked of
    // each user a name search finds.
    Answer (*ask_user_meant)(const char *name);
    // Whether the search's match just shown is the SSM the sysop wants.
    Answer (*ask_match_wanted)();
    // A search's match shown where the browser shows its SSM: its index,
    // the last index, the record and its recipient's name.
    void (*show_match)(int32_t index, int32_t last, const ShortMsgRec &rec, const char *name);
    // A search's error: logged, shown until a key, and -1 (ReturnError).
    int16_t (*report_error)(const char *message);
};

// The hooks in force.
extern FileHooks file_hooks;
// The silent ones: nothing drawn, no wait outlasts its first try, every
// question is answered as Q is, and an error is only logged.
FileHooks silent_hooks();
