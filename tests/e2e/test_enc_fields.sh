#!/usr/bin/env bash
# Field-picture coding: top and bottom field first, M = 3 and M = 1 (field
# dual prime), 4:2:0 and 4:2:2, 720x576 and 720x480 at 30000/1001. ffmpeg and
# mpeg2dec must decode nframes frames matching our reconstruction to 45 dB,
# and quellunpack must reproduce it byte for byte.
. "$(dirname "$0")/lib.sh"
need ffmpeg mpeg2dec

size() { echo "15=$1" "16=$2" "31=$1" "32=$2"; }

# name | example | seqgen options | width height chroma | overrides
cases=(
  "field-tff-m3-576|mpeg2-mpml.par|--width 720 --height 576 --interlaced|720 576 420|14=1 11=6 34=1"
  "field-bff-m1-480|mpeg2-mpml.par|--width 720 --height 480 --interlaced --content edges|720 480 420|$(size 720 480) 14=1 11=6 12=1 18=4 34=0"
  "field-bff-m3-480|mpeg2-mpml.par|--width 720 --height 480 --interlaced|720 480 420|$(size 720 480) 14=1 11=6 18=4 34=0"
  "field-tff-m1-576|mpeg2-mpml.par|--width 720 --height 576 --interlaced --content edges|720 576 420|14=1 11=6 12=1 34=1"
  "field-422-tff-m3|mpeg2-422hp.par|--width 352 --height 288 --chroma 422 --interlaced|352 288 422|$(size 352 288) 14=1 11=6 19=4000000.0 34=1"
  "field-422-bff-m1|mpeg2-422hp.par|--width 352 --height 288 --chroma 422 --interlaced|352 288 422|$(size 352 288) 14=1 11=6 12=1 19=4000000.0 34=0"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name example gen geom overrides <<<"$row"
  read -r w h c <<<"$geom"
  mapfile -t sets < <(sed -E 's/ ([0-9]+=)/\n\1/g' <<<"$overrides")
  par_set "$EXAMPLES/$example" "$T/$name.par" "${sets[@]}"
  if ! encode_case "$name" "$T/$name.par" "$gen"; then
    fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
    continue
  fi
  n=$(sed -n 8p "$T/$name.par" | awk '{print $1}')
  if [[ $name == *-m1-* || $name == *-m1 ]]; then
    dp=$(map_count "$name" p)
    if [ "$dp" -gt 0 ]; then pass "$name codes $dp dual-prime macroblocks"; else fail "$name codes no dual-prime macroblock"; fi
  fi
  peers_check "$name" "$w" "$h" "$c" "$n" 45
  unpack_check "$name" "$w" "$h" "$c" "$n"
done

# Progress text of a two-frame field run, 176x144 interlaced: 10 macroblock
# rows per frame, so 5 per field, each ending in a full stop, the last row of
# a field followed by a line feed.
for tff in 1 0; do
  first=top second=bot
  [ "$tff" = 0 ] && first=bot second=top
  name=progress-$first
  par_set "$EXAMPLES/mpeg2-mpml.par" "$T/$name.par" $(size 176 144) "8=2" "14=1" "34=$tff" "19=800000.0" "20=20"
  if encode_case "$name" "$T/$name.par" "--width 176 --height 144"; then
    expect=$(printf 'Encoding frame 0 \nfirst field  (%s) .....\nsecond field (%s) .....\nEncoding frame 1 \nfirst field  (%s) .....\nsecond field (%s) .....\n' \
      "$first" "$second" "$first" "$second")
    if [ "$(cat "$T/$name/enc.stderr")" = "$expect" ]; then
      pass "$name progress text"
    else
      fail "$name progress text: $(od -c "$T/$name/enc.stderr" | head -12)"
    fi
  else
    fail "$name: quellpack failed"
  fi
done
finish
