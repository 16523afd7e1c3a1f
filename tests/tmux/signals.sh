# SIGTERM, SIGHUP and SIGINT from outside end the run in order: the closing
# screen saying that the run ended with an error, status 1, the reason in
# the log and on standard error, the terminal's modes as they were. A stop from outside hands the terminal back until it continues.
. "$(dirname "$0")/lib.bash"

for sig in TERM HUP INT; do
    start 80 25 TERM=xterm-256color LANG=C.UTF-8
    wait_for "Short Message Utility"
    kill -s "$sig" "$pid"
    [ "$(exit_status 5)" = 1 ] || fail "SIG$sig: exit status $(cat "$work/status")"
    row_has 10 "finished run" "SIG$sig: closing screen"
    row_has 12 "Tivok ended with an error. See TIVOK.LOG." "SIG$sig: banner"
    row_like 22 "^tivok: .*SIG$sig.* (status 1)$" "SIG$sig: standard error"
    log_text | grep -q "Reason: .*SIG$sig" || fail "SIG$sig: reason in the log"
    sane_modes < "$work/stty" || fail "SIG$sig: terminal modes left: $(cat "$work/stty")"
    [ "$(tm display -p -t t '#{cursor_flag}')" = 1 ] || fail "SIG$sig: cursor hidden"
done

start 80 25 TERM=xterm-256color LANG=C.UTF-8
wait_for "Short Message Utility"
tty=$(tm display -p -t t '#{pane_tty}')
stty -a -F "$tty" | sane_modes && fail "not in raw mode while running"
kill -s TSTP "$pid"
sleep 0.3
stty -a -F "$tty" | sane_modes || fail "stopped with the terminal raw"
tm send-keys -t t -l "x" # typed while stopped: it was meant for the shell
kill -s CONT "$pid"
sleep 0.3
stty -a -F "$tty" | sane_modes && fail "raw mode not taken back"
tm send-keys -t t ']'
wait_for "Message: 001 of 004"
key_ends Q 0 "after the stop"
echo "ok"
