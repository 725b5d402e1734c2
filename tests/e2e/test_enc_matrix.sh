#!/usr/bin/env bash
# Encoder acceptance matrix: for each configuration, encode two GOPs or more of
# a generated sequence, then
#  - ffmpeg and mpeg2dec must decode exactly nframes frames matching our
#    reconstruction files to 45 dB on every frame and component;
#  - quellunpack must reproduce the reconstruction files byte for byte;
#  - the stream size must be within 10 % of bit_rate x duration.
. "$(dirname "$0")/lib.sh"
need ffmpeg mpeg2dec

# Small pictures keep the suite fast; the sizes are set on lines 15/16 and
# the display sizes on lines 31/32 of the parameter file.
size() { echo "15=$1" "16=$2" "31=$1" "32=$2"; }
cif_rate=("19=800000.0" "20=20")

MATRIX=$T/matrix.txt
# A flat-ish, non-default matrix: every entry 16 + (row + column).
for r in 0 1 2 3 4 5 6 7; do
  echo "$((8 + r)) $((9 + r)) $((10 + r)) $((11 + r)) $((12 + r)) $((13 + r)) $((14 + r)) $((15 + r))"
done >"$MATRIX"

# name | example | seqgen options | width height chroma | interlaced(-f) | overrides
cases=(
  "mpeg1-sif|mpeg1-sif.par|--width 352 --height 240|352 240 420|0|$(size 352 240) 18=4 19=1150000.0"
  "mpeg2-progressive|mpeg2-progressive.par|--width 176 --height 144|176 144 420|0|$(size 176 144) ${cif_rate[*]} 11=6 8=12"
  "mpeg2-interlaced|mpeg2-mpml.par|--width 176 --height 144 --interlaced|176 144 420|1|$(size 176 144) ${cif_rate[*]} 11=6"
  "mpeg2-dualprime|mpeg2-mpml.par|--width 176 --height 144 --interlaced|176 144 420|1|$(size 176 144) ${cif_rate[*]} 11=6 12=1"
  "mpeg2-n15m3|mpeg2-mpml.par|--width 176 --height 144 --content edges|176 144 420|1|$(size 176 144) ${cif_rate[*]} 8=30 11=15"
  "mpeg2-altscan|mpeg2-mpml.par|--width 176 --height 144 --interlaced|176 144 420|1|$(size 176 144) ${cif_rate[*]} 11=6 39=1 1 1"
  "mpeg2-intravlc1|mpeg2-progressive.par|--width 176 --height 144|176 144 420|0|$(size 176 144) ${cif_rate[*]} 11=6 8=12 38=1 1 1"
  "mpeg2-qscale-linear|mpeg2-progressive.par|--width 176 --height 144|176 144 420|0|$(size 176 144) ${cif_rate[*]} 11=6 8=12 37=0 0 0"
  "mpeg2-qscale-nonlinear|mpeg2-mpml.par|--width 176 --height 144|176 144 420|1|$(size 176 144) ${cif_rate[*]} 11=6 37=1 1 1"
  "mpeg2-dc9|mpeg2-mpml.par|--width 176 --height 144|176 144 420|1|$(size 176 144) ${cif_rate[*]} 11=6 33=1"
  "mpeg2-dc10|mpeg2-mpml.par|--width 176 --height 144|176 144 420|1|$(size 176 144) ${cif_rate[*]} 11=6 33=2"
  "mpeg2-matrices|mpeg2-mpml.par|--width 176 --height 144 --interlaced|176 144 420|1|$(size 176 144) ${cif_rate[*]} 11=6 4=$MATRIX 5=$MATRIX"
  "mpeg2-noise|mpeg2-progressive.par|--width 176 --height 144 --content noise|176 144 420|0|$(size 176 144) 19=4000000.0 20=40 11=6 8=12"
  "mpeg2-422hp|mpeg2-422hp.par|--width 176 --height 144 --chroma 422 --interlaced|176 144 422|1|$(size 176 144) 19=1500000.0 20=40 11=6"
  "mpeg2-odd-100x100|mpeg2-progressive.par|--width 100 --height 100|100 100 420|0|$(size 100 100) 19=400000.0 20=10 11=6 8=12"
  "mpeg2-352x240|mpeg2-progressive.par|--width 352 --height 240|352 240 420|0|$(size 352 240) 19=1500000.0 20=40 11=6 8=12"
  "mpeg2-odd-interlaced|mpeg2-mpml.par|--width 120 --height 90 --interlaced|120 90 420|1|$(size 120 90) 19=400000.0 20=10 11=6"
  "input-planar|mpeg2-progressive.par|--width 176 --height 144 --layout planar|176 144 420|0|$(size 176 144) ${cif_rate[*]} 11=6 8=12 7=1"
  "input-ppm|mpeg2-progressive.par|--width 176 --height 144 --layout ppm|176 144 420|0|$(size 176 144) ${cif_rate[*]} 11=6 8=12 7=2"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name example gen geom inter overrides <<<"$row"
  read -r w h c <<<"$geom"
  # Overrides are LINE=VALUE words; a value may hold blanks ("39=1 1 1"),
  # so split before each LINE= word.
  mapfile -t sets < <(sed -E 's/ ([0-9]+=)/\n\1/g' <<<"$overrides")
  mkdir -p "$T/$name"
  par_set "$EXAMPLES/$example" "$T/$name.par" "${sets[@]}"
  if ! encode_case "$name" "$T/$name.par" "$gen"; then
    fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
    continue
  fi
  n=$(sed -n 8p "$T/$name.par" | awk '{print $1}')
  if [ "$name" = mpeg2-dualprime ]; then
    dp=$(map_count "$name" p)
    if [ "$dp" -gt 0 ]; then pass "$name codes $dp dual-prime macroblocks"; else fail "$name codes no dual-prime macroblock"; fi
  fi
  peers_check "$name" "$w" "$h" "$c" "$n" 45

  # Our decoder reproduces the reconstruction exactly.
  flags=(-q)
  [ "$inter" = 1 ] && flags+=(-f)
  if (cd "$T/$name" && "$QUELLUNPACK" "${flags[@]}" -o0 dec%d -b out.m2v >dec.out 2>dec.err); then
    if out=$("$YUVCMP" --quiet --exact --width "$w" --height "$h" --chroma "$c" --frames "$n" \
      "$T/$name/rec%d" "$T/$name/dec%d" 2>&1); then
      pass "$name quellunpack bit-exact"
    else
      fail "$name quellunpack: $out"
    fi
  else
    fail "$name: quellunpack failed: $(head -c 300 "$T/$name/dec.err")"
  fi

  # Stream size against the target rate over the whole run.
  rate=$(sed -n 19p "$T/$name.par" | awk '{print $1}')
  fps=$(sed -n 18p "$T/$name.par" | awk '{split("0 23.976 24 25 29.97 30 50 59.94 60", r, " "); print r[$1 + 1]}')
  bytes=$(stat -c %s "$T/$name/out.m2v")
  ratio=$(awk -v b="$bytes" -v n="$n" -v f="$fps" -v r="$rate" 'BEGIN { printf "%.3f", b * 8 / (n / f) / r }')
  if awk -v x="$ratio" 'BEGIN { exit !(x >= 0.9 && x <= 1.1) }'; then
    pass "$name size $bytes bytes, $ratio of bit_rate x duration"
  else
    fail "$name size $bytes bytes is $ratio of bit_rate x duration"
  fi
done
finish
