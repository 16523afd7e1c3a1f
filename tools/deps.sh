#!/usr/bin/env bash
# Installs the Debian packages the build, the tests or the demo need and
# the machine lacks: through apt-get, with sudo when not root. Where neither
# works it prints the command to run and fails.
set -euo pipefail
want=(g++ cmake make pkg-config libncurses-dev)
case "${1:-build}" in
  test) want+=(libgtest-dev tmux) ;;
  bench) want+=(libbenchmark-dev) ;;
  fuzz) want+=(clang libclang-rt-14-dev) ;;
esac
missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" && exit 0
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" && exit 0
fi
echo "Could not install the packages. Run:" >&2
echo "    sudo apt-get install ${missing[*]}" >&2
exit 1
