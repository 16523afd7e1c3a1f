// What every fuzz target needs: a scratch directory as the current one, a
// data directory in it, the log off, and the console blank.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ldbt.h"
#include "platform/memcon.h"
#include "run.h"
#include "tivok.h"

inline void fuzz_scratch_dir() {
    char tmpl[] = "/tmp/tivok-fuzz-XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) std::abort();
    mkdir("DATA", 0755);
    run_reset();
    std::snprintf(syscfg.datadir, sizeof syscfg.datadir, "%s", "DATA/");
    OkLogEntry = 0;
    dos_share_retry_ms = 0;
}

inline void fuzz_write(const char *path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path, "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}
