# A 60x20 terminal: while the screen does not fit, keys wait unread (a ]
# does not page, a D asks nothing that could be answered unseen); once it
# fits they are taken in order and the question works. Q, Escape and
# Ctrl-C end the run as Q does, the keys held before them undone; a signal
# still ends the run while it is small, and at the end the prompt starts
# on a clean row where the notice to enlarge the terminal stood.
. "$(dirname "$0")/lib.bash"

start 60 20 TERM=xterm-256color LANG=C.UTF-8
wait_for "enlarge"
tm send-keys -t t ']'
sleep 0.5
row_has 7 "Message: 000 of 004" "a key was taken while the screen did not fit"
tm send-keys -t t D
sleep 0.3
tm resize-window -t t -x 80 -y 25
wait_for "Message: 001 of 004"
wait_for "Are you certain you want to delete this SSM?"
tm send-keys -t t y
wait_for "Message: 000 of 003"
[ "$(stat -c %s "$work/board/DATA/SMW.DAT")" = $((4 * 85)) ] || fail "the SSM was not deleted"

tm send-keys -t t Q
tm resize-window -t t -x 60 -y 20
wait_for "finished run"
[ "$(exit_status)" = 0 ] || fail "exit status after Q"
pane_text | grep -qF "enlarge" && fail "the notice stays beside the prompt: $(pane_text | grep -F PROMPT)"
pane_text | grep -q "^PROMPT>$" || fail "the prompt is not on a row of its own"

for key in Q Escape C-c q; do
    start 60 20 TERM=xterm-256color LANG=C.UTF-8
    wait_for "enlarge"
    tm send-keys -t t D
    tm send-keys -t t Y
    sleep 0.3
    pane_text | grep -qF "PROMPT>" && fail "D and Y ended the run"
    key_ends "$key" 0 "$key on a small terminal"
    [ "$(stat -c %s "$work/board/DATA/SMW.DAT")" = $((5 * 85)) ] || fail "$key: D and Y deleted an SSM"
    log_text | LC_ALL=C grep -aq "Reason: .* finished processing\.$" || fail "$key: not the end of Q: $(log_text | grep -a Reason)"
    log_text | grep -aqx " *Code: 0" || fail "$key: the log's code"
    pane_text | grep -qF "enlarge" && fail "$key: the notice stays beside the prompt"
    pane_text | grep -q "^PROMPT>$" || fail "$key: the prompt is not on a row of its own"
    sane_modes < "$work/stty" || fail "$key: terminal modes: $(cat "$work/stty")"
done

start 60 20 TERM=xterm-256color LANG=C.UTF-8
wait_for "enlarge"
tm send-keys -t t D
sleep 0.2
kill -s TERM "$pid"
[ "$(exit_status 5)" = 1 ] || fail "SIGTERM on a small terminal: status $(cat "$work/status")"
log_text | grep -q "Reason: .*SIGTERM" || fail "SIGTERM: reason in the log"
pane_text | grep -qF "enlarge" && fail "the notice stays after SIGTERM"
tm capture-pane -p -J -t t | grep -qxF "tivok: Stopped from outside by the signal SIGTERM. (status 1)" ||
    fail "no line for standard error"
sane_modes < "$work/stty" || fail "terminal modes after SIGTERM: $(cat "$work/stty")"
echo "ok"
