# A paste that never ends (its end marker lost to line noise or a dropped
# connection) holds the keys only until it has been quiet for a moment:
# then ] pages and Q quits again. Paste markers inside a paste, whole or
# in pieces that come apart, are never typed into a field.
. "$(dirname "$0")/lib.bash"

# The bytes of a paste's start and end, as a terminal sends them.
begin="1b 5b 32 30 30 7e"
end="1b 5b 32 30 31 7e"
hex() { printf '%s' "$1" | od -An -tx1 | tr -s ' \n' '  '; }

start 80 25 TERM=xterm-256color LANG=C.UTF-8
wait_for "Short Message Utility"
# shellcheck disable=SC2086
tm send-keys -t t -H $begin $(hex "]]") # a paste start, and ]] in the paste
sleep 0.3
tm send-keys -t t ']' # still in the paste: passed over
sleep 0.2
row_has 7 "Message: 000 of 004" "a key in the paste acted"
# Quiet for a moment: the paste is over, and ] is a key again.
sleep 1.2
tm send-keys -t t ']'
wait_for "Message: 001 of 004" 2

# In E's field: a paste holding a start marker, whole, then one whose ESC
# comes apart from the rest, and one cut in its middle by a pause.
tm send-keys -t t E
wait_for "Please enter the new message"
# shellcheck disable=SC2086
tm send-keys -t t -H $begin $(hex "abc") $begin $(hex "def") $end
# shellcheck disable=SC2086
tm send-keys -t t -H $begin $(hex "ghi") 1b
sleep 0.3
# shellcheck disable=SC2086
tm send-keys -t t -H 5b 32 30 30 7e $(hex "jkl") $end
sleep 0.3
row_like 9 "^abcdefghijkl *$" "the field after the pastes"
# The start of a paste whose end never comes, and Enter once it is over.
# shellcheck disable=SC2086
tm send-keys -t t -H $begin $(hex "mno") 1b 5b 32
sleep 1.5
tm send-keys -t t Enter
wait_for "Are you certain you want this message?"
row_like 9 "^abcdefghijklmno *$" "the field after the paste that did not end"
tm send-keys -t t n
wait_gone "Are you certain"
key_ends Q 0
[ "$(stat -c %s "$work/board/DATA/SMW.DAT")" = $((5 * 85)) ] || fail "SMW.DAT changed"
echo "ok"
