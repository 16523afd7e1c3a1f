# Keys from a real terminal: Ctrl-C is a key and does not end the run, an
# Escape alone is taken at once, and Page Down arrives as 0 and its scan
# code, which the browser reads as Q.
. "$(dirname "$0")/lib.bash"

start 80 25 TERM=xterm-256color LANG=C.UTF-8
wait_for "Short Message Utility"
tm send-keys -t t C-c
tm send-keys -t t Escape
tm send-keys -t t Left
tm send-keys -t t ']'
wait_for "Message: 001 of 004" 2
pane_text | grep -qF "PROMPT>" && fail "Ctrl-C ended the run"
tm send-keys -t t PageDown
[ "$(exit_status)" = 0 ] || fail "exit status after Page Down"
echo "ok"
