# A terminal larger than 80x25: the screen stands at the top left, the rest
# stays blank, and no notice is shown.
. "$(dirname "$0")/lib.bash"

start 120 40 TERM=xterm-256color LANG=C.UTF-8
wait_for "Short Message Utility"
[ "$(title_col)" = 10 ] || fail "the title is centred on $(title_col), not on 80 columns"
row_like 4 '^╔═*╗$' "frame"
[ -z "$(pane_text | sed -n '23,40p' | tr -d ' ')" ] || fail "text below the screen"
pane_text | grep -qF "enlarge" && fail "notice on a large terminal"
tm send-keys -t t ']'
wait_for "Message: 001 of 004"
key_ends Q 0
row_like 22 "^PROMPT>" "the prompt is not on row 22"
echo "ok"
