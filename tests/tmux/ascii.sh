# LANG=C: a terminal that is not told UTF-8 gets ASCII stand-ins for the
# code page 437 glyphs, and still its colours.
. "$(dirname "$0")/lib.bash"

start 80 25 TERM=xterm-256color LANG=C
wait_for "Short Message Utility"
pane_row 5 | grep -qF "Tivok v10B1 Short Message Utility - for WWIV boards" || fail "title"
pane_row 4 | grep -qx '+=*+' || fail "frame: $(pane_row 4)"
pane_row 5 | grep -q '^|.*|$' || fail "frame sides"
pane_text | LC_ALL=C grep -q '[^ -~]' && fail "bytes outside ASCII"
expect_attr 5 "$(title_col)" "fg=38;5;227"
tm send-keys -t t Q
[ "$(exit_status)" = 0 ] || fail "exit status"
pane_row 10 | grep -qF "Tivok v10B1 finished run" || fail "closing line"
echo "ok"
