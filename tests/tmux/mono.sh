# No colours (TERM=vt100, or NO_COLOR set): highlight as bold, coloured
# backgrounds as inverse, so that the menu and the titles stay readable.
. "$(dirname "$0")/lib.bash"

for setting in "TERM=vt100" "TERM=xterm-256color NO_COLOR=1"; do
    # shellcheck disable=SC2086
    start 80 25 $setting LANG=C.UTF-8
    wait_for "Short Message Utility"
    tm capture-pane -p -e -t t | grep -qE $'\e\\[[0-9;]*(3[0-8]|4[0-8]|9[0-7]|10[0-7])m' &&
        fail "$setting: colour codes sent"
    expect_attr 5 "$(title_col)" fg=- bg=- bold=1 rev=0  # yellow: highlighted
    expect_attr 5 1 bold=0 rev=0                         # the frame: plain
    expect_attr 15 3 bold=1 rev=1                        # menu key on blue
    expect_attr 15 6 bold=1 rev=1                        # menu text on blue
    row_has 15 "]) Go to the next message" "$setting: menu text"
    pane_row 21 | grep -qF "█" && fail "$setting: black blocks show"
    key_ends Q 0 "$setting"
done
echo "ok"
