#!/usr/bin/env bash
# Encoder benchmark: one generated 720x576 interlaced sequence, encoded in the
# same run by quellpack (examples/mpeg2-mpml.par) and by ffmpeg's mpeg2video
# at the same bit rate on one thread. Prints both times, their ratio, and each
# encoder's PSNR against the source. Usage: bench/bench_encode.sh [frames]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${QUELL_BIN_DIR:-$src/build}
frames=${1:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/tools/seqgen" --width 720 --height 576 --interlaced --frames "$frames" src%d >/dev/null
"$build/tools/seqgen" --width 720 --height 576 --interlaced --frames "$frames" --layout stream src.yuv >/dev/null
rate=$(sed -n 19p "$src/examples/mpeg2-mpml.par" | awk '{print $1}')
awk -v n="$frames" 'NR == 8 { sub(/^[0-9]+/, n) } NR == 3 { sub(/^[^ ]+/, "-") } { print }' \
  "$src/examples/mpeg2-mpml.par" >in.par

now() { date +%s.%N; }
t0=$(now)
"$build/encoder/quellpack" in.par quell.m2v 2>/dev/null
t1=$(now)
ffmpeg -nostdin -v error -threads 1 -f rawvideo -pix_fmt yuv420p -s 720x576 -r 25 -i src.yuv \
  -c:v mpeg2video -threads 1 -b:v "${rate%.*}" -minrate "${rate%.*}" -maxrate "${rate%.*}" \
  -bufsize 1835008 -g 12 -bf 2 -flags +ilme+ildct -y ffmpeg.m2v
t2=$(now)

psnr() {  # decode with ffmpeg and compare with the source
  ffmpeg -nostdin -v error -i "$1" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -y "$1.yuv"
  "$build/tools/yuvcmp" --quiet --width 720 --height 576 --frames "$frames" src.yuv "$1.yuv" | sed 's/^frames: [0-9]*, //'
}
awk -v a="$t0" -v b="$t1" -v c="$t2" -v n="$frames" -v rate="$rate" 'BEGIN {
  q = b - a; f = c - b
  printf "frames: %d of 720x576 interlaced at %s bit/s\n", n, rate
  printf "quellpack:        %.2f s (%.1f frames/s)\n", q, n / q
  printf "ffmpeg mpeg2video: %.2f s (%.1f frames/s)\n", f, n / f
  printf "time ratio quellpack / ffmpeg: %.2f\n", q / f }'
echo "quellpack size $(stat -c %s quell.m2v) bytes, $(psnr quell.m2v)"
echo "ffmpeg    size $(stat -c %s ffmpeg.m2v) bytes, $(psnr ffmpeg.m2v)"
