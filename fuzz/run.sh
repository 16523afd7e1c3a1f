#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# for SECONDS (default 120) from the small corpus kept in fuzz/corpus/.
# Usage: fuzz/run.sh [SECONDS] [BUILD_DIR] [TARGET...]
#        fuzz/run.sh replay [BUILD_DIR] [TARGET...]
# replay runs each target once over every file of its corpus and nothing
# else, a check of a few seconds for CI rather than a fuzzing run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
seconds=${1:-120}
build=${2:-/tmp/tivok-fuzz-build}
shift 2 2>/dev/null || shift $#
targets=${*:-fuzz_print fuzz_input fuzz_usernumber fuzz_config fuzz_records fuzz_journal}

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DTIVOK_FUZZ=ON -DTIVOK_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $targets > "$build/build.log" 2>&1 || {
    cat "$build/build.log"
    exit 1
}

status=0
if [ "$seconds" = replay ]; then
    for t in $targets; do
        # Given files rather than a folder, libFuzzer runs just those.
        if "$build/fuzz/$t" "$here/corpus/$t"/* > "$build/$t.log" 2>&1; then
            echo "== $t: $(ls "$here/corpus/$t" | wc -l) corpus files replayed"
        else
            status=1
            echo "!! $t failed on its corpus:"
            cat "$build/$t.log"
        fi
    done
    exit $status
fi
for t in $targets; do
    work="$build/corpus/$t"
    mkdir -p "$work" "$build/crashes"
    echo "== $t for ${seconds}s"
    # New inputs go to the work corpus; the repo's corpus is only read.
    if ! "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
        -artifact_prefix="$build/crashes/$t-" "$work" "$here/corpus/$t" 2>"$build/$t.log"; then
        status=1
        echo "!! $t found a fault; see $build/$t.log and $build/crashes/"
    fi
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)' \
        "$build/$t.log" || true
    grep -E 'cov: ' "$build/$t.log" | tail -1 || true
done
exit $status
