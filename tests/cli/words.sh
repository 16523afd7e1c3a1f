#!/usr/bin/env bash
# The command line's long words of the real program (bash words.sh TIVOK
# MKBOARD), run without a terminal: a mistyped one is a usage error that
# runs nothing and logs nothing, wherever it stands; a list whose reader
# stops reading ends quietly with 0 under pipefail; and a write error
# other than a closed pipe still fails the list.
set -uf -o pipefail
. "$(dirname "$0")/lib.sh"

# A mistyped long option: in the full-screen run, beside a command, as the
# value-less form of a real one, and with --board; always 64 with its name.
typos=(
    "--lsit|--lsit"
    "--lsit /DEBUG|--lsit"
    "--list --lsit|--lsit"
    "--lsit --list|--lsit"
    "--board . --lsit|--lsit"
    "--delete 0:00000000 --jsno|--jsno"
    "--HELP|--HELP"
    "--Version|--Version"
    "--help=|--help="
    "--versionx|--versionx"
    "--|--"
)
for c in "${typos[@]}"; do
    IFS='|' read -r args name <<< "$c"
    # shellcheck disable=SC2086
    (cd "$work/board" && "$tivok" $args < /dev/null > "$work/out" 2> "$work/err")
    rc=$?
    [ $rc -eq 64 ] || fail "$args ended with $rc, not 64"
    [ "$(wc -l < "$work/err")" -eq 1 ] && grep -qF -- "$name" "$work/err" ||
        fail "$args: standard error does not name $name in one line"
    [ -s "$work/out" ] && fail "$args wrote to standard output"
    [ -e "$work/board/TIVOK.LOG" ] && fail "$args wrote a log line"
    [ "$(board_state)" = "$board_before" ] || fail "$args changed the board"
done

# A board big enough that the list's reader goes away in its middle.
text='A short message to user one, long enough to fill a line of the list.'
{
    printf '%s' "$text"
    head -c $((81 - ${#text})) /dev/zero
    printf '\0\0\1\0'
} > "$work/rec"
[ "$(wc -c < "$work/rec")" -eq 85 ] || fail "the record is $(wc -c < "$work/rec") bytes"
cp "$work/rec" "$work/board/DATA/SMW.DAT"
for _ in $(seq 15); do
    cat "$work/board/DATA/SMW.DAT" "$work/board/DATA/SMW.DAT" > "$work/double"
    mv "$work/double" "$work/board/DATA/SMW.DAT"
done

for format in "" --json --csv; do
    # shellcheck disable=SC2086
    first=$(cd "$work/board" && "$tivok" --list $format 2> "$work/err" | head -1)
    rc=$?
    [ $rc -eq 0 ] || fail "--list $format | head -1 ended with $rc under pipefail"
    [ -s "$work/err" ] && fail "--list $format | head -1 wrote to standard error"
    [ -n "$first" ] || fail "--list $format | head -1 printed nothing"
done
log=$(tr -d '\r' < "$work/board/TIVOK.LOG")
[[ "$log" == *"Reason: The reader of the list closed the pipe"* ]] ||
    fail "the log does not say the reader went away"
grep -qF "Code: 0" "$work/board/TIVOK.LOG" || fail "the log's code is not 0"

# Any other write error still fails the list.
if [ -w /dev/full ]; then
    (cd "$work/board" && "$tivok" --list > /dev/full 2> "$work/err")
    rc=$?
    [ $rc -eq 74 ] || fail "--list into /dev/full ended with $rc, not 74"
    grep -qF "cannot write the standard output" "$work/err" || fail "--list into /dev/full: no error line"
fi
echo "ok"
