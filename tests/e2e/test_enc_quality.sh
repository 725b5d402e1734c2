#!/usr/bin/env bash
# The quality mode (quellpack --mode quality) end to end, in every picture
# structure and chroma format, MPEG-1 included, and in the formats people
# encode (DVD PAL, NTSC film with pulldown, SVCD, VCD, 1080i and 4:2:2 1080i
# at 50 Mbit/s with closed groups). For each stream:
#  - quellprobe's VBV verifier finds no violation;
#  - ffmpeg and mpeg2dec decode every frame at >= 45 dB against the
#    reconstruction (ffmpeg alone for 4:4:4, which mpeg2dec's pictures do
#    not carry), and quellunpack reproduces the reconstruction byte for byte;
#  - the report names the mode's choices for every picture.
# Then the point of the mode: on textured interlaced material at the same
# rate it must beat the reference mode's PSNR against the source by half a dB.
. "$(dirname "$0")/lib.sh"
need ffmpeg mpeg2dec

size() { echo "15=$1" "16=$2" "31=$1" "32=$2"; }
small="$(size 176 144) 19=700000.0 20=20"

# name | example | seqgen options | overrides | frames pictures | options
# Overrides past line 55 are the optional lines (58 pulldown, 59
# vbr_quantiser). pictures: coded pictures (two per frame for fields).
cases=(
  "mpeg1|mpeg1-sif.par|--content texture|$small|8 8|"
  "progressive|mpeg2-progressive.par|--content edges|$small 18=3|8 8|"
  "interlaced-frames|mpeg2-mpml.par|--interlaced|$small|9 9|"
  "interlaced-m1|mpeg2-mpml.par|--interlaced --content edges|$small 12=1|6 6|"
  "fields-tff|mpeg2-mpml.par|--interlaced|$small 14=1|7 14|"
  "fields-bff-m1|mpeg2-mpml.par|--interlaced|$small 14=1 34=0 12=1|5 10|"
  "422-frames|mpeg2-422hp.par|--interlaced --chroma 422|$small|7 7|"
  "422-fields|mpeg2-422hp.par|--interlaced --chroma 422|$small 14=1|6 12|"
  "444-frames|mpeg2-422hp.par|--interlaced --chroma 444|$small 23=8 26=3|6 6|"
  "intra-only|mpeg2-mpml.par|--interlaced|$small 11=1 12=1|5 5|"
  "vbr|mpeg2-mpml.par|--interlaced|$small 56=0 57=0 58=0 59=6|8 8|"
  "pulldown|ntsc-film-pulldown.par|--content texture|$(size 128 96) 19=400000.0 20=16|12 12|"
  "aq|mpeg2-mpml.par|--interlaced|$small|8 8|--aq 1"
  # The formats people encode, at their real sizes and rates.
  "dvd-pal|mpeg2-mpml.par|--interlaced|19=6000000.0 56=1|6 6|"
  "dvd-ntsc-film|ntsc-film-pulldown.par|--content texture|19=5000000.0|8 8|"
  "svcd|mpeg2-mpml.par|--interlaced|15=480 31=480 19=2500000.0|6 6|"
  "vcd|mpeg1-sif.par|--content texture|$(size 352 288) 19=1150000.0 20=20|8 8|"
  "hd-1080i25|mpeg2-mpml.par|--interlaced|$(size 1920 1080) 19=20000000.0 20=597 24=4|3 3|"
  "hd-1080i30|mpeg2-mpml.par|--interlaced|$(size 1920 1080) 18=4 19=15000000.0 20=597 24=4|3 3|"
  "xdcam-hd422|mpeg2-422hp.par|--interlaced --chroma 422|$(size 1920 1080) 19=50000000.0 20=597 24=4 57=1|4 4|"
)

# check_stream NAME W H CHROMA FRAMES PICTURES : the checks above on
# $T/NAME/out.m2v, its report and its reconstruction.
check_stream() {
  local name=$1 w=$2 h=$3 c=$4 frames=$5 pics=$6 dir=$T/$1 n
  n=$(grep -c '^ quality mode: f_codes' "$dir/stat.out" || true)
  if [ "$n" -eq "$pics" ]; then
    pass "$name: the report names the choices of all $pics pictures"
  else
    fail "$name: $n quality-mode report lines for $pics pictures"
  fi
  if [ "$c" = 444 ]; then
    vbv_check "$name" "$dir/out.m2v"
    if ffmpeg -nostdin -v error -xerror -i "$dir/out.m2v" -fps_mode passthrough -f rawvideo \
      -pix_fmt yuv444p "$dir/ff.yuv" 2>"$dir/ff.err" && [ ! -s "$dir/ff.err" ]; then
      psnr_check "$w" "$h" 444 "$frames" "$dir/rec%d" "$dir/ff.yuv" 45 "$name ffmpeg"
    else
      fail "$name: ffmpeg reported: $(head -c 300 "$dir/ff.err")"
    fi
  else
    peers_check "$name" "$w" "$h" "$c" "$frames" 45
  fi
  unpack_check "$name" "$w" "$h" "$c" "$frames"
}

