# Shared by the tmux scripts (bash SCRIPT TIVOK MKBOARD): a private tmux
# server, a sample board, the program started in a pane, and ways to wait
# for and read what the pane shows. Exit 77 tells ctest tmux is missing.
set -u
tivok=$1
mkboard=$2
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }
work=$(mktemp -d)
sock="$work/tmux.sock"
tm() { LANG=C.UTF-8 tmux -S "$sock" -f /dev/null "$@"; }
cleanup() { tm kill-server 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

pane_text() { tm capture-pane -p -t t 2>/dev/null; }
# One row of the pane (1-based).
pane_row() { pane_text | sed -n "$1p"; }
# row_has ROW TEXT WHAT: the row shows TEXT, or the test fails with WHAT
# and the row; row_like the same for a grep pattern.
row_has() { pane_row "$1" | grep -qF -- "$2" || fail "$3: $(pane_row "$1")"; }
row_like() { pane_row "$1" | grep -q -- "$2" || fail "$3: $(pane_row "$1")"; }

fail() {
    echo "FAIL: $*"
    echo "--- pane:"
    pane_text
    [ -f "$work/board/TIVOK.LOG" ] && { echo "--- log:"; tr -d '\r' < "$work/board/TIVOK.LOG"; }
    exit 1
}

# start COLS ROWS [VAR=value ...] [-- ARGS...]: a fresh board and session,
# the program run in the board (or in $run_in, when set) with exactly that
# environment. When it ends, its status and the terminal's modes are saved
# and PROMPT> is printed where a shell prompt would follow.
start() {
    local cols=$1 rows=$2
    shift 2
    local envs=() args=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do envs+=("$1"); shift; done
    [ $# -gt 0 ] && shift && args=("$@")
    tm kill-session -t t 2>/dev/null
    rm -rf "$work/board" "$work/status" "$work/stty" "$work/pid"
    "$mkboard" --small "$work/board" >/dev/null || fail "mkboard"
    {
        echo "cd '${run_in:-$work/board}' || exit 1"
        printf "sh -c 'echo \$\$ > \"%s/pid\"; exec env -i \"\$@\"' run PATH='%s' HOME='%s'" \
            "$work" "$PATH" "$HOME"
        printf " '%s'" "${envs[@]}" "$tivok" "${args[@]}"
        echo
        echo "echo \$? > '$work/status'"
        echo "stty -a > '$work/stty' 2>&1"
        echo "printf 'PROMPT>'"
        echo "exec sleep 600"
    } > "$work/run.sh"
    tm new-session -d -s t -x "$cols" -y "$rows" "sh '$work/run.sh'" || fail "tmux new-session"
    for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.05; done
    pid=$(cat "$work/pid")
}

# wait_for TEXT [SECONDS]: until the pane shows TEXT.
wait_for() {
    local deadline=$((SECONDS + ${2:-10}))
    while [ $SECONDS -le $deadline ]; do
        pane_text | grep -qF -- "$1" && return 0
        sleep 0.1
    done
    fail "the pane never showed '$1'"
}

# wait_gone TEXT [SECONDS]: until the pane no longer shows TEXT.
wait_gone() {
    local deadline=$((SECONDS + ${2:-10}))
    while [ $SECONDS -le $deadline ]; do
        pane_text | grep -qF -- "$1" || return 0
        sleep 0.1
    done
    fail "the pane still shows '$1'"
}

# The program's exit status once PROMPT> is there.
exit_status() {
    wait_for "PROMPT>" "${1:-10}"
    cat "$work/status"
}

# key_ends KEY STATUS [WHAT [SECONDS]]: KEY typed ends the program with
# STATUS, or the test fails with WHAT and the status it ended with.
key_ends() {
    local got
    tm send-keys -t t "$1"
    got=$(exit_status "${4:-10}")
    [ "$got" = "$2" ] || fail "${3:-after $1}: exit status $got, wanted $2"
}

# col_of ROW TEXT: the 1-based column where TEXT starts on the row.
col_of() {
    local LC_ALL=C.UTF-8 line
    line=$(pane_row "$1")
    local before=${line%%"$2"*}
    [ "$before" = "$line" ] && { echo 0; return; }
    echo $((${#before} + 1))
}

# attr_at ROW COL: the attributes tmux keeps for a cell, as
# "fg=F bg=B bold=0|1 blink=0|1 rev=0|1" with F and B as SGR codes (33,
# 93, 38;5;227 ...) or - for the terminal's default.
attr_at() {
    local LC_ALL=C.UTF-8 line
    line=$(tm capture-pane -p -e -t t -S $(($1 - 1)) -E $(($1 - 1)))
    local i=0 col=0 n=${#line} fg=- bg=- bold=0 blink=0 rev=0 params j
    local -a ps
    while [ $i -lt $n ]; do
        if [ "${line:i:1}" = $'\e' ]; then
            params=${line:i+2}
            params=${params%%m*}
            i=$((i + 3 + ${#params}))
            IFS=';' read -ra ps <<< "$params"
            [ ${#ps[@]} -eq 0 ] && ps=(0)
            for ((j = 0; j < ${#ps[@]}; j++)); do
                case ${ps[j]} in
                0 | '') fg=- bg=- bold=0 blink=0 rev=0 ;;
                1) bold=1 ;;
                5) blink=1 ;;
                7) rev=1 ;;
                22) bold=0 ;;
                25) blink=0 ;;
                27) rev=0 ;;
                3[0-7] | 9[0-7]) fg=${ps[j]} ;;
                39) fg=- ;;
                4[0-7] | 10[0-7]) bg=${ps[j]} ;;
                49) bg=- ;;
                38 | 48)
                    local v
                    if [ "${ps[j + 1]}" = 5 ]; then v="${ps[j]};5;${ps[j + 2]}"; j=$((j + 2))
                    else v="${ps[j]};2;${ps[j + 2]};${ps[j + 3]};${ps[j + 4]}"; j=$((j + 4)); fi
                    if [ "${v%%;*}" = 38 ]; then fg=$v; else bg=$v; fi
                    ;;
                esac
            done
            continue
        fi
        col=$((col + 1))
        if [ $col -eq "$2" ]; then
            echo "fg=$fg bg=$bg bold=$bold blink=$blink rev=$rev"
            return
        fi
        i=$((i + 1))
    done
    echo "fg=- bg=- bold=0 blink=0 rev=0"
}

# expect_attr ROW COL WANT...: every word of WANT is in the cell's attributes.
expect_attr() {
    local row=$1 col=$2 got w
    shift 2
    got=$(attr_at "$row" "$col")
    for w in "$@"; do
        case " $got " in
        *" $w "*) ;;
        *) fail "row $row col $col: wanted $w, got $got" ;;
        esac
    done
}

# The title line as the main screen shows it; where it starts.
title_col() { col_of 5 "Tivok v10"; }

log_text() { tr -d '\r' < "$work/board/TIVOK.LOG"; }

# Reads `stty -a`: true when line editing, echo and signals are on.
sane_modes() {
    local modes
    modes=" $(tr '\n' ' ') "
    local m
    for m in icanon echo isig icrnl opost; do
        case $modes in *" $m "*) ;; *) return 1 ;; esac
    done
}
