# Without a terminal on standard input or output the program says so on
# standard error and ends with status 1 before it touches any file.
here=$(cd "$(dirname "$0")" && pwd)
tivok=$1
mkboard=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
"$mkboard" --small "$work/board" >/dev/null || fail "mkboard"
cd "$work/board" || exit 1

"$tivok" < /dev/null > "$work/out" 2> "$work/err"
[ $? = 1 ] || fail "stdin not a terminal: status"
grep -qi "terminal" "$work/err" || fail "no message: $(cat "$work/err")"
[ -e TIVOK.LOG ] && fail "the log was touched"
[ -s "$work/out" ] && fail "output on standard output"

rm -rf "$work"
. "$here/lib.bash"
"$mkboard" --small "$work/board" >/dev/null || fail "mkboard"
# Standard output into a file, standard input the pane's terminal.
tm new-session -d -s t -x 80 -y 25 \
    "cd '$work/board' && '$tivok' > '$work/out2' 2> '$work/err2'; echo \$? > '$work/status'; sleep 600"
for _ in $(seq 100); do [ -s "$work/status" ] && break; sleep 0.05; done
[ "$(cat "$work/status")" = 1 ] || fail "stdout not a terminal: status $(cat "$work/status")"
grep -qi "terminal" "$work/err2" || fail "no message for stdout"
[ -e "$work/board/TIVOK.LOG" ] && fail "the log was touched"
echo "ok"
