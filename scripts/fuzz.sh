#!/usr/bin/env bash
# One fuzzing round of a harness built with -DQUELL_FUZZ=ON:
#
#   scripts/fuzz.sh BUILD_DIR decoder|parfile SECONDS WORKERS [CPUS]
#
# runs libFuzzer in fork mode with WORKERS processes for SECONDS (pinned to
# CPUS, a taskset list, when given) over a working corpus in
# out/fuzz/NAME/corpus, seeded from tests/fuzz/corpus/NAME and
# tests/fuzz/regressions/NAME. A crash, leak, hang or memory blow-up is
# saved and the round goes on: reproducers land in out/fuzz/NAME/artifacts/,
# the log in out/fuzz/NAME/fuzz.log, whose last lines are printed.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
name=$2 seconds=$3 workers=$4 cpus=${5:-}
harness=$build/tests/fuzz/fuzz_$name
[ -x "$harness" ] || { echo "no $harness: build with -DQUELL_FUZZ=ON" >&2; exit 1; }
work=$src/out/fuzz/$name
mkdir -p "$work/corpus" "$work/artifacts"
cp -n "$src/tests/fuzz/corpus/$name"/* "$work/corpus/"
find "$src/tests/fuzz/regressions/$name" -type f ! -name 'README*' -exec cp -n {} "$work/corpus/" \;
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
# Huge declared pictures are skipped by the decoder harness; the limits
# catch whatever still allocates without bound. The programs' messages are
# dropped (crash reports still reach the log).
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
  "${pin[@]}" "$harness" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=20 \
  -max_len=32768 -close_fd_mask=3 -artifact_prefix="$work/artifacts/" "$work/corpus" \
  >"$work/fuzz.log" 2>&1 || true
grep -E '^#[0-9]+' "$work/fuzz.log" | tail -2
grep -cE '^(==[0-9]+==ERROR|SUMMARY)' "$work/fuzz.log" || true
ls -la "$work/artifacts"
