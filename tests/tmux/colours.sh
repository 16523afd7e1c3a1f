# TERM=xterm-256color: the PC colours from the VGA palette, by the nearest
# entries of xterm's fixed colours, or exactly when COLORTERM says the
# terminal takes direct colour; the blink bit blinks.
. "$(dirname "$0")/lib.bash"

start 80 25 TERM=xterm-256color LANG=C.UTF-8
wait_for "Short Message Utility"
col=$(title_col)
expect_attr 5 "$col" "fg=38;5;227" "bg=48;5;16"      # yellow on black
expect_attr 5 1 "fg=38;5;30"                          # the cyan frame
expect_attr 5 "$(col_of 5 "─")" "fg=38;5;28"          # green
expect_attr 5 "$(col_of 5 "for WWIV")" "fg=38;5;87"   # light cyan
expect_attr 15 3 "fg=38;5;83" "bg=48;5;19"            # menu key: light green on blue
expect_attr 15 6 "fg=38;5;207" "bg=48;5;19"           # menu text: light magenta on blue
tm send-keys -t t Q
wait_for "finished run"
expect_attr 10 "$(col_of 10 "Tivok")" "fg=38;5;231" "blink=1" # blinking white
[ "$(exit_status)" = 0 ] || fail "exit status"

start 80 25 TERM=xterm-256color LANG=C.UTF-8 COLORTERM=truecolor
wait_for "Short Message Utility"
expect_attr 5 "$(title_col)" "fg=38;2;255;255;85" "bg=48;2;0;0;0"
expect_attr 15 3 "fg=38;2;85;255;85" "bg=48;2;0;0;170"
key_ends Q 0
echo "ok"
