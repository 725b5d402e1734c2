#!/usr/bin/env bash
# Decoding speed: quellunpack against ffmpeg (one thread) and mpeg2dec on the
# same 720x576 interlaced MPEG-2 stream made by ffmpeg, no output files.
# Prints the three times and the ratios. A benchmark, not a test.
#   bench/bench_decode.sh [BUILD_DIR] [FRAMES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
frames=${2:-150}
unpack=$build/decoder/quellunpack
for c in ffmpeg mpeg2dec bc; do
  command -v "$c" >/dev/null || { echo "bench_decode: $c is not installed" >&2; exit 1; }
done
[ -x "$unpack" ] || { echo "bench_decode: no $unpack (build first)" >&2; exit 1; }

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
stream=$T/il576.m2v
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25" -frames:v "$frames" \
  -c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -flags +ilme+ildct -top 1 -g 12 -bf 2 \
  -f mpeg2video "$stream"
echo "stream: 720x576 interlaced 4:2:0, $frames frames, $(stat -c %s "$stream") bytes"

# best of three wall-clock runs, in seconds
best() {
  local b="" t0 t1 t i
  for i in 1 2 3; do
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

tq=$(best "$unpack" -q -b "$stream")
tf=$(best ffmpeg -nostdin -v error -threads 1 -i "$stream" -f null -)
tm=$(best mpeg2dec -o null "$stream")

printf 'quellunpack            %8.3f s  %7.1f frames/s\n' "$tq" "$(echo "$frames / $tq" | bc -l)"
printf 'ffmpeg -threads 1      %8.3f s  %7.1f frames/s\n' "$tf" "$(echo "$frames / $tf" | bc -l)"
printf 'mpeg2dec -o null       %8.3f s  %7.1f frames/s\n' "$tm" "$(echo "$frames / $tm" | bc -l)"
printf 'quellunpack / ffmpeg   %8.2f\n' "$(echo "$tq / $tf" | bc -l)"
printf 'quellunpack / mpeg2dec %8.2f\n' "$(echo "$tq / $tm" | bc -l)"
