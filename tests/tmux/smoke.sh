# The real program in a terminal: the main screen with its title in yellow,
# Q ends it with status 0, and the closing screen stays on the terminal
# with the prompt following from row 22.
. "$(dirname "$0")/lib.bash"

start 80 25 TERM=xterm-256color LANG=C.UTF-8
wait_for "Short Message Utility"
row_has 5 "Tivok v10ß1 Short Message Utility" "title line"
col=$(title_col)
expect_attr 5 "$col" "fg=38;5;227" "bg=48;5;16"
[ "$(tm display -p -t t '#{cursor_flag}')" = 0 ] || fail "the cursor shows during the run"

key_ends Q 0
row_has 10 "Tivok v10ß1 finished run" "closing line"
row_has 12 "Your board's short messages are in order. Goodbye!" "banner"
row_like 22 "^PROMPT>" "the prompt is not on row 22"
[ "$(tm display -p -t t '#{cursor_flag}')" = 1 ] || fail "the cursor stays hidden"
sane_modes < "$work/stty" || fail "terminal modes: $(cat "$work/stty")"
echo "ok"
