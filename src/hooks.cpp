// The file layer's hooks in force, and the silent ones a run starts with.
#include "hooks.h"

#include "ldbt.h"

FileHooks silent_hooks() {
    return {
        [](int64_t, int64_t) {},
        [](int32_t, int32_t) {},
        [](const char *) {},
        [](unsigned) { return true; }, // no one to wait for
        [] {},
        [](const char *) { return Answer::kQuit; }, // no one to answer
        [] { return Answer::kQuit; },
        [](int32_t, int32_t, const ShortMsgRec &, const char *) {},
        [](const char *message) {
            Log("%s", message);
            return static_cast<int16_t>(-1);
        },
    };
}

FileHooks file_hooks = silent_hooks();
