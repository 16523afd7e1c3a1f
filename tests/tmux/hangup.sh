# The terminal goes away (the pane is killed) while the program waits for a
# key: it uses no processor while it waits, ends within a second, and logs
# why it ended with status 1.
. "$(dirname "$0")/lib.bash"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
running() { [ -e "/proc/$1" ] && ! grep -q '^[^)]*) [ZX]' "/proc/$1/stat" 2>/dev/null; }

start 80 25 TERM=xterm-256color LANG=C.UTF-8
wait_for "Short Message Utility"
before=$(cpu_ticks "$pid")
sleep 1
after=$(cpu_ticks "$pid")
[ $((after - before)) -le 2 ] || fail "$((after - before)) ticks of processor time while idle"

tm kill-pane -t t
for _ in $(seq 20); do running "$pid" || break; sleep 0.05; done
running "$pid" && fail "still running a second after the hang-up"
log_text | grep -qE "Reason: The terminal (hung up|went away)" || fail "no reason in the log: $(log_text)"
log_text | grep -q "Code: 1" || fail "exit code in the log"
echo "ok"
