# Keys from a real terminal: Ctrl-C is a key and does not end the run, an
# Escape alone is taken at once, and the cursor and paging keys page as
# the browser's bracket keys do, while the other keys without a character
# code do nothing: F10 asks nothing, Delete opens no search.
. "$(dirname "$0")/lib.bash"

# key NAME COUNTER: the key sent, and the browser then at that counter.
key() {
    tm send-keys -t t "$1"
    wait_for "Message: $2 of 004" 2
    row_has 7 "Message: $2 of 004" "after $1"
}

start 80 25 TERM=xterm-256color LANG=C.UTF-8
wait_for "Short Message Utility"
tm send-keys -t t C-c
tm send-keys -t t Escape
key ']' 001
pane_text | grep -qF "PROMPT>" && fail "Ctrl-C ended the run"
key Right 002
key Down 003
key Left 002
key Up 001
key End 004
key Home 000
key PageUp 004
key PageDown 000
key Up 004
key PageDown 000
for k in F10 DC IC F1; do
    tm send-keys -t t "$k"
    sleep 0.3
    [ -z "$(pane_row 21 | tr -d '║ ')" ] || fail "$k asked: $(pane_row 21)"
    row_has 7 "Message: 000 of 004" "$k paged"
done
pane_text | grep -qF "PROMPT>" && fail "a key without a character code ended the run"
key_ends Q 0
[ "$(stat -c %s "$work/board/DATA/SMW.DAT")" = $((5 * 85)) ] || fail "an SSM was deleted"
echo "ok"
