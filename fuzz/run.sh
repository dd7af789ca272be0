#!/usr/bin/env bash
# Builds the command-separation fuzz target into build/fuzz/ and runs it for a fixed time from
# the seed corpus. Exits non-zero on any crash, broken invariant, leak or time-out; the input
# that caused it is left in build/fuzz/artifacts/.
# FUZZ_TIME overrides the run time in seconds (default 60).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build/fuzz"
"$root/fuzz/build.sh" "$out" >/dev/null
# New inputs go to a working corpus under build/, the seeds in the tree are only read.
mkdir -p "$out/corpus" "$out/artifacts"
echo "=== fuzz: CmdSeparator (${FUZZ_TIME:-60} s) ==="
"$out/cmdseparator_fuzz" \
  -max_total_time="${FUZZ_TIME:-60}" -timeout=10 -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/" \
  "$out/corpus" "$root/fuzz/corpus/cmdseparator"
