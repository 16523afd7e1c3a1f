# An 80x24 terminal, one row short of the screen: every screen is shown
# whole, the row that tells least (here a blank one) left out, and the
# keys work as on 80x25. W's prompt and its question, a field being typed
# with its cursor, paging, Q and the closing screen; the help screen; the
# error screen.
. "$(dirname "$0")/lib.bash"

# The main screen's rows 4 to 22 on rows 4 to 22 of the terminal.
main_screen_whole() {
    pane_text | grep -qF "enlarge" && fail "a notice at 80x24"
    row_like 4 '^╔═*╗$' "top of the frame"
    row_has 5 "Tivok v10ß1 Short Message Utility" "title"
    row_has 7 "Message: $1" "counters"
    row_has 11 "To User:" "label"
    row_has 15 "]) Go to the next message" "menu"
    row_has 19 "Q) Quit this program" "menu"
    row_like 22 '^╚═*╝$' "bottom of the frame"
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
row_has 21 "Please enter the new message now. (CTRL-C, then # for color codes)" "W's prompt"
tm send-keys -t t -l "Helo world"
wait_for "Helo world"
for _ in 1 2 3 4 5 6 7; do tm send-keys -t t Left; done
sleep 0.3
[ "$(tm display -p -t t '#{cursor_flag}')" = 1 ] || fail "no cursor in the field"
[ "$(tm display -p -t t '#{cursor_y} #{cursor_x}')" = "8 3" ] ||
    fail "the cursor stands at $(tm display -p -t t '#{cursor_y} #{cursor_x}')"
tm send-keys -t t l Enter
wait_for "Are you certain you want this message?"
row_has 9 "Hello world" "the field"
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

key_ends Q 0
row_has 10 "Tivok v10ß1 finished run" "closing line"
row_has 12 "Goodbye!" "banner"
row_like 22 "^PROMPT>" "the prompt is not on row 22"

# The help screen, rows 5 to 20.
start 80 24 TERM=xterm-256color LANG=C.UTF-8 -- /?
wait_for "HELP SCREEN"
row_like 5 '^╔═*╗$' "help: top of the frame"
row_has 6 "Tivok v10ß1 HELP SCREEN" "help: title"
row_has 8 "/DEBUG" "help: row 8"
row_has 10 "Hey, you're looking at it now!" "help: row 10"
row_like 20 '^╚═*╝$' "help: bottom of the frame"
key_ends x 255 "after the help screen"

# The error screen: the data directory goes while the browser waits.
start 80 24 TERM=xterm-256color LANG=C.UTF-8
wait_for "Short Message Utility"
rm -rf "$work/board/DATA"
tm send-keys -t t ']'
wait_for "Press any key!"
row_has 7 "┌─────────┐ ┌──────────┐" "error: row 7"
row_has 14 "└─────────┘ └────┘ └───┘" "error: row 14"
row_has 17 "An error has occurred with Tivok v10ß1!" "error: row 17"
row_has 19 "The error is: Error accessing" "error: row 19"
row_has 21 "Press any key!" "error: row 21"
key_ends x 5 "after the error screen"
echo "ok"
