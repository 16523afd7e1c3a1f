# TERM=xterm (eight colours): the PC order on the ANSI colours, and the
# bright foregrounds as bold.
. "$(dirname "$0")/lib.bash"

start 80 25 TERM=xterm LANG=C.UTF-8
wait_for "Short Message Utility"
expect_attr 5 "$(title_col)" fg=33 bg=40 bold=1       # yellow: bold brown
expect_attr 5 1 fg=36 bold=0                          # cyan frame
expect_attr 5 "$(col_of 5 "─")" fg=32 bold=0          # green
expect_attr 15 3 fg=32 bg=44 bold=1                   # light green on blue
expect_attr 15 6 fg=35 bg=44 bold=1                   # light magenta on blue
tm capture-pane -p -e -t t | grep -q '38;5;\|9[0-7]m' && fail "colours beyond eight"
key_ends Q 0
echo "ok"
