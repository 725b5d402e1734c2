#!/usr/bin/env bash
# Every quellpar preset makes a stream of its format: quellpack takes the
# parameter file as written (only the reconstruction line is set) without a
# warning; ffprobe reads back the codec, size, rate, field order, display
# aspect, profile, level and sampling; quellprobe finds the preset's bit
# rate, buffer size, a sequence header before every group and (where the
# preset closes them) closed groups, and no buffer violation; ffmpeg and
# mpeg2dec decode every frame close to the reconstruction and quellunpack
# reproduces it bit for bit. Two groups' worth of frames for the small
# formats, one group and the next I picture for HD.
. "$(dirname "$0")/lib.sh"
need ffmpeg ffprobe mpeg2dec
QUELLPAR=$QUELL_BIN_DIR/par/quellpar
QUELLPROBE=$QUELL_BIN_DIR/probe/quellprobe

# preset | frames | width height chroma | seqgen extra | codec | r_frame_rate |
# field_order | display aspect | ffprobe profile level | bit_rate | vbv units |
# closed groups | the one warning quellpack still gives
cases=(
  "vcd|25|352 288 420||mpeg1video|25/1|unknown|4:3|unknown -99|1150000|20|0|"
  "svcd|25|480 576 420|--interlaced|mpeg2video|25/1|tt|4:3|Main 8|2520000|112|0|"
  "dvd-pal|25|720 576 420|--interlaced|mpeg2video|25/1|tt|16:9|Main 8|6000000|112|0|"
  "dvd-ntsc|31|720 480 420|--interlaced|mpeg2video|30000/1001|tt|16:9|Main 8|6000000|112|0|"
  "dvd-ntsc-film|25|720 480 420||mpeg2video|60000/1001|progressive|16:9|Main 8|6000000|112|0|"
  "hd-1080i25|13|1920 1080 420|--interlaced|mpeg2video|25/1|tt|16:9|Main 4|25000000|597|0|"
  "hd-1080i30|16|1920 1080 420|--interlaced|mpeg2video|30000/1001|tt|16:9|Main 4|25000000|597|0|"
  "hd-720p50|13|1280 720 420||mpeg2video|50/1|progressive|16:9|Main 4|20000000|597|0|"
  "hd-720p60|16|1280 720 420||mpeg2video|60000/1001|progressive|16:9|Main 4|20000000|597|0|"
  "xdcam-hd422|13|1920 1080 422|--interlaced|mpeg2video|25/1|tt|16:9|4:2:2 2|50000000|2222|1|Warning: profile uses a reserved value, conformance checks skipped"
)

# aspect_near A:B C:D : the two ratios agree within 1 % (MPEG-1 gives the
# pel aspect, which ffprobe reports as a near 4:3).
aspect_near() {
  awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, ":"); split(b, y, ":")
    r = (x[1] / x[2]) / (y[1] / y[2]); exit !(r > 0.99 && r < 1.01) }'
}

# ffprobe_check NAME CODEC W H RATE ORDER ASPECT PROFILE LEVEL PIXFMT
ffprobe_check() {
  local name=$1 dir=$T/$1 got want
  got=$(ffprobe -v error -show_entries \
    stream=codec_name,width,height,r_frame_rate,field_order,profile,level,pix_fmt \
    -of default=nw=1 "$dir/out.m2v" | sort | tr '\n' ' ')
  want=$(printf '%s\n' "codec_name=$2" "field_order=$6" "height=$4" "level=$9" "pix_fmt=${10}" \
    "profile=$8" "r_frame_rate=$5" "width=$3" | sort | tr '\n' ' ')
  if [ "$got" = "$want" ]; then
    pass "$name ffprobe: $got"
  else
    fail "$name ffprobe: $got, expected $want"
  fi
  got=$(ffprobe -v error -show_entries stream=display_aspect_ratio -of default=nw=1:nk=1 "$dir/out.m2v")
  if aspect_near "$got" "$7"; then
    pass "$name ffprobe: display aspect $got"
  else
    fail "$name ffprobe: display aspect $got, expected $7"
  fi
}

# probe_check NAME BIT_RATE VBV CLOSED : the sequence headers' rate and
# buffer, one sequence header per group, and every group closed when CLOSED.
probe_check() {
  local name=$1 dir=$T/$1 report
  report=$("$QUELLPROBE" "$dir/out.m2v")
  if grep '^sequence ' <<<"$report" | grep -v " bit_rate=$2 vbv_buffer_size_value=$3 " | grep -q .; then
    fail "$name: sequence header not bit_rate=$2 vbv_buffer_size_value=$3: $(grep -m1 '^sequence ' <<<"$report")"
  else
    pass "$name: bit_rate=$2 vbv_buffer_size_value=$3"
  fi
  local seqs gops closed
  seqs=$(grep -c '^sequence ' <<<"$report")
  gops=$(grep -c '^gop ' <<<"$report")
  closed=$(grep -c '^gop .* closed_gop=1 ' <<<"$report")
  if [ "$gops" -ge 2 ] && [ "$seqs" -eq "$gops" ]; then
    pass "$name: a sequence header before each of $gops groups"
  else
    fail "$name: $seqs sequence headers for $gops groups"
  fi
  if [ "$4" = 1 ]; then
    if [ "$closed" -eq "$gops" ]; then
      pass "$name: all $gops groups closed"
    else
      fail "$name: $closed of $gops groups closed"
    fi
  fi
}

for row in "${cases[@]}"; do
  IFS='|' read -r name n size gen codec rate order aspect pl bitrate vbv closed allowed <<<"$row"
  read -r w h c <<<"$size"
  read -r profile level <<<"$pl"
  pf=yuv${c}p
  if ! "$QUELLPAR" "$name" --input src%d --frames "$n" >"$T/$name.par" 2>"$T/$name.err"; then
    fail "$name: quellpar: $(cat "$T/$name.err")"
    continue
  fi
  par_set "$T/$name.par" "$T/$name-rec.par" 3=rec%d
  if ! encode_case "$name" "$T/$name-rec.par" "--layout planar --width $w --height $h --chroma $c $gen"; then
    fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
    continue
  fi
  # The progress shares stderr with the warnings and the rate control's
  # complaints; these are what must not be there.
  warnings=$(grep -E '[Ww]arning|underflow|overflow|invalid' "$T/$name/enc.stderr" |
    grep -vxF -- "${allowed:-}" || true)
  if [ -n "$warnings" ]; then
    fail "$name: quellpack warned: $(head -c 300 <<<"$warnings")"
  else
    pass "$name: quellpack accepts the parameter file${allowed:+ (apart from: $allowed)}"
  fi
  ffprobe_check "$name" "$codec" "$w" "$h" "$rate" "$order" "$aspect" "$profile" "$level" "$pf"
  probe_check "$name" "$bitrate" "$vbv" "$closed"
  peers_check "$name" "$w" "$h" "$c" "$n" 40
  unpack_check "$name" "$w" "$h" "$c" "$n"
  rm -f "$T/$name"/src* "$T/$name"/*.yuv "$T/$name"/dec* "$T/$name"/m2d/*
done

finish
