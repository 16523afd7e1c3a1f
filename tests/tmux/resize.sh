# A 60x20 terminal shows what fits and a notice to enlarge it; a resize to
# 80x25 redraws the whole screen, and the key typed meanwhile then acts.
. "$(dirname "$0")/lib.bash"

start 60 20 TERM=xterm-256color LANG=C.UTF-8
wait_for "enlarge"
pane_row 20 | grep -qF "60x20" || fail "notice row: $(pane_row 20)"
pane_row 4 | grep -q '^╔═*$' || fail "what fits: $(pane_row 4)"
tm send-keys -t t ']'
tm resize-window -t t -x 80 -y 25
wait_gone "enlarge"
wait_for "Message: 001 of 004"
pane_row 4 | grep -q '^╔═*╗$' || fail "top of the frame after the resize: $(pane_row 4)"
pane_row 22 | grep -q '^╚═*╝$' || fail "bottom of the frame after the resize"
pane_row 19 | grep -qF "Q) Quit this program" || fail "menu after the resize"
pane_row 7 | grep -qF "Message: 001 of 004" || fail "counter after the resize"
tm send-keys -t t Q
[ "$(exit_status)" = 0 ] || fail "exit status"
echo "ok"
