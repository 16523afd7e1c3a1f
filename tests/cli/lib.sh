# What the command-line tests share, sourced with the real program and the
# board maker as $1 and $2: both by absolute path, a work folder that goes
# at the end, `fail`, and a board in $work/board with its fingerprint.
tivok=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
mkboard=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*"
    for f in out err; do [ -s "$work/$f" ] && { echo "--- $f:"; head -c 2000 "$work/$f"; }; done
    exit 1
}

# The board's files and SMW.DAT's checksum: a run that changes nothing
# leaves them as board_before holds them.
board_state() {
    (cd "$work/board" && find . | sort; cksum < DATA/SMW.DAT)
}

"$mkboard" --small "$work/board" > /dev/null || fail "mkboard"
board_before=$(board_state)
