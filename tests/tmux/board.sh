# --board DIR alone: the full-screen program on that board as if started
# there, from another directory. The board's own files are found, the log
# goes to TIVOK.LOG in DIR and nowhere else, and a switch after it still
# counts. A DIR without CONFIG.DAT is named in the error.
. "$(dirname "$0")/lib.bash"

mkdir -p "$work/elsewhere"
run_in="$work/elsewhere"
start 80 24 TERM=xterm-256color LANG=C.UTF-8 -- --board "$work/board" /DEBUG
wait_for "Message: 000 of 004"
pane_text | grep -qF "Your upload UTILS.ZIP has been validated. Thanks!" || fail "the board's first SSM"
tm send-keys -t t ']'
wait_for "Message: 001 of 004"
key_ends Q 0
[ -z "$(ls -A "$work/elsewhere")" ] || fail "the directory it was started in holds $(ls -A "$work/elsewhere")"
log=$(tr -d '\r' < "$work/board/TIVOK.LOG")
grep -qF "/DEBUG -- Turning DEBUG information ON." <<< "$log" || fail "no /DEBUG line in the board's log"
LC_ALL=C grep -q "Reason: Tivok v10.1 finished processing\." <<< "$log" ||
    fail "no shutdown entry in the board's log"

mkdir -p "$work/empty"
start 80 24 TERM=xterm-256color LANG=C.UTF-8 -- --board "$work/empty"
wait_for "CONFIG.DAT"
pane_text | grep -qF "found in $work/empty" || fail "the error does not name $work/empty"
key_ends x 2 "without CONFIG.DAT" 15
[ -f "$work/empty/TIVOK.LOG" ] || fail "no TIVOK.LOG in the board's directory"
echo "ok"
