# A paste into the E field: the field takes its first 80 characters, and
# the rest, which holds keys that answer and quit, is passed over: the
# question after the field still waits, and a paste at it or in the browser
# does nothing.
. "$(dirname "$0")/lib.bash"

start 80 25 TERM=xterm-256color LANG=C.UTF-8
wait_for "Short Message Utility"
first="Attention all users: the board is down tonight from ten until twelve, backups!!!"
rest=" - yes Y y, delete D d X x, quit Q q, and the rest."
[ ${#first} = 80 ] && [ $((${#first} + ${#rest})) = 131 ] || fail "test text lengths"

tm send-keys -t t E
wait_for "Please enter the new message"
tm set-buffer -b notice "$first$rest"
tm paste-buffer -p -b notice -t t
wait_for "Are you certain you want this message?"
sleep 0.5
row_has 9 "$first" "the field"
row_has 21 "Are you certain you want this message?" "the question was answered"
pane_text | grep -qF "PROMPT>" && fail "the paste ended the run"
tm paste-buffer -p -b notice -t t # at the question: not an answer
sleep 0.3
row_has 21 "Are you certain you want this message?" "a paste answered"
tm send-keys -t t y
wait_gone "Are you certain"
row_has 9 "$first" "the SSM written"
tm paste-buffer -p -b notice -t t # in the browser: no command
sleep 0.3
row_has 7 "Message: 000 of 004" "a paste acted in the browser"
pane_text | grep -qF "PROMPT>" && fail "a paste quit"
key_ends Q 0
head -c 80 "$work/board/DATA/SMW.DAT" | grep -qF "$first" || fail "SMW.DAT does not hold the field's text"
echo "ok"
