#!/usr/bin/env bash
# Counts the instructions of the packet's road under callgrind, which do not move with the
# machine's load: per packet, delivering 64 native tasks to a queue manager of the same thread and
# draining them at the prompt; and per character of a typed command line beyond its fixed cost,
# from two lines of different lengths, apart from what the stand-in interpreter spends evaluating
# the text. Only the functions tzk_measured_* of tzk_instructions count
# (bench/Instructions.cpp). Usage: bench/instructions.sh [BUILD_DIR]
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

# The instructions of the stand-in interpreter's own work on the text in a run: its evaluation
# and its code-block check, which a host's interpreter does in its own way.
interpreter() {
  callgrind_annotate --inclusive=yes --threshold=100 "$out/$1" 2>/dev/null |
    awk '!/=>/ && /host\/src\/interpreter\/[A-Za-z]+\.cpp:(inEvalCmdWithLocalReturnInDesiredWSAndPublishEvents|inIsCodeBlockComplete)\(/ {
           gsub(",", "", $1); sum += $1 } END { print sum + 0 }'
}

short=64
long=4160
packets=$(count packets packets)
shortLine=$(count short command "$short")
longLine=$(count long command "$long")

perPacket=$((packets / 64))
perChar=$(((longLine - shortLine) / (long - short)))
fixed=$((shortLine - perChar * short))
interpreterPerChar=$((($(interpreter long) - $(interpreter short)) / (long - short)))
libraryPerChar=$((perChar - interpreterPerChar))

printf '\n%-42s %12s %10s %s\n' "instructions (callgrind)" "TZK" "target" "met"
row() { printf '%-42s %12s %10s %s\n' "$1" "$2" "$3" "$4"; }
met() { [ "$1" -le "$2" ] && echo yes || echo NO; }
row "per packet, 64 delivered then drained" "$perPacket" "<= 9000" "$(met "$perPacket" 9000)"
row "per character of a typed command" "$libraryPerChar" "<= 35" "$(met "$libraryPerChar" 35)"
row "  and the interpreter's evaluation of it" "$interpreterPerChar" "-" ""
row "typed command, fixed cost" "$fixed" "-" ""
