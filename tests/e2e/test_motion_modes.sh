#!/usr/bin/env bash
# Motion estimation modes of frame pictures end to end: frame dual prime
# (M = 1), field and frame prediction in P and B frames, frame-only
# prediction of progressive frames, and search windows far larger than the
# picture. Each stream must decode in ffmpeg and mpeg2dec to our
# reconstruction (45 dB) and in quellunpack bit for bit.
. "$(dirname "$0")/lib.sh"
need ffmpeg mpeg2dec

size() { echo "15=$1" "16=$2" "31=$1" "32=$2"; }
wide="51=4 4 40 40 52=4 4 40 40 53=4 4 40 40 54=4 4 40 40 55=4 4 40 40"

# name | seqgen options | width height | overrides | map characters that must occur
cases=(
  "frame-m1-dualprime|--width 352 --height 288 --interlaced|352 288|$(size 352 288) 8=6 11=6 12=1 19=3000000.0|p f"
  "frame-m3-fields|--width 352 --height 288 --interlaced|352 288|$(size 352 288) 8=7 11=6 19=3000000.0|f d"
  "frame-m3-bff|--width 352 --height 288 --interlaced --content edges|352 288|$(size 352 288) 8=7 11=6 34=0 19=3000000.0|f"
  "frame-progressive|--width 352 --height 288|352 288|$(size 352 288) 8=7 11=6 25=1 41=1 35=1 1 1 19=3000000.0|F D"
  "frame-wide-search|--width 176 --height 144 --interlaced --content edges|176 144|$(size 176 144) 8=7 11=6 19=1500000.0 $wide|F"
  "frame-m1-wide|--width 176 --height 144 --interlaced|176 144|$(size 176 144) 8=5 11=5 12=1 19=1500000.0 $wide|p"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name gen geom overrides chars <<<"$row"
  read -r w h <<<"$geom"
  mapfile -t sets < <(sed -E 's/ ([0-9]+=)/\n\1/g' <<<"$overrides")
  par_set "$EXAMPLES/mpeg2-mpml.par" "$T/$name.par" "${sets[@]}"
  if ! encode_case "$name" "$T/$name.par" "$gen"; then
    fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
    continue
  fi
  n=$(sed -n 8p "$T/$name.par" | awk '{print $1}')
  for ch in $chars; do
    k=$(map_count "$name" "$ch")
    if [ "$k" -gt 0 ]; then pass "$name codes $k '$ch' macroblocks"; else fail "$name codes no '$ch' macroblock"; fi
  done
  peers_check "$name" "$w" "$h" 420 "$n" 45
  if (cd "$T/$name" && "$QUELLUNPACK" -q -f -o0 dec%d -b out.m2v >/dev/null 2>dec.err) &&
    out=$("$YUVCMP" --quiet --exact --width "$w" --height "$h" --chroma 420 --frames "$n" \
      "$T/$name/rec%d" "$T/$name/dec%d" 2>&1); then
    pass "$name quellunpack bit-exact"
  else
    fail "$name quellunpack: ${out:-$(head -c 300 "$T/$name/dec.err")}"
  fi
done

finish
