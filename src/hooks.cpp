// The file layer's hooks in force, and the silent ones a run starts with.
#include "hooks.h"

#include "ldbt.h"

FileHooks silent_hooks() {
    return {
        .packing = [](int64_t, int64_t) {},
        .sending = [](int32_t, int32_t) {},
        .wait_begins = [](const char *) {},
        .given_up = [](unsigned) { return true; }, // no one to wait for
        .wait_ends = [] {},
        .ask_user_meant = [](const char *) { return Answer::kQuit; }, // no one to answer
        .ask_match_wanted = [] { return Answer::kQuit; },
        .show_match = [](int32_t, int32_t, const ShortMsgRec &, const char *) {},
        .report_error =
            [](const char *message) {
                Log("%s", message);
                return static_cast<int16_t>(-1);
            },
    };
}

FileHooks file_hooks = silent_hooks();
