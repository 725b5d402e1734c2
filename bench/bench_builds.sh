#!/usr/bin/env bash
# Paired speed comparison of two builds of Quell (for example the tree before
# and after a change) on the same inputs: a 720x576 interlaced sequence for
# the encoder and a 720x576 interlaced ffmpeg stream for the decoder. Runs
# A and B in turn, RUNS times each, pinned to one core, and prints each
# build's median time and the median of the per-pair ratios B / A. Both
# builds must produce the same bytes, which it checks. A benchmark, not a test.
#   bench/bench_builds.sh BUILD_A BUILD_B [RUNS] [CORE]
set -euo pipefail
a=$(cd "${1:?usage: bench_builds.sh BUILD_A BUILD_B [RUNS] [CORE]}" && pwd)
b=$(cd "${2:?usage: bench_builds.sh BUILD_A BUILD_B [RUNS] [CORE]}" && pwd)
runs=${3:-9}
core=${4:-2}
src=$(cd "$(dirname "$0")/.." && pwd)
for c in ffmpeg taskset; do
  command -v "$c" >/dev/null || { echo "bench_builds: $c is not installed" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$a/tools/seqgen" --width 720 --height 576 --interlaced --frames 30 src%d >/dev/null
awk 'NR == 8 { sub(/^[0-9]+/, 30) } NR == 3 { sub(/^[^ ]+/, "-") } { print }' \
  "$src/examples/mpeg2-mpml.par" >in.par
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -frames:v 150 \
  -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -flags +ilme+ildct -top 1 -g 12 -bf 2 \
  -f mpeg2video il576.m2v

# secs CMD... : wall-clock seconds of one pinned run.
secs() {
  local t0 t1
  t0=$(date +%s.%N)
  taskset -c "$core" "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair NAME CMD-TEMPLATE : runs the command with @ replaced by each build.
pair() {
  local name=$1 i ta tb
  shift
  : >"$name.a"
  : >"$name.b"
  : >"$name.r"
  for ((i = 0; i <= runs; i++)); do
    ta=$(secs "${@//@/$a}")
    tb=$(secs "${@//@/$b}")
    ((i == 0)) && continue # warm-up
    echo "$ta" >>"$name.a"
    echo "$tb" >>"$name.b"
    awk -v x="$ta" -v y="$tb" 'BEGIN { printf "%.4f\n", y / x }' >>"$name.r"
  done
  printf '%-12s A %7.3f s   B %7.3f s   B/A %.3f (pair min %.3f, max %.3f)\n' "$name" \
    "$(median <"$name.a")" "$(median <"$name.b")" "$(median <"$name.r")" \
    "$(sort -g "$name.r" | head -1)" "$(sort -g "$name.r" | tail -1)"
}

"$a/encoder/quellpack" in.par a.m2v >/dev/null 2>&1
"$b/encoder/quellpack" in.par b.m2v >/dev/null 2>&1
cmp -s a.m2v b.m2v || { echo "bench_builds: the two encoders make different streams" >&2; exit 1; }
echo "A: $a"
echo "B: $b"
echo "$runs paired runs each on core $core; encoder: 30 frames 720x576 interlaced, decoder: 150 frames"
pair encode @/encoder/quellpack in.par out.m2v
pair decode @/decoder/quellunpack -q -b il576.m2v
pair decode-o0 @/decoder/quellunpack -q -f -o0 dec%d -b il576.m2v
