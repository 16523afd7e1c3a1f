#!/usr/bin/env bash
# make install and make uninstall into a scratch DESTDIR (bash install.sh
# BUILD_DIR): the program and the board maker, stripped, the manual page
# (the maker's a link to it) and the licence land with their modes, both
# programs start, and the uninstall leaves only what was there before. Then the Debian package, built into a scratch folder,
# lists the same files and Debian's copyright and changelog.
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

# A program without a symbol table or debug information, but with its own
# code: the one of the build (tivok, or the one named) with its symbols
# taken out.
stripped() {
    readelf -S -W "$1" > "$work/sections" || fail "$1 is no ELF file"
    grep -Eq ' \.(symtab|debug_[a-z]+) ' "$work/sections" &&
        fail "$1 is not stripped: $(grep -Eo ' \.(symtab|debug_[a-z]+) ' "$work/sections" | tr -d '\n')"
    local built=$build/${2:-tivok}
    strip -o "$work/want" "$built" 2> /dev/null || cp "$built" "$work/want"
    objcopy -O binary -j .text "$1" "$work/text.got" &&
        objcopy -O binary -j .text "$work/want" "$work/text.want" || fail "objcopy"
    [ -s "$work/text.want" ] && cmp -s "$work/text.got" "$work/text.want" ||
        fail "$1 is not the program built"
}

# A gzip file as gzip -9n writes it: no file name and no time in the header,
# so that rebuilds give the same bytes.
reproducible_gzip() {
    gzip -t "$1" || fail "$1 is no gzip file"
    local flags mtime
    flags=$(od -An -tu1 -j3 -N1 "$1" | tr -d ' ')
    mtime=$(od -An -tu4 -j4 -N4 "$1" | tr -d ' ')
    [ $((flags & 8)) -eq 0 ] || fail "$1 names its file in the header"
    [ "$mtime" = 0 ] || fail "$1 has a time in its header"
}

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
licence=$dest/usr/share/doc/tivok/LICENSE
[ -f "$bin" ] || fail "no $bin"
[ "$(mode_of "$bin")" = 755 ] || fail "$bin has mode $(mode_of "$bin"), not 755"
stripped "$bin"
[ -f "$man" ] || fail "no $man"
[ "$(mode_of "$man")" = 644 ] || fail "$man has mode $(mode_of "$man"), not 644"
reproducible_gzip "$man"
zcat "$man" | cmp -s - "$src/doc/tivok.1" || fail "$man is not doc/tivok.1"
[ -f "$licence" ] || fail "no $licence"
[ "$(mode_of "$licence")" = 644 ] || fail "$licence has mode $(mode_of "$licence"), not 644"
cmp -s "$licence" "$src/LICENSE" || fail "$licence is not LICENSE"
grep -q "Apache License" "$licence" && grep -q "Version 2.0, January 2004" "$licence" ||
    fail "$licence is not the Apache License 2.0"
files=$(cd "$dest" && find . ! -type d | sort | tr '\n' ' ')
[ "$files" = "./usr/bin/other-tool ./usr/bin/tivok ./usr/bin/tivok-mkboard ./usr/share/doc/tivok/LICENSE ./usr/share/man/man1/tivok-mkboard.1.gz ./usr/share/man/man1/tivok.1.gz " ] ||
    fail "make install put there: $files"
maker=$dest/usr/bin/tivok-mkboard
[ "$(mode_of "$maker")" = 755 ] || fail "$maker has mode $(mode_of "$maker"), not 755"
stripped "$maker" tivok-mkboard
[ "$(readlink "$dest/usr/share/man/man1/tivok-mkboard.1.gz")" = tivok.1.gz ] ||
    fail "the maker's manual page is no link to tivok.1.gz"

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
(cd "$work/cwd" && "$bin" --version < /dev/null > "$work/out") || fail "the installed tivok --version"
grep -q "^tivok " "$work/out" || fail "the installed tivok --version printed $(cat "$work/out")"
# The installed maker writes a board to practise on, and names itself.
"$maker" --help > "$work/out" || fail "the installed tivok-mkboard --help"
grep -q "^Usage: tivok-mkboard DIR" "$work/out" || fail "tivok-mkboard --help printed $(cat "$work/out")"
"$maker" "$work/practice" > /dev/null || fail "the installed tivok-mkboard"
[ -f "$work/practice/CONFIG.DAT" ] && [ -s "$work/practice/DATA/SMW.DAT" ] &&
    [ -s "$work/practice/DATA/USER.LST" ] || fail "tivok-mkboard wrote no board"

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

