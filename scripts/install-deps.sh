#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only those that are missing.
set -euo pipefail
packages=(g++ make cmake clang-format libboost1.81-all-dev libtbb-dev libgtest-dev libgmock-dev googletest libbenchmark-dev)
packages+=(clang libclang-rt-14-dev)  # the libFuzzer build of fuzz/
if [ "${1:-}" = bench ]; then packages+=(valgrind); fi  # make bench: the instruction counts
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${missing[@]}"
