#!/usr/bin/env bash
# The main job on a built-in default: builds the programs, generates a
# 720x576 interlaced test sequence, encodes it as MPEG-2 MP@ML with
# examples/mpeg2-mpml.par, reports size, bit rate and PSNR from the
# statistics report, then decodes the stream back with quellunpack and checks
# that it reproduces the encoder's reconstruction exactly.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
work=$src/out/demo
rm -rf "$work" && mkdir -p "$work" && cd "$work"
frames=$(sed -n 8p "$src/examples/mpeg2-mpml.par" | awk '{print $1}')
"$src/build/tools/seqgen" --width 720 --height 576 --interlaced --frames "$frames" src%d >/dev/null
echo "== 1. quellpack encodes $frames frames of a generated 720x576 interlaced test sequence"
echo "      as MPEG-2 Main Profile @ Main Level (examples/mpeg2-mpml.par), 5 Mbit/s, N 12, M 3"
"$src/build/encoder/quellpack" "$src/examples/mpeg2-mpml.par" stream.m2v 2>encode.log
bytes=$(stat -c %s stream.m2v)
awk -v b="$bytes" -v n="$frames" 'BEGIN { printf "stream.m2v: %d bytes, so %.0f bit/s at 25 frames/s (the rate control aims at 5000000)\n", b, b * 8 * 25 / n }'
awk '/^[YUV]: variance/ { gsub(/[(),]/, " "); for (i = 1; i <= NF; i++) if ($i == "dB") { s[$1] += $(i - 1); c[$1]++; break } }
     END { printf "mean PSNR of the encoder'"'"'s reconstruction against the source (statistics report stat.out;\nhigher is closer, above 40 dB differences are hard to see): Y %.2f dB, U %.2f dB, V %.2f dB\n", s["Y:"] / c["Y:"], s["U:"] / c["U:"], s["V:"] / c["V:"] }' stat.out
echo "== 2. quellunpack decodes stream.m2v into dec/frame0.Y ... and the frames are compared"
echo "      with the encoder's reconstruction rec0.Y ...: encoder and decoder share one inverse DCT"
mkdir -p dec
"$src/build/decoder/quellunpack" -q -f -o0 dec/frame%d -b stream.m2v
"$src/build/tools/yuvcmp" --quiet --exact --width 720 --height 576 --frames "$frames" rec%d dec/frame%d
echo "all $frames decoded frames equal the encoder's reconstruction byte for byte (a difference would stop here)"
echo "files are in $work: stream.m2v, the statistics report stat.out, src*, rec* and dec/"