for row in "${cases[@]}"; do
  IFS='|' read -r name example gen overrides timing options <<<"$row"
  read -r frames pics <<<"$timing"
  read -r -a sets <<<"$overrides"
  sets+=("8=$frames")
  dir=$T/$name
  mkdir -p "$dir"
  { cat "$EXAMPLES/$example"; printf '0\n0\n0\n0\n'; } >"$T/$name.base"
  par_set "$T/$name.base" "$dir/in.par" "${sets[@]}"
  w=$(sed -n 15p "$dir/in.par" | awk '{print $1}')
  h=$(sed -n 16p "$dir/in.par" | awk '{print $1}')
  case $(sed -n 26p "$dir/in.par" | awk '{print $1}') in 2) c=422 ;; 3) c=444 ;; *) c=420 ;; esac
  (cd "$dir" && "$SEQGEN" $gen --width "$w" --height "$h" --frames "$frames" src%d >/dev/null)
  # shellcheck disable=SC2086
  if (cd "$dir" && "$QUELLPACK" --mode quality $options in.par out.m2v >enc.out 2>enc.err); then
    check_stream "$name" "$w" "$h" "$c" "$frames" "$pics"
  else
    fail "$name: quellpack failed: $(tail -c 300 "$dir/enc.err")"
  fi
done

# A scene cut at frame 6, a P picture of the group: coded as an I picture.
dir=$T/scene-cut
mkdir -p "$dir"
par_set "$EXAMPLES/mpeg2-mpml.par" "$dir/in.par" $small 8=12
(cd "$dir" && "$SEQGEN" --width 176 --height 144 --interlaced --frames 6 src%d >/dev/null &&
  "$SEQGEN" --width 176 --height 144 --content edges --seed 7 --first 6 --frames 6 src%d >/dev/null)
if (cd "$dir" && "$QUELLPACK" --mode quality in.par out.m2v >enc.out 2>enc.err); then
  cuts=$(awk '/^Frame/ { f = $3 } /scene cut/ { print f }' "$dir/stat.out" | tr -d '(#' | tr '\n' ' ')
  if [ "$cuts" = "6 " ]; then
    pass "scene-cut: frame 6 coded as an I picture"
  else
    fail "scene-cut: scene cuts at display frames '$cuts', expected 6 only"
  fi
  check_stream scene-cut 176 144 420 12 12
else
  fail "scene-cut: quellpack failed: $(tail -c 300 "$dir/enc.err")"
fi

# mean_psnr DIR : mean PSNR-Y of DIR/rec%d against DIR/src%d.
mean_psnr() {
  "$YUVCMP" --width 352 --height 288 --frames 24 "$1/src%d" "$1/rec%d" 2>&1 |
    awk '/^frame [0-9]+:/ { s += $4; n++ } END { if (n) printf "%.2f", s / n }'
}
base=$T/rd.base
{ cat "$EXAMPLES/mpeg2-mpml.par"; } >"$base"
for mode in reference quality; do
  dir=$T/rd-$mode
  mkdir -p "$dir"
  par_set "$base" "$dir/in.par" $(size 352 288) 19=1000000.0 20=40 8=24
  (cd "$dir" && "$SEQGEN" --width 352 --height 288 --interlaced --frames 24 src%d >/dev/null &&
    "$QUELLPACK" --mode "$mode" in.par out.m2v >/dev/null 2>&1) || fail "rd-$mode: quellpack failed"
done
ref=$(mean_psnr "$T/rd-reference")
qual=$(mean_psnr "$T/rd-quality")
bits_ref=$(stat -c %s "$T/rd-reference/out.m2v")
bits_qual=$(stat -c %s "$T/rd-quality/out.m2v")
if awk -v r="${ref:-99}" -v q="${qual:-0}" -v br="$bits_ref" -v bq="$bits_qual" \
  'BEGIN { exit !(q >= r + 0.5 && bq <= 1.02 * br) }'; then
  pass "quality mode beats the reference: $qual dB in $bits_qual bytes against $ref dB in $bits_ref"
else
  fail "quality mode $qual dB in $bits_qual bytes, reference $ref dB in $bits_ref"
fi
finish
