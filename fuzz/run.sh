#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each
# for SECONDS (default 120) from the small corpus kept in fuzz/corpus/.
# Usage: fuzz/run.sh [SECONDS] [BUILD_DIR] [TARGET...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
seconds=${1:-120}
build=${2:-/tmp/tivok-fuzz-build}
shift 2 2>/dev/null || shift $#
targets=${*:-fuzz_print fuzz_input fuzz_usernumber fuzz_config fuzz_records}

CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DTIVOK_FUZZ=ON -DTIVOK_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $targets

status=0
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
