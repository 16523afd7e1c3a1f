#!/usr/bin/env bash
# The manual page as man shows it (bash manpage.sh): no warnings from groff,
# no word hyphenated at any width (names such as COLORTERM and config.dat
# stay whole), the greeting with the sysop's name, and --help and
# --version described.
set -uo pipefail
command -v groff > /dev/null || { echo "groff is not installed"; exit 77; }
page=$(cd "$(dirname "$0")/../../doc" && pwd)/tivok.1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

render() { LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou -rLL="$1"n -ww "$page" 2> "$work/warnings"; }

for width in 50 55 60 65 70 72 75 78 80 90 100 120; do
    render $width > "$work/page" || fail "groff failed at width $width"
    [ -s "$work/warnings" ] && fail "groff warns at width $width: $(cat "$work/warnings")"
    # groff's own hyphen (U+2010) ends a line only where it split a word.
    if grep -n $'\xe2\x80\x90$' "$work/page" > "$work/split"; then
        fail "words hyphenated at width $width: $(tr '\n' ' ' < "$work/split")"
    fi
done

render 80 | tr -s ' \n' ' ' > "$work/flat"
grep -qF "“Thanks for using Tivok v10ß1, name!”, where name is the sysop's name from CONFIG.DAT" "$work/flat" ||
    fail "the greeting is not given with the sysop's name"
grep -qF "sysop!" "$work/flat" && fail "the greeting still ends in \"sysop!\""
for want in "tivok --help" "tivok --version" "tivok 10~beta1 (Tivok v10ß1)"; do
    grep -qF -- "$want" "$work/flat" || fail "the page does not give $want"
done
echo "ok"
