#!/usr/bin/env bash
# The practice board that the board maker writes by default (bash
# practice.sh TIVOK MKBOARD): every group that the README and the manual
# give as an example reaches someone on it, and --users shows who that is,
# --list shows every state (on-line once a node says a user is on line), and
# the board has what the full screen can show: enough SSMs to page by ten,
# colour codes of both kinds, free slots; and the README's examples run on
# it as written.
set -u -o pipefail
. "$(dirname "$0")/lib.sh"
src=$(cd "$(dirname "$0")/../.." && pwd)
board=$work/practice
"$mkboard" "$board" > "$work/out" 2> "$work/err" || fail "mkboard $board"
grep -qx "Practice board written to $board" "$work/out" || fail "mkboard said: $(cat "$work/out")"

# The groups of the examples: each TO of a --send and each GROUP of a
# --users that holds a selector, in the README as it stands and in the
# manual's roff.
groups=$( (grep -oE "\-\-(send|users) '[^']*'" "$src/README.md"
    sed 's/\\(aq/'"'"'/g; s/\\-/-/g' "$src/doc/tivok.1" | grep -oE "\-\-(send|users) '[^']*'") |
    sed -E "s/^--(send|users) '//; s/'\$//" | grep -E '(^|,)(sl|ar|since)[<>=]' | sort -u)
[ -n "$groups" ] || fail "no group example found in README.md and doc/tivok.1"
while IFS= read -r group; do
    "$tivok" --board "$board" --send "$group" 'A practice SSM' --dry-run \
        < /dev/null > "$work/out" 2> "$work/err"
    rc=$?
    [ $rc -eq 0 ] || fail "the group '$group' ended with $rc"
    n=$(sed -n 's/^Would send the SSM to \([0-9]*\) users\{0,1\}\.$/\1/p' "$work/err")
    [ -n "$n" ] && [ "$n" -ge 1 ] || fail "the group '$group' reaches no one: $(cat "$work/err")"
    # --users GROUP shows the users the send would reach, number and name first.
    "$tivok" --board "$board" --users "$group" < /dev/null 2> "$work/err" | cut -f1,2 > "$work/users" ||
        fail "--users '$group' ended with $?"
    cmp -s "$work/users" "$work/out" || fail "--users '$group' is not who the send reaches"
done <<< "$groups"

# Each selector on its own tells the users apart: some are in, some out.
live=$("$tivok" --board "$board" --send ALL x --dry-run < /dev/null 2> /dev/null | wc -l)
for group in 'sl>=80' 'sl<=20' 'sl=10' 'ar=A' 'ar=C' 'since=2020-01-01'; do
    n=$("$tivok" --board "$board" --send "$group" x --dry-run < /dev/null 2> /dev/null | wc -l)
    [ "$n" -ge 1 ] && [ "$n" -lt "$live" ] || fail "'$group' reaches $n of the $live live users"
done

# Every state the list tells: on-line once the instance file says that
# ELVIRA (#6) is on line at node 1 (record 0 unused; node, user and flags
# as 16-bit numbers, 100 bytes a node).
for state in waiting not-flagged deleted-user no-such-user free-slot remote on-line; do
    if [ "$state" = on-line ]; then
        { head -c 100 /dev/zero; printf '\001\000\006\000\001\000'; head -c 94 /dev/zero; } \
            > "$board/DATA/INSTANCE.DAT"
        "$tivok" --board "$board" --users elvira < /dev/null > "$work/out" 2> "$work/err"
        [ "$(cut -f8 "$work/out")" = on-line ] || fail "--users does not show ELVIRA on line"
    fi
    "$tivok" --board "$board" --list --state "$state" < /dev/null > "$work/out" 2> "$work/err" ||
        fail "--list --state $state ended with $?"
    [ -s "$work/out" ] || fail "no SSM is $state"
done
rm "$board/DATA/INSTANCE.DAT"

# Two jumps of ten and more; WWIV's colour codes and WWIV 5's pipe codes.
smw=$board/DATA/SMW.DAT
[ $(($(stat -c %s "$smw") / 85)) -gt 20 ] || fail "SMW.DAT holds $(($(stat -c %s "$smw") / 85)) SSMs"
LC_ALL=C grep -qa $'\x03[0-9]' "$smw" || fail "no SSM with a WWIV colour code"
LC_ALL=C grep -qa '|#[0-9]' "$smw" || fail "no SSM with a pipe code"

# A directory that holds anything, a board above all, is never written to.
before=$(cd "$board" && find . -type f | sort | xargs cksum)
"$mkboard" "$board" > "$work/out" 2> "$work/err" && fail "mkboard wrote over a board"
grep -q "is not empty" "$work/err" || fail "mkboard over a board said: $(cat "$work/err")"
[ "$(cd "$board" && find . -type f | sort | xargs cksum)" = "$before" ] || fail "mkboard changed a board"
mkdir "$work/empty-dir"
"$mkboard" "$work/empty-dir" > /dev/null || fail "mkboard into an empty directory"

# The README's examples, run as written on a fresh practice board at the
# place of /home/bbs, each crontab line as cron would run its command
# (with this build first on cron's PATH), and the follow for a moment: each
# does what its comment says.
examples=$work/examples.sh
bbs=$work/home/bbs
mkdir -p "$work/home" "$work/bin"
ln -s "$tivok" "$work/bin/tivok"
"$mkboard" "$bbs" > /dev/null || fail "mkboard $bbs"
sed -n '/^## Scripts and cron/,/^## /p' "$src/README.md" |
    sed -n '/^Examples:/,/^The exit statuses/p' | sed -n 's/^    //p' |
    sed -E "s|^PATH=|PATH=$work/bin:|; s|^[0-9*]+ [0-9*]+ [*] [*] [*] ||;
        s|/home/bbs|$bbs|g; s|^tivok (.*--follow)|timeout 2 tivok \1|" > "$examples"
grep -q -- '--follow' "$examples" || fail "no follow among the README's examples"
(cd "$bbs" && bash -e "$examples" < /dev/null > "$work/out" 2> "$work/err") ||
    fail "the README's examples ended with $?"
group=$(sed -n 's/^Would send the SSM to \([1-9][0-9]*\) users\{0,1\}[.]$/\1/p' "$work/err")
[ -n "$group" ] || fail "the README's dry run did not dry-run: $(cat "$work/err")"
for want in "Sent the SSM to 11 users." "Removed 2 free slots." "Deleted 1 SSM to DARK AVENGER." \
    "Sent the SSM to $group users." "Sent the SSM to 1 user." "Deleted 3 SSMs." \
    "FAST EDDIE - Your ratio is now 100%"; do
    grep -qF -- "$want" "$work/out" || fail "the README's examples did not print $want"
done
"$tivok" --board "$bbs" --list > "$work/out" || fail "--list after the examples"
grep -q 'upload' "$work/out" && fail "the README's delete by ID left an upload"
grep -q 'deleted-user' "$work/out" && fail "the README's delete-to left an SSM to a deleted user"
grep -qF -- "-5 file points: please mind your ratio" "$work/out" || fail "the text after -- was not sent"

# The small board of the tests is still there for --small.
"$mkboard" --small "$work/small" > /dev/null || fail "mkboard --small"
[ "$(stat -c %s "$work/small/DATA/SMW.DAT")" = $((5 * 85)) ] || fail "mkboard --small: not five SSMs"
echo "ok"
