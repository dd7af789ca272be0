#!/usr/bin/env bash
# Installs the Debian packages of a set, only those that are missing:
#   run   what the library and the sample host need to build and run (make run)
#   test  that and the test tools: GoogleTest, Google Benchmark, clang-format, and clang for the
#         libFuzzer build of fuzz/ (make test, .ci/run)
#   bench that and valgrind, for the instruction counts (make bench)
# With --dry-run it only prints the packages it would install.
set -euo pipefail
usage() { echo "usage: $0 run|test|bench [--dry-run]" >&2; exit 2; }
[ $# -ge 1 ] || usage
set_name=$1
dry_run=false
[ $# -ge 2 ] && { [ "$2" = --dry-run ] || usage; dry_run=true; }
packages=(g++ make cmake libboost1.81-dev libboost-thread1.81-dev libboost-log1.81-dev
  libboost-system1.81-dev libtbb-dev)
test_tools=(libgtest-dev libgmock-dev googletest libbenchmark-dev clang-format clang
  libclang-rt-14-dev)
case "$set_name" in
  run) ;;
  test) packages+=("${test_tools[@]}") ;;
  bench) packages+=("${test_tools[@]}" valgrind) ;;
  *) usage ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if $dry_run; then
  echo "Would install: ${missing[*]:-nothing}"
  exit 0
fi
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${missing[@]}"
