#!/usr/bin/env bash
# Start-up figures of the real program on sample boards (bench/startup.sh
# [BUILD_DIR], default build-bench, else build): the time from the start to
# the main screen beside the least start-up, a small C program doing the
# same work to the same screen (bench/least_start.c), both on a terminal
# of their own (bench/start_timer.c); in a tmux terminal the time from Q to
# the end, with the closing banner's and the closing pause's fixed waits
# left out, and the peak memory of a run; and the system calls of a
# browser key. RUNS=n sets the number of runs per figure (default 10; the
# start is timed three times as often).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-bench}
[ -x "$dir/tivok" ] || dir=build
tivok=$(cd "$dir" && pwd)/tivok
mkboard=$(cd "$dir" && pwd)/mkboard
runs=${RUNS:-10}
for tool in tmux strace perl; do
    command -v $tool > /dev/null || { echo "startup.sh needs $tool"; exit 77; }
done
[ -x "$tivok" ] && [ -x "$mkboard" ] || { echo "no tivok and mkboard in $dir"; exit 1; }

work=$(mktemp -d)
# A server of its own for every run, for a new session on a server still
# going down fails now and then; the sockets lie in $work, which goes at
# the end.
n=0
sock="$work/tmux-$n"
tm() { tmux -S "$sock" -f /dev/null "$@"; }
trap 'tm kill-server 2> /dev/null; rm -rf "$work"' EXIT

# The boards: the sample board, and one whose SMW.DAT holds the most SSMs
# a board may have (32,768) beside a USER.LST of 1,000 users.
"$mkboard" --small "$work/small" > /dev/null
"$mkboard" --small "$work/large" > /dev/null
(
    cd "$work/large/DATA"
    for _ in $(seq 13); do cat SMW.DAT SMW.DAT > x && mv x SMW.DAT; done
    truncate -s $((32768 * 85)) SMW.DAT
    for _ in $(seq 7); do cat USER.LST USER.LST > x && mv x USER.LST; done
    truncate -s $((1001 * 1024)) USER.LST
)

# run BOARD PANE_COMMAND: the command in a fresh 80x25 pane in the board's
# folder; returns once it has written $work/done.
run() {
    rm -f "$work/done"
    tm kill-server 2> /dev/null || true
    n=$((n + 1))
    sock="$work/tmux-$n"
    tm new-session -d -x 80 -y 25 -e LANG=C.UTF-8 -e TERM=xterm-256color -c "$1" \
        "$2; echo \$? > '$work/done'; sleep 60"
}

wait_done() {
    for _ in $(seq 600); do [ -s "$work/done" ] && return 0; sleep 0.02; done
    echo "the run did not end"; tm capture-pane -p; exit 1
}

