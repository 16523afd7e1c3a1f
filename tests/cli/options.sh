#!/usr/bin/env bash
# --help and --version of the real program (bash options.sh TIVOK MKBOARD),
# run the way a script runs them: no terminal on standard input or output.
# They print to standard output and end with 0, in a board or in an empty
# folder, and leave both as they were: no TIVOK.LOG, no SMW.DAT; -h and -V
# are the same. Any other argument without a slash or two dashes is still
# skipped, so the run goes on to the terminal check and ends with 1. Last,
# the board maker's --help.
# No globbing: the arguments below hold ? and /?.
set -uf
. "$(dirname "$0")/lib.sh"
mkdir "$work/empty"

# run DIR VAR=value... -- ARGS...: the program in DIR, standard input from
# /dev/null and both outputs into files; sets rc.
run() {
    local dir=$1 envs=()
    shift
    while [ "$1" != -- ]; do envs+=("$1"); shift; done
    shift
    (cd "$dir" && env "${envs[@]}" "$tivok" "$@" < /dev/null > "$work/out" 2> "$work/err")
    rc=$?
}

untouched() {
    [ -z "$(ls -A "$work/empty")" ] || fail "$1: the empty folder now holds $(ls -A "$work/empty")"
    [ "$(board_state)" = "$board_before" ] || fail "$1: the board changed"
}

for dir in "$work/board" "$work/empty"; do
    for help in --help -h; do
        run "$dir" LANG=C.UTF-8 -- $help
        [ $rc -eq 0 ] || fail "$help in $dir ended with $rc"
        [ -s "$work/err" ] && fail "$help wrote to standard error"
        for want in "Usage: tivok" CONFIG.DAT /? /DEBUG /L --version "man tivok"; do
            grep -qF -- "$want" "$work/out" || fail "$help does not name $want"
        done
        for status in 0 1 2 3 4 5 64 65 66 67 74 255; do
            grep -qE "^  $status +[-a-zA-Z(]" "$work/out" || fail "$help does not give exit status $status"
        done
        untouched "$help"
    done
done

# The version in the terminal's encoding: the ß as UTF-8 in a UTF-8 locale,
# spelt out in any other. Before the switches, after them, with --help too:
# the first of the two decides.
version_cases=(
    "LANG=C.UTF-8|--version|tivok 10~beta1 (Tivok v10ß1)"
    "LC_ALL=C|--version|tivok 10~beta1 (Tivok v10beta1)"
    "LANG=C.UTF-8|/DEBUG /L --version|tivok 10~beta1 (Tivok v10ß1)"
    "LANG=C.UTF-8|/? --version --help|tivok 10~beta1 (Tivok v10ß1)"
    "LC_ALL=C|-V|tivok 10~beta1 (Tivok v10beta1)"
    "LANG=C.UTF-8|-V -h|tivok 10~beta1 (Tivok v10ß1)"
    # Wherever it stands, beside a command too, and never taken for an operand.
    "LANG=C.UTF-8|--list --version|tivok 10~beta1 (Tivok v10ß1)"
    "LANG=C.UTF-8|--send 2 -V|tivok 10~beta1 (Tivok v10ß1)"
)
for c in "${version_cases[@]}"; do
    IFS='|' read -r envs args want <<< "$c"
    # shellcheck disable=SC2086
    run "$work/board" $envs -- $args
    [ $rc -eq 0 ] || fail "$args ($envs) ended with $rc"
    [ "$(cat "$work/out")" = "$want" ] || fail "$args ($envs) printed $(cat "$work/out"), not $want"
    [ -s "$work/err" ] && fail "$args wrote to standard error"
    untouched "$args"
done
for args in "--help --version" "-h -V" "--send ALL -h"; do
    # shellcheck disable=SC2086
    run "$work/board" LANG=C.UTF-8 -- $args
    grep -q "^Usage: tivok" "$work/out" || fail "$args did not show the help"
    untouched "$args"
done

# Written exactly, or they are arguments like any other: one without two
# dashes is skipped, and the run without a terminal ends with 1 before it
# touches a file (a mistyped long option is a usage error: words.sh).
for arg in -? ? -x -H -v -help /--help; do
    run "$work/board" LANG=C.UTF-8 -- "$arg"
    [ $rc -eq 1 ] || fail "$arg ended with $rc, not 1"
    grep -q "needs a terminal" "$work/err" || fail "$arg: no terminal notice"
    [ -s "$work/out" ] && fail "$arg wrote to standard output"
    untouched "$arg"
done

# Standard output that cannot be written is a failure, not a silent 0.
if [ -w /dev/full ]; then
    (cd "$work/empty" && "$tivok" --help < /dev/null > /dev/full 2> /dev/null)
    rc=$?
    [ $rc -eq 74 ] || fail "--help into /dev/full ended with $rc, not 74"
fi

# The board maker's usage, and no folder named after an option.
for arg in --help -h; do
    (cd "$work/empty" && "$mkboard" "$arg" < /dev/null > "$work/out" 2> "$work/err")
    rc=$?
    [ $rc -eq 0 ] || fail "mkboard $arg ended with $rc"
    grep -q "^Usage: mkboard DIR" "$work/out" || fail "mkboard $arg printed no usage"
    untouched "mkboard $arg"
done
(cd "$work/empty" && "$mkboard" -x < /dev/null > "$work/out" 2> "$work/err")
rc=$?
[ $rc -eq 2 ] || fail "mkboard -x ended with $rc, not 2"
grep -q "^Usage: mkboard DIR" "$work/err" || fail "mkboard -x gave no usage on standard error"
untouched "mkboard -x"
echo "ok"