# Without a DESTDIR into a shared tree (a ~/.local): the folders other
# programs expect stay, Tivok's own share/doc/tivok goes.
home=$work/home/.local
mk install PREFIX="$home" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "make install (~/.local)"; }
[ -f "$home/share/doc/tivok/LICENSE" ] || fail "no LICENSE in $home"
mk uninstall PREFIX="$home" > "$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; fail "make uninstall (~/.local)"; }
left=$(cd "$home" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./bin ./share ./share/doc ./share/man ./share/man/man1 " ] ||
    fail "make uninstall in $home left: $left"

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
want="-rw-r--r-- ./usr/share/doc/tivok/LICENSE -rw-r--r-- ./usr/share/doc/tivok/changelog.gz \
-rw-r--r-- ./usr/share/doc/tivok/copyright -rw-r--r-- ./usr/share/man/man1/tivok.1.gz \
-rwxr-xr-x ./usr/bin/tivok -rwxr-xr-x ./usr/bin/tivok-mkboard \
drwxr-xr-x ./usr/ drwxr-xr-x ./usr/bin/ drwxr-xr-x ./usr/share/ \
drwxr-xr-x ./usr/share/doc/ drwxr-xr-x ./usr/share/doc/tivok/ \
drwxr-xr-x ./usr/share/man/ drwxr-xr-x ./usr/share/man/man1/ \
lrwxrwxrwx ./usr/share/man/man1/tivok-mkboard.1.gz "
[ "$files" = "$want" ] || fail "the package holds: $files"
mkdir "$work/deb"
dpkg-deb -x "$deb" "$work/deb"
stripped "$work/deb/usr/bin/tivok"
stripped "$work/deb/usr/bin/tivok-mkboard" tivok-mkboard
cmp -s "$work/deb/usr/share/doc/tivok/LICENSE" "$src/LICENSE" || fail "the package's LICENSE"
# Debian's machine-readable copyright, naming the licence and its text.
copyright=$work/deb/usr/share/doc/tivok/copyright
head -n 1 "$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
    fail "copyright is not in the machine-readable format: $(head -n 1 "$copyright")"
grep -qx "Files: \*" "$copyright" || fail "copyright has no Files: * paragraph"
[ "$(grep -c '^License: Apache-2.0$' "$copyright")" = 2 ] ||
    fail "copyright does not name Apache-2.0 for the files and give its paragraph"
grep -q "/usr/share/common-licenses/Apache-2.0" "$copyright" || fail "copyright does not point to the full text"
# The changelog: Debian's format, the package's version, signed by the
# maintainer the package names, and no one's local address.
changelog=$work/deb/usr/share/doc/tivok/changelog.gz
reproducible_gzip "$changelog"
version=$(dpkg-deb -f "$deb" Version)
maintainer=$(dpkg-deb -f "$deb" Maintainer)
# Each text is taken whole before it is looked at: a grep -q that ends at
# its first match would leave its writer, still writing, to die of SIGPIPE,
# which pipefail makes the test's failure.
changes=$(zcat "$changelog")
[[ "${changes%%$'\n'*}" == *"tivok ($version) "* ]] || fail "changelog is not of version $version"
[[ "$changes" == *" -- $maintainer  "* ]] || fail "changelog is not signed by $maintainer"
if command -v dpkg-parsechangelog > /dev/null; then
    zcat "$changelog" > "$work/changelog"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
        fail "dpkg-parsechangelog does not read the changelog"
fi
case "$maintainer" in
  "Tivok developers <"*@*">") ;;
  *) fail "the package's maintainer is $maintainer" ;;
esac
case "$maintainer" in *localhost*) fail "the maintainer's address is $maintainer" ;; esac
[ "$(dpkg-deb -f "$deb" Package)" = tivok ] || fail "package name $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "package architecture $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libtinfo6* ]] || fail "Depends lacks libtinfo6: $depends"
# dpkg-deb writes a long field a line at a time.
description=$(dpkg-deb -f "$deb" Description)
[[ "$description" == *WWIV* ]] || fail "no description"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/tivok.1.gz | zcat |
    cmp -s - "$src/doc/tivok.1" || fail "the package's manual page is not doc/tivok.1"
echo "install, uninstall and package: ok"