# Q to the end, traced: only the system calls that mark the moments are
# stopped, for the tracer slows every call it stops, so the figure is an
# upper bound. The wait for a key ends when the Q comes; the timed waits
# are the banner's steps and the closing pause; exit_group is the end.
traced_run() {
    local board=$1
    run "$board" "strace -ttt -T --seccomp-bpf -e trace=poll,ppoll,exit_group \
-o '$work/trace' '$tivok'"
    for _ in $(seq 500); do
        grep -q 'fd=0, events=POLLIN.*, -1' "$work/trace" 2> /dev/null && break
        sleep 0.02
    done
    tm send-keys q
    wait_done
    [ "$(cat "$work/done")" = 0 ] || { echo "the traced run ended with $(cat "$work/done")"; exit 1; }
    # Prints: ms from Q to the end without the waits, ms of the waits.
    awk '
        function ts(line) { return substr(line, 1, index(line, " ") - 1) + 0 }
        function took(line) { s = line; sub(/.*</, "", s); sub(/>.*/, "", s); return s + 0 }
        /poll\(\[\{fd=0, events=POLLIN\}/ && / -1\)/ && !q { q = ts($0) + took($0) }
        q && /poll\(\[\{fd=0, events=0\}/ { waited += took($0) }
        /exit_group\(/ { end = ts($0) }
        END {
            if (!q || !end) { print "incomplete trace"; exit 1 }
            printf "%.2f %.2f\n", (end - q - waited) * 1000, waited * 1000
        }' "$work/trace"
}

# Without a tracer, whose stops slow the loading of the program several
# times over: the pane's output stamped as tmux passes it on, the main
# screen being the last output before the terminal falls quiet. Prints the
# ms from just before the exec to the main screen, and the peak memory in
# KiB of the same run.
cat > "$work/stamp.pl" << 'EOF_PERL'
use Time::HiRes qw(time);
$| = 1;
while (sysread(STDIN, my $chunk, 65536)) { printf "%.6f %d\n", time, length $chunk; }
EOF_PERL
plain_run() {
    local board=$1 prog=${2:-$tivok} capture=${3:-}
    local timer=""
    [ -x /usr/bin/time ] && timer="/usr/bin/time -o '$work/mem' -f %M"
    rm -f "$work/chunks" "$work/t0" "$work/mem"
    run "$board" "sleep 0.3; date +%s%N > '$work/t0'; $timer '$prog'"
    tm pipe-pane -o "perl '$work/stamp.pl' > '$work/chunks'"
    local pid="" hwm=0 settled=""
    for _ in $(seq 250); do
        sleep 0.02
        [ -s "$work/t0" ] && [ -s "$work/chunks" ] || continue
        [ -z "$timer" ] && [ -z "$pid" ] && pid=$(pgrep -x "$(basename "$prog")" -P "$(tm display -p '#{pane_pid}')" || true)
        last=$(tail -n 1 "$work/chunks" | cut -d' ' -f1)
        now=$(date +%s.%N)
        if awk -v a="$last" -v b="$now" 'BEGIN {exit !(b - a > 0.3)}' &&
            tm capture-pane -p | grep -q 'Message: 000 of'; then
            settled=$last
            break
        fi
    done
    [ -n "$settled" ] || { echo "the main screen did not settle"; exit 1; }
    [ -n "$capture" ] && tm capture-pane -e -p > "$capture"
    # Without /usr/bin/time: the high-water mark, which only grows, read
    # once the screen is up and once more in the closing pause.
    [ -n "$pid" ] && hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")
    tm send-keys q
    if [ -n "$pid" ]; then
        sleep 1.5
        v=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2> /dev/null || true)
        [ -n "$v" ] && hwm=$v
        echo "$hwm" > "$work/mem"
    fi
    wait_done
    [ "$(cat "$work/done")" = 0 ] || { echo "the plain run ended with $(cat "$work/done")"; exit 1; }
    awk -v t0="$(cat "$work/t0")" -v t="$settled" 'BEGIN {printf "%.2f ", (t - t0 / 1e9) * 1000}'
    tail -n 1 "$work/mem"
}

# The least start-up (bench/least_start.c): a C program that does the
# work Tivok's start-up does before its first screen (the terminal's
# colours from terminfo and the locale's characters, the log opened,
# CONFIG.DAT read, the check that every SSM pending has its user's waiting
# bit: SMW.DAT and USER.LST read whole under their locks and the instance
# file looked for, then SMW.DAT's length and first SSM and its recipient's
# name read under their locks) and writes the main screen in one write: the
# frame as the terminal showed Tivok's (saved from a run of it) with the
# counter, the message and the name filled in from the files. Its start to
# that screen is the yardstick.
# Both start-ups are timed by bench/start_timer.c on a pseudo-terminal of
# their own, in turns, so that both meet the same load of the machine: from
# the fork to the last byte of the first screen, with no shell, tmux or
# timer started in between to add their own time. tmux shows the screens,
# which must be the same.
least=""
if command -v cc > /dev/null && cc -O2 -o "$work/least_start" bench/least_start.c -ltinfo 2> /dev/null &&
    cc -O2 -o "$work/start_timer" bench/start_timer.c -lutil 2> /dev/null; then
    least="$work/least_start"
fi
# The screen as text, without its colours.
plain() { sed 's/\x1b\[[0-9;]*m//g' "$1"; }

# median, min and max of a column of numbers
stats() { sort -n | awk '{v[NR] = $1} END {printf "median %8.2f   min %8.2f   max %8.2f", v[int((NR + 1) / 2)], v[1], v[NR]}'; }

for board in small large; do
    : > "$work/quit"; : > "$work/untraced"; : > "$work/peak"; : > "$work/waits"
    if [ -n "$least" ]; then
        plain_run "$work/$board" "$tivok" "$work/screen.$board" > /dev/null
        # The frame as the terminal shows it, its lines joined by CR LF,
        # with the rows of the message and the name left blank.
        sed '9s/.*//; 13s/.*//; s/$/\r/' "$work/screen.$board" | head -c -2 > "$work/$board/frame"
        plain_run "$work/$board" "$least" "$work/least_screen.$board" > /dev/null
        cmp -s <(plain "$work/screen.$board") <(plain "$work/least_screen.$board") ||
            echo "the least start-up's screen is not Tivok's: the ratio is void"
    fi
    for _ in $(seq "$runs"); do
        traced_run "$work/$board" > "$work/figures"
        read -r quit waited < "$work/figures"
        echo "$quit" >> "$work/quit"
        echo "$waited" >> "$work/waits"
        plain_run "$work/$board" > "$work/figures"
        read -r _ peak < "$work/figures"
        echo "$peak" >> "$work/peak"
    done
    if [ -n "$least" ]; then
        (cd "$work/$board" && "$work/start_timer" $((3 * runs)) "$tivok" "$least") > "$work/pairs"
        cut -d' ' -f1 "$work/pairs" > "$work/untraced"
        cut -d' ' -f2 "$work/pairs" > "$work/least_times"
        awk '{printf "%.4f\n", $1 / $2}' "$work/pairs" > "$work/ratios"
    fi
    case $board in
    small) echo "== sample board (5 SSMs, 12 users), $runs runs each, $((3 * runs)) of the start" ;;
    large) echo "== large board (32,768 SSMs, 1,000 users), $runs runs each, $((3 * runs)) of the start" ;;
    esac
    [ -s "$work/untraced" ] && echo "start to main screen, ms:                   $(stats < "$work/untraced")"
    echo "Q to the end, fixed waits left out, ms:     $(stats < "$work/quit")   (traced)"
    echo "  the fixed waits (1,800 ms by design), ms: $(stats < "$work/waits")"
    echo "peak memory (max RSS), KiB:                 $(stats < "$work/peak")"
    if [ -n "$least" ]; then
        echo "least start-up (a C program, same work), ms: $(stats < "$work/least_times")"
        # Each run over the least start-up's next to it, the median of
        # those: a pair meets the same load, which drifts between pairs.
        echo "start-up over the least start-up, by pairs: $(stats < "$work/ratios" | sed 's/ \+/ /g')"
        stats < "$work/ratios" | awk '{r = $2; printf "ratio of the start-up to the least start-up, paired: %.2fx (target 1.25x)%s\n", r, (r > 1.25 ? " MISSED" : "")}'
    fi
done

# The system calls of a browser key: a run on the sample board with 20
# presses of ] (one every 50 ms, so that each is read alone) against one
# with none, both counted by strace -c; the difference over 20, by call.
count_calls() {
    local presses=$1
    run "$work/small" "strace -c -o '$work/calls.$presses' '$tivok'"
    for _ in $(seq 250); do
        tm capture-pane -p | grep -q 'Message: 000 of' && break
        sleep 0.02
    done
    for _ in $(seq "$presses"); do
        tm send-keys ']'
        sleep 0.05
    done
    tm send-keys q
    wait_done
}
count_calls 0
count_calls 20
awk '
    $NF == "total" || !($4 ~ /^[0-9]+$/) { next }
    FILENAME ~ /calls\.0$/ { before[$NF] = $4; next }
    { after[$NF] = $4 }
    END {
        for (c in after) {
            d = (after[c] - before[c]) / 20
            if (d > 0) { all += d; each = each sprintf(" %s %g", c, d) }
        }
        printf "system calls of a browser key (], sample board): %g:%s\n", all, each
    }' "$work/calls.0" "$work/calls.20"
