#!/usr/bin/env bash
# Runs the fuzz targets from their seed corpora and exits non-zero on any crash, broken property,
# leak or time-out; the input that caused it is left in build/fuzz/artifacts/<target>/.
#   fuzz/run.sh                  every target for a short fixed time each (FUZZ_TIME, default 20 s)
#   fuzz/run.sh TARGET SECONDS   one target for as long as asked
# Targets: cmdseparator coalescerfilter parseerror interpreter delivery. New inputs go to a
# working corpus under build/fuzz/corpus/<target>; the seeds in fuzz/corpus/<target> (which also
# keep every crash once found, as a test case) are only read.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
all=(cmdseparator coalescerfilter parseerror interpreter delivery)
if [ $# -eq 0 ]; then
  targets=("${all[@]}")
  seconds="${FUZZ_TIME:-20}"
elif [ $# -eq 2 ]; then
  targets=("$1")
  seconds="$2"
else
  echo "usage: fuzz/run.sh [TARGET SECONDS]" >&2
  exit 2
fi
bin="$("$root/fuzz/build.sh" "$root/build/fuzz-lib" "${targets[@]}")"
work="$root/build/fuzz"
for target in "${targets[@]}"; do
  # Longer inputs where length matters: long lines, long chains of operators.
  # The delivery target's inputs are scripts of steps: long ones from the start, not grown.
  extra=()
  case "$target" in
    interpreter) max_len=16384 ;;
    delivery) max_len=1024 extra=(-len_control=0) ;;
    *) max_len=4096 ;;
  esac
  mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
  echo "=== fuzz: $target ($seconds s) ==="
  "$bin/${target}_fuzz" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$target/" "${extra[@]}" \
    "$work/corpus/$target" "$root/fuzz/corpus/$target"
done
