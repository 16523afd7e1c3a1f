# A 60x20 terminal shows what fits and a notice to enlarge it; a resize to
# 80x25 redraws the whole screen, and the key typed meanwhile then acts.
. "$(dirname "$0")/lib.bash"

start 60 20 TERM=xterm-256color LANG=C.UTF-8
wait_for "enlarge"
row_has 20 "60x20" "notice row"
row_like 4 '^╔═*$' "what fits"
tm send-keys -t t ']'
tm resize-window -t t -x 80 -y 25
wait_gone "enlarge"
wait_for "Message: 001 of 004"
row_like 4 '^╔═*╗$' "top of the frame after the resize"
row_like 22 '^╚═*╝$' "bottom of the frame after the resize"
row_has 19 "Q) Quit this program" "menu after the resize"
row_has 7 "Message: 001 of 004" "counter after the resize"
key_ends Q 0
echo "ok"
