#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer, in a configuration of their own: the library
# and the stand-in host compiled for coverage with the address and undefined-behaviour sanitizers
# (stopping at the first undefined behaviour), and each target linked against them.
# Usage: fuzz/build.sh [build directory, default build/fuzz-lib] [target...]
# Prints the directory that holds the targets (<name>_fuzz).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/fuzz-lib}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(cmdseparator coalescerfilter parseerror interpreter delivery)
fi
# One build at a time in a build directory: runs of several targets may start together.
mkdir -p "$out"
exec 9>"$out/.fuzz-build.lock"
flock 9
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
flags="$flags -fno-omit-frame-pointer -fsanitize-ignorelist=$root/fuzz/ubsan-ignore.txt"
cmake -S "$root" -B "$out" \
  -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTZK_BUILD_FUZZ=ON -DTZK_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$out" -j "${FUZZ_JOBS:-4}" --target "${targets[@]/%/_fuzz}" >/dev/null
echo "$out/fuzz"
