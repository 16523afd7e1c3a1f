#!/usr/bin/env bash
# The Debian package as Debian's own checker sees it (bash lintian.sh
# BUILD_DIR yes|no): built from the build's install rules into a scratch
# folder, it draws no lintian tag of warning level or above, and at no
# level the tags of the changelog's name, the hardening and the compiler's
# .comment section. Exit 77 where lintian, dpkg-deb or cpack is missing
# (tools/deps.sh test installs lintian), and for a build that no package
# comes from (no: a Debug or sanitizer build, which is not hardened).
set -euo pipefail
[ "${2:-yes}" = yes ] || { echo "not a build a package comes from"; exit 77; }
for tool in lintian dpkg-deb cpack; do
    command -v "$tool" > /dev/null || { echo "$tool is not installed"; exit 77; }
done
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg") \
    > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/pkg/tivok_*.deb 2> /dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL: cpack made no tivok_*.deb"; exit 1; }
# lintian warns on stderr that it runs as root; the tags go to stdout.
if ! lintian --fail-on warning --display-level ">=info" "$deb" > "$work/tags" 2> "$work/err"; then
    echo "FAIL: lintian on $(basename "$deb"):"
    cat "$work/tags" "$work/err"
    exit 1
fi
grep -E '^[EW]: ' "$work/tags" && { echo "FAIL: lintian tags above"; exit 1; }
# Some lintian versions show these at info level only; none may come back.
for tag in wrong-name-for-changelog-of-native-package hardening-no-bindnow \
    hardening-no-fortify-functions hardening-no-relro binary-has-unneeded-section; do
    grep -F " $tag" "$work/tags" && { echo "FAIL: lintian tag $tag"; exit 1; }
done
echo "lintian: ok"
