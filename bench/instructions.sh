#!/usr/bin/env bash
# Counts the instructions of the packet's road under callgrind, which do not move with the
# machine's load: per packet, delivering 64 native tasks to a queue manager of the same thread and
# draining them at the prompt; and per character of a typed command line beyond its fixed cost,
# from two lines of different lengths. Only the functions tzk_measured_* of tzk_instructions
# count (bench/Instructions.cpp). Usage: bench/instructions.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/default}
program="$build/bench/tzk_instructions"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The instructions counted in the measured region of one run of the program.
count() {
  local name=$1
  shift
  valgrind --tool=callgrind --collect-atstart=no --toggle-collect='tzk_measured_*' \
    --callgrind-out-file="$out/$name" "$program" "$@" >"$out/$name.log" 2>&1 ||
    { cat "$out/$name.log" >&2; echo "tzk_instructions $* failed" >&2; exit 1; }
  awk '/^(summary|totals):/ { print $2; exit }' "$out/$name"
}

short=64
long=4160
packets=$(count packets packets)
shortLine=$(count short command "$short")
longLine=$(count long command "$long")

perPacket=$((packets / 64))
perChar=$(((longLine - shortLine) / (long - short)))
fixed=$((shortLine - perChar * short))

printf '\n%-42s %12s %10s %s\n' "instructions (callgrind)" "TZK" "target" "met"
row() { printf '%-42s %12s %10s %s\n' "$1" "$2" "$3" "$4"; }
met() { [ "$1" -le "$2" ] && echo yes || echo NO; }
row "per packet, 64 delivered then drained" "$perPacket" "<= 9000" "$(met "$perPacket" 9000)"
row "per character of a typed command" "$perChar" "<= 35" "$(met "$perChar" 35)"
row "typed command, fixed cost" "$fixed" "-" ""
