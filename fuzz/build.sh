#!/usr/bin/env bash
# Builds the command-separation fuzz target with clang and libFuzzer, outside the main build:
# the target compiles the separator's sources directly, with the address and undefined-behaviour
# sanitizers, and stops at the first undefined behaviour.
# Usage: fuzz/build.sh [output directory, default build/fuzz]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/fuzz}"
cxx="${CXX_FUZZ:-clang++}"
mkdir -p "$out"
"$cxx" -std=c++20 -g -O1 -Wall -Wextra -Werror -pthread \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer \
  -DBOOST_THREAD_VERSION=4 \
  -I"$root/include" -I"$root/tzk" \
  "$root/fuzz/CmdSeparatorFuzz.cpp" "$root/tzk/plugins/CmdSeparator.cpp" \
  -o "$out/cmdseparator_fuzz"
echo "$out/cmdseparator_fuzz"
