#!/usr/bin/env bash
# Runs every benchmark program built in the folder given (default build-bench).
set -euo pipefail
dir=${1:-build-bench}
cd "$(dirname "$0")/.."
for b in "$dir"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
# Start-up time and peak memory of the real program (77: tmux missing).
bench/startup.sh "$dir" || [ $? -eq 77 ]
