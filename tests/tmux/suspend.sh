# Job control from an interactive shell: Ctrl-Z suspends the run as
# SIGTSTP does (the shell says the job stopped, the terminal is cooked with
# the cursor shown and the colours reset, no board file is held) and fg
# brings it back with the whole screen where it was: the browser, an open
# field with what was typed (Ctrl-Z is not typed into it), a question.
# The shell is dash, which neither edits lines nor puts back modes of its
# own when a job stops: the terminal's modes are the ones Tivok left.
. "$(dirname "$0")/lib.bash"
command -v dash > /dev/null || { echo "dash is not installed"; exit 77; }
command -v flock > /dev/null || { echo "flock is not installed"; exit 77; }

"$mkboard" --small "$work/board" > /dev/null || fail "mkboard"
tm new-session -d -s t -x 80 -y 25 \
    "cd '$work/board' && exec env -i PATH='$PATH' HOME='$HOME' TERM=xterm-256color LANG=C.UTF-8 \
     PS1='SHELL> ' ENV= dash -i" || fail "tmux new-session"
wait_for "SHELL>"
tty=$(tm display -p -t t '#{pane_tty}')
tm send-keys -t t "sh -c 'echo \$\$ > \"$work/pid\"; exec \"$tivok\"'" Enter
wait_for "Short Message Utility"
pid=$(cat "$work/pid")

# stopped WHAT: the job stopped, the terminal as a shell wants it, and
# neither board file held by the stopped run.
stopped() {
    wait_for "Stopped" 5
    [ "$(awk '{print $3}' "/proc/$pid/stat")" = T ] || fail "$1: the process is not stopped"
    stty -a -F "$tty" | sane_modes || fail "$1: the terminal is not cooked"
    [ "$(tm display -p -t t '#{cursor_flag}')" = 1 ] || fail "$1: the cursor is hidden"
    for f in DATA/SMW.DAT DATA/USER.LST; do
        flock -n -x "$work/board/$f" true || fail "$1: $f is held while stopped"
    done
    tm send-keys -t t "echo plain-text-$1" Enter
    wait_for "plain-text-$1"
    local row col
    row=$(pane_text | grep -n "^plain-text-$1" | cut -d: -f1)
    [ -n "$row" ] || fail "$1: no output of the shell"
    col=1
    expect_attr "$row" "$col" fg=- bg=- bold=0 blink=0 rev=0
}

# resumed WHAT: fg, and the screen whole again, nothing of the shell left.
resumed() {
    tm send-keys -t t fg Enter
    wait_gone "plain-text-$1" 5
    wait_gone "Stopped" 5
    row_like 4 '^╔═*╗$' "$1: top of the frame"
    row_like 22 '^╚═*╝$' "$1: bottom of the frame"
    row_has 19 "S) Search on message text/user" "$1: the menu"
    stty -a -F "$tty" | sane_modes && fail "$1: raw mode not taken back"
    [ "$(awk '{print $3}' "/proc/$pid/stat")" != T ] || fail "$1: still stopped"
}

tm send-keys -t t ']'
wait_for "Message: 001 of 004"
tm send-keys -t t C-z
stopped browser
resumed browser
row_has 7 "Message: 001 of 004" "browser: the SSM shown"
row_has 9 "GANDALF replied to your post" "browser: the message"
tm send-keys -t t ']'
wait_for "Message: 002 of 004"

# In E's field: Ctrl-Z suspends and types nothing; the text stays.
tm send-keys -t t E
wait_for "Please enter the new message"
tm send-keys -t t -l "Hel"
wait_for "Hel"
tm send-keys -t t C-z
stopped field
resumed field
row_has 21 "Please enter the new message now." "field: the prompt"
row_like 9 "^Hel *$" "field: the text typed"
tm send-keys -t t -l "lo"
tm send-keys -t t Enter
wait_for "Are you certain you want this message?"
row_like 9 "^Hello *$" "field: Ctrl-Z was typed"

# At a question: it still waits once back, and Ctrl-Z answered nothing.
tm send-keys -t t C-z
stopped question
resumed question
row_has 21 "Are you certain you want this message?" "question: after fg"
row_like 9 "^Hello *$" "question: the text"
tm send-keys -t t n
wait_gone "Are you certain"
tm send-keys -t t Q
wait_for "SHELL>" 10
tm send-keys -t t 'echo "status $?"' Enter
wait_for "status 0" 5
[ "$(stat -c %s "$work/board/DATA/SMW.DAT")" = $((5 * 85)) ] || fail "SMW.DAT changed"
echo "ok"
