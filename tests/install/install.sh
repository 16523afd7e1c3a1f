#!/usr/bin/env bash
# make install and make uninstall into a scratch DESTDIR (bash install.sh
# BUILD_DIR): the program and its manual page land with their modes, the
# program starts, and the uninstall leaves only what was there before. Then
# the Debian package, built into a scratch folder, lists the same files.
set -euo pipefail
command -v make > /dev/null || { echo "make is not installed"; exit 77; }
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dest=$work/dest

fail() {
    echo "FAIL: $*"
    [ -d "$dest" ] && { echo "--- $dest:"; (cd "$dest" && find . | sort); }
    exit 1
}

mode_of() { stat -c %a "$1"; }

# The Makefile's own targets, on this build: -o keeps make from configuring
# the build afresh when CMakeLists.txt is newer than the build's Makefile.
mk() { make --no-print-directory -C "$src" -o "$build/Makefile" BUILD="$build" RELEASE="$build" "$@"; }

# Something of another program's in a folder the install shares: it must
# survive the uninstall, and so must its folder.
mkdir -p "$dest/usr/bin"
echo keep > "$dest/usr/bin/other-tool"

mk install DESTDIR="$dest" PREFIX=/usr > "$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "make install"; }

bin=$dest/usr/bin/tivok
man=$dest/usr/share/man/man1/tivok.1.gz
[ -f "$bin" ] || fail "no $bin"
[ "$(mode_of "$bin")" = 755 ] || fail "$bin has mode $(mode_of "$bin"), not 755"
[ -f "$man" ] || fail "no $man"
[ "$(mode_of "$man")" = 644 ] || fail "$man has mode $(mode_of "$man"), not 644"
gzip -t "$man" || fail "$man is no gzip file"
zcat "$man" | cmp -s - "$src/doc/tivok.1" || fail "$man is not doc/tivok.1"
cmp -s "$bin" "$build/tivok" || fail "$bin is not the program built"
files=$(cd "$dest" && find . ! -type d | sort | tr '\n' ' ')
[ "$files" = "./usr/bin/other-tool ./usr/bin/tivok ./usr/share/man/man1/tivok.1.gz " ] ||
    fail "make install put there: $files"

# The installed program links and runs: without a terminal it says so and
# ends with 1 before touching any file.
mkdir "$work/cwd"
set +e
(cd "$work/cwd" && "$bin" < /dev/null > "$work/out" 2> "$work/err")
rc=$?
set -e
[ $rc -eq 1 ] || fail "the installed program without a terminal ended with $rc, not 1"
grep -q "needs a terminal" "$work/err" || fail "no notice on standard error: $(cat "$work/err")"
[ -z "$(ls -A "$work/cwd")" ] || fail "the program without a terminal left $(ls -A "$work/cwd")"

mk uninstall DESTDIR="$dest" PREFIX=/usr > "$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log"; fail "make uninstall"; }
left=$(cd "$dest" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./usr ./usr/bin ./usr/bin/other-tool " ] || fail "make uninstall left: $left"
[ "$(cat "$dest/usr/bin/other-tool")" = keep ] || fail "the other program's file changed"

# Again without the other program's file: nothing at all is left.
rm -rf "$dest"
mkdir "$dest"
mk install DESTDIR="$dest" PREFIX=/usr > "$work/install.log" 2>&1 || fail "make install (2)"
mk uninstall DESTDIR="$dest" PREFIX=/usr > "$work/uninstall.log" 2>&1 || fail "make uninstall (2)"
left=$(cd "$dest" && find . -mindepth 1 | sort | tr '\n' ' ')
[ -z "$left" ] || fail "make uninstall left: $left"
# A second uninstall finds nothing to do and does not fail.
mk uninstall DESTDIR="$dest" PREFIX=/usr > "$work/uninstall.log" 2>&1 || fail "make uninstall (again)"

# The package, from the same install rules.
if ! command -v dpkg-deb > /dev/null || ! command -v cpack > /dev/null; then
    echo "dpkg-deb or cpack missing: package not checked"
    exit 0
fi
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg") \
    > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/pkg/tivok_*.deb 2> /dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no tivok_*.deb"
files=$(dpkg-deb -c "$deb" | awk '{print $1, $6}' | sort | tr '\n' ' ')
want="-rw-r--r-- ./usr/share/man/man1/tivok.1.gz -rwxr-xr-x ./usr/bin/tivok \
drwxr-xr-x ./usr/ drwxr-xr-x ./usr/bin/ drwxr-xr-x ./usr/share/ \
drwxr-xr-x ./usr/share/man/ drwxr-xr-x ./usr/share/man/man1/ "
[ "$files" = "$want" ] || fail "the package holds: $files"
[ "$(dpkg-deb -f "$deb" Package)" = tivok ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "package architecture $(dpkg-deb -f "$deb" Architecture)"
dpkg-deb -f "$deb" Depends | grep -q libtinfo6 || fail "Depends lacks libtinfo6: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Description | grep -q WWIV || fail "no description"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/tivok.1.gz | zcat |
    cmp -s - "$src/doc/tivok.1" || fail "the package's manual page is not doc/tivok.1"
echo "install, uninstall and package: ok"
