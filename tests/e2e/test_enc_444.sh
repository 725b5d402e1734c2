#!/usr/bin/env bash
# 4:4:4 encodes (twelve blocks per macroblock, chrominance blocks that follow
# the macroblock's frame/field DCT choice): frame pictures with interlaced and
# progressive content, and field pictures of either parity. For each, ffmpeg
# must decode every frame to 45 dB against our reconstruction and quellunpack
# must reproduce the reconstruction byte for byte.
. "$(dirname "$0")/lib.sh"
need ffmpeg

W=96
H=64
# A reserved profile value admits 4:4:4 (the conformance checks are skipped).
common=("8=6" "11=6" "15=$W" "16=$H" "31=$W" "32=$H" "19=300000.0" "20=40" "23=8" "26=3")

# name | seqgen options | overrides | quellunpack flags
cases=(
  "444-interlaced-frames|--interlaced|12=3|-f"
  "444-interlaced-m1|--interlaced --content edges|12=1|-f"
  "444-progressive|--content edges|25=1 35=1 1 1 41=1|"
  "444-fields-tff|--interlaced|14=1 34=1|-f"
  "444-fields-bff|--interlaced|14=1 34=0 12=1|-f"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name gen overrides dflags <<<"$row"
  mapfile -t sets < <(sed -E 's/ ([0-9]+=)/\n\1/g' <<<"$overrides")
  par_set "$EXAMPLES/mpeg2-422hp.par" "$T/$name.par" "${common[@]}" "${sets[@]}"
  if ! encode_case "$name" "$T/$name.par" "--width $W --height $H --chroma 444 $gen"; then
    fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
    continue
  fi
  dir=$T/$name
  vbv_check "$name" "$dir/out.m2v"
  if ffmpeg -nostdin -v error -xerror -i "$dir/out.m2v" -fps_mode passthrough -f rawvideo \
    -pix_fmt yuv444p "$dir/ff.yuv" 2>"$dir/ff.err" && [ ! -s "$dir/ff.err" ]; then
    psnr_check $W $H 444 6 "$dir/rec%d" "$dir/ff.yuv" 45 "$name ffmpeg"
  else
    fail "$name: ffmpeg reported: $(head -c 300 "$dir/ff.err")"
  fi
  # shellcheck disable=SC2086
  if (cd "$dir" && "$QUELLUNPACK" -q $dflags -o0 dec%d -b out.m2v >dec.out 2>dec.err); then
    if out=$("$YUVCMP" --quiet --exact --width $W --height $H --chroma 444 --frames 6 \
      "$dir/rec%d" "$dir/dec%d" 2>&1); then
      pass "$name quellunpack bit-exact"
    else
      fail "$name quellunpack: $out"
    fi
  else
    fail "$name: quellunpack failed: $(head -c 300 "$dir/dec.err")"
  fi
done
echo "note: mpeg2dec is not compared here: pgm2yuv reads 4:2:0 and 4:2:2 pictures only"
finish
