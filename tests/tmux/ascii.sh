# LANG=C: a terminal that is not told UTF-8 gets ASCII stand-ins for the
# code page 437 glyphs, and still its colours.
. "$(dirname "$0")/lib.bash"

start 80 25 TERM=xterm-256color LANG=C
wait_for "Short Message Utility"
row_has 5 "Tivok v10B1 Short Message Utility - for WWIV boards" "title"
pane_row 4 | grep -qx '+=*+' || fail "frame: $(pane_row 4)"
row_like 5 '^|.*|$' "frame sides"
pane_text | LC_ALL=C grep -q '[^ -~]' && fail "bytes outside ASCII"
expect_attr 5 "$(title_col)" "fg=38;5;227"
key_ends Q 0
row_has 10 "Tivok v10B1 finished run" "closing line"
echo "ok"
