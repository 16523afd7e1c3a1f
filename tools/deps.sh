#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the benchmarks, the
# clang build or the fuzz targets need and the machine lacks: through
# apt-get, with sudo when not root. Where neither works it prints the
# command to run and fails.
#
# tools/deps.sh bench PREFIX also puts a release build of the benchmark
# library into PREFIX. Debian builds libbenchmark without NDEBUG, so every
# run says "Library was built as DEBUG" and the library's own checks run
# inside the timed loops; the same version is built here from Debian's
# source package with CMAKE_BUILD_TYPE=Release. Where the source cannot be
# fetched the benchmarks use Debian's library, and say so.
set -euo pipefail
mode=${1:-build}
want=(g++ cmake make pkg-config libncurses-dev)
case "$mode" in
  # The script tests read the JSON and CSV output with python3; the
  # package is checked with lintian.
  test) want+=(libgtest-dev tmux python3 lintian) ;;
  # bench/startup.sh times the real program in tmux, traced by strace.
  bench) want+=(libbenchmark-dev tmux strace perl dpkg-dev xz-utils) ;;
  # The clang build of the program, the tests and the fuzz targets.
  clang) want+=(clang libclang-rt-14-dev libgtest-dev tmux) ;;
  fuzz) want+=(clang libclang-rt-14-dev) ;;
esac
missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
install_missing() {
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" && return 0
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" && return 0
  fi
  echo "Could not install the packages. Run:" >&2
  echo "    sudo apt-get install ${missing[*]}" >&2
  return 1
}
install_missing

# The release build of the benchmark library, once per PREFIX.
[ "$mode" = bench ] && [ $# -ge 2 ] || exit 0
prefix=$2
version=$(dpkg-query -W -f='${source:Version}' libbenchmark-dev)
stamp=$prefix/.debian-source-version
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ] && exit 0
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log=$prefix/build.log
echo "Building the benchmark library $version as a release build (log in $log)"
{
  # The machine's own archives as source archives, in a private apt state:
  # nothing of the system's apt configuration changes, and no root is needed.
  mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
  : > "$work/sources.list"
  [ -f /etc/apt/sources.list ] && sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > "$work/sources.list"
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" > "$work/parts/$(basename "$f")"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$work/parts/$(basename "$f")"
  done
  apt_private=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts="$work/parts"
               -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache"
               -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)")
  apt-get "${apt_private[@]}" update -qq &&
    (cd "$work/src" && apt-get "${apt_private[@]}" source --download-only -qq "benchmark=$version") &&
    (cd "$work/src" && dpkg-source --no-check -x ./*.dsc tree) &&
    cmake -S "$work/src/tree" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
      -DGIT_VERSION="${version%%-*}" -DBENCHMARK_ENABLE_TESTING=OFF \
      -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib &&
    cmake --build "$work/build" -j "$(nproc 2>/dev/null || echo 2)" &&
    cmake --install "$work/build"
} > "$log" 2>&1 && echo "$version" > "$stamp" && exit 0
echo "Could not build the benchmark library from Debian's source (see $log);" \
  "the benchmarks use Debian's library, built without NDEBUG." >&2
rm -rf "${prefix:?}/include" "${prefix:?}/lib"
exit 0
