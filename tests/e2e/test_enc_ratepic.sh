#!/usr/bin/env bash
# Picture layer and VBV model end to end:
#  - a 2816-line MPEG-2 picture needs slice_vertical_position_extension: two
#    slices per picture carry start code 0x101 (rows 0 and 128), and ffmpeg,
#    mpeg2dec and quellunpack all decode the stream;
#  - the VBV model advances the decoding time by one field period per field
#    picture and one frame period per frame picture, so the last picture's
#    decoding time is the start-up wait plus that many periods.
. "$(dirname "$0")/lib.sh"
need ffmpeg mpeg2dec

# --- tall pictures ---------------------------------------------------------
name=tall
par_set "$EXAMPLES/mpeg2-mpml.par" "$T/$name.par" 8=3 11=3 15=32 16=2816 31=32 32=2816 \
  19=2000000.0 23=8 24=8
if encode_case "$name" "$T/$name.par" "--width 32 --height 2816 --interlaced"; then
  pass "$name encodes"
  peers_check "$name" 32 2816 420 3 45
  # Taller than any profile allows: the decoder needs leave to take it.
  if (cd "$T/$name" && "$QUELLUNPACK" -q --max-size 32x2816 -f -o0 dec%d -b out.m2v >dec.out 2>dec.err) &&
    out=$("$YUVCMP" --quiet --exact --width 32 --height 2816 --frames 3 "$T/$name/rec%d" \
      "$T/$name/dec%d" 2>&1); then
    pass "$name quellunpack bit-exact"
  else
    fail "$name quellunpack: ${out:-$(head -c 300 "$T/$name/dec.err")}"
  fi
  # Byte-aligned 00 00 01 01: the first slice of each 128-row group.
  n101=$(od -An -tx1 -v -w1 "$T/$name/out.m2v" | awk '
    { b[NR % 4] = $1 } NR >= 4 && b[(NR - 3) % 4] == "00" && b[(NR - 2) % 4] == "00" &&
      b[(NR - 1) % 4] == "01" && b[NR % 4] == "01" { n++ } END { print n + 0 }')
  if [ "$n101" -eq 6 ]; then pass "$name: slice start code 0x101 twice per picture"; else fail "$name: $n101 slices with start code 0x101, expected 6"; fi
else
  fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
fi

# --- VBV decoding times ------------------------------------------------------
# 800 kbit/s, 20 x 16384 bit buffer: the start-up wait is
# 90000 * 7/8 * 20 * 16384 / 800000 = 32256 ticks. At 25 Hz a field takes
# 1800 ticks and an interlaced frame 3600.
for fieldpic in 0 1; do
  name=vbv$fieldpic
  par_set "$EXAMPLES/mpeg2-mpml.par" "$T/$name.par" 8=12 14=$fieldpic 15=176 16=144 31=176 32=144 \
    19=800000.0 20=20
  if ! encode_case "$name" "$T/$name.par" "--width 176 --height 144 --interlaced"; then
    fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
    continue
  fi
  if [ "$fieldpic" = 1 ]; then pics=24 period=1800; else pics=12 period=3600; fi
  got=$(grep -c '^vbv_delay=' "$T/$name/stat.out" || true)
  last=$(grep '^vbv_delay=' "$T/$name/stat.out" | tail -1 | sed -E 's/.*decoding_time=([0-9.]+).*/\1/')
  want=$(awk -v n="$pics" -v p="$period" 'BEGIN { printf "%.2f", 32256 + (n - 1) * p }')
  if [ "$got" -eq "$pics" ] && [ "$last" = "$want" ]; then
    pass "$name: $pics pictures, last decoding time $last"
  else
    fail "$name: $got pictures, last decoding time $last, expected $pics and $want"
  fi
  if grep -q 'vbv_delay' "$T/$name/enc.stderr"; then
    fail "$name: VBV warnings: $(grep -m3 vbv_delay "$T/$name/enc.stderr")"
  else
    pass "$name: no VBV warnings"
  fi
  peers_check "$name" 176 144 420 12 45
done
finish
