# An 80x24 terminal, one row short of the screen: every screen is shown
# whole, the row that tells least (here a blank one) left out, and the
# keys work as on 80x25. W's prompt and its question, a field being typed
# with its cursor, paging, Q and the closing screen; the help screen; the
# error screen.
. "$(dirname "$0")/lib.bash"

# The main screen's rows 4 to 22 on rows 4 to 22 of the terminal.
main_screen_whole() {
    pane_text | grep -qF "enlarge" && fail "a notice at 80x24"
    pane_row 4 | grep -q '^╔═*╗$' || fail "top of the frame: $(pane_row 4)"
    pane_row 5 | grep -qF "Tivok v10ß1 Short Message Utility" || fail "title: $(pane_row 5)"
    pane_row 7 | grep -qF "Message: $1" || fail "counters: $(pane_row 7)"
    pane_row 11 | grep -qF "To User:" || fail "label: $(pane_row 11)"
    pane_row 15 | grep -qF "]) Go to the next message" || fail "menu: $(pane_row 15)"
    pane_row 19 | grep -qF "Q) Quit this program" || fail "menu: $(pane_row 19)"
    pane_row 22 | grep -q '^╚═*╝$' || fail "bottom of the frame: $(pane_row 22)"
}

start 80 24 TERM=xterm-256color LANG=C.UTF-8
wait_for "Short Message Utility"
main_screen_whole "000 of 004"
[ "$(tm display -p -t t '#{cursor_flag}')" = 0 ] || fail "the cursor shows in the browser"

tm send-keys -t t ']'
wait_for "Message: 001 of 004"
main_screen_whole "001 of 004"

# W: the prompt on the status line, the field on row 9 with the cursor
# where the next character goes; a typo mended with Left.
tm send-keys -t t W
wait_for "Please enter the new message now."
pane_row 21 | grep -qF "Please enter the new message now. (CTRL-C, then # for color codes)" ||
    fail "W's prompt: $(pane_row 21)"
tm send-keys -t t -l "Helo world"
wait_for "Helo world"
for _ in 1 2 3 4 5 6 7; do tm send-keys -t t Left; done
sleep 0.3
[ "$(tm display -p -t t '#{cursor_flag}')" = 1 ] || fail "no cursor in the field"
[ "$(tm display -p -t t '#{cursor_y} #{cursor_x}')" = "8 3" ] ||
    fail "the cursor stands at $(tm display -p -t t '#{cursor_y} #{cursor_x}')"
tm send-keys -t t l Enter
wait_for "Are you certain you want this message?"
pane_row 9 | grep -qF "Hello world" || fail "the field: $(pane_row 9)"
tm send-keys -t t y
wait_for "Send to?"
tm send-keys -t t 7 Enter
wait_gone "Send to?"
main_screen_whole "001 of 005"
grep -qaF "Hello world" "$work/board/DATA/SMW.DAT" || fail "the mended text was not written"
[ "$(tm display -p -t t '#{cursor_flag}')" = 0 ] || fail "the cursor stays after the field"

# A question on the status line.
tm send-keys -t t D
wait_for "Are you certain you want to delete this SSM?"
tm send-keys -t t n
wait_gone "Are you certain"

tm send-keys -t t Q
[ "$(exit_status)" = 0 ] || fail "exit status after Q"
pane_row 10 | grep -qF "Tivok v10ß1 finished run" || fail "closing line"
pane_row 12 | grep -qF "Goodbye!" || fail "banner"
pane_row 22 | grep -q "^PROMPT>" || fail "the prompt is not on row 22"

# The help screen, rows 5 to 20.
start 80 24 TERM=xterm-256color LANG=C.UTF-8 -- /?
wait_for "HELP SCREEN"
pane_row 5 | grep -q '^╔═*╗$' || fail "help: top of the frame: $(pane_row 5)"
pane_row 6 | grep -qF "Tivok v10ß1 HELP SCREEN" || fail "help: title: $(pane_row 6)"
pane_row 8 | grep -qF "/DEBUG" || fail "help: row 8: $(pane_row 8)"
pane_row 10 | grep -qF "Hey, you're looking at it now!" || fail "help: row 10: $(pane_row 10)"
pane_row 20 | grep -q '^╚═*╝$' || fail "help: bottom of the frame: $(pane_row 20)"
tm send-keys -t t x
[ "$(exit_status)" = 255 ] || fail "exit status after the help screen"

# The error screen: the data directory goes while the browser waits.
start 80 24 TERM=xterm-256color LANG=C.UTF-8
wait_for "Short Message Utility"
rm -rf "$work/board/DATA"
tm send-keys -t t ']'
wait_for "Press any key!"
pane_row 7 | grep -qF "┌─────────┐ ┌──────────┐" || fail "error: row 7: $(pane_row 7)"
pane_row 14 | grep -qF "└─────────┘ └────┘ └───┘" || fail "error: row 14: $(pane_row 14)"
pane_row 17 | grep -qF "An error has occurred with Tivok v10ß1!" || fail "error: row 17: $(pane_row 17)"
pane_row 19 | grep -qF "The error is: Error accessing" || fail "error: row 19: $(pane_row 19)"
pane_row 21 | grep -qF "Press any key!" || fail "error: row 21: $(pane_row 21)"
tm send-keys -t t x
[ "$(exit_status)" = 5 ] || fail "exit status after the error screen"
echo "ok"
