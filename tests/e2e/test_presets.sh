#!/usr/bin/env bash
# Every quellpar preset makes a stream of its format: quellpack takes the
# parameter file as written (only the reconstruction line is set) without a
# warning; ffprobe reads back the codec, size, rate, field order, display
# aspect, profile, level and sampling; quellprobe finds the preset's bit
# rate, buffer size, a sequence header before every group and (where the
# preset closes them) closed groups, and no buffer violation; ffmpeg and
# mpeg2dec decode every frame close to the reconstruction and quellunpack
# reproduces it bit for bit. Two groups' worth of frames for the small
# formats, one group and the next I picture for HD. The sources are planar
# pictures from seqgen, and for two rows a YUV4MPEG2 stream from ffmpeg:
# piped into quellpack's standard input with the parameter file straight
# from quellpar (--input -, every frame to the end), or one .y4m file.
. "$(dirname "$0")/lib.sh"
need ffmpeg ffprobe mpeg2dec
QUELLPAR=$QUELL_BIN_DIR/par/quellpar
QUELLPROBE=$QUELL_BIN_DIR/probe/quellprobe

# preset[/variant] | frames | width height chroma | source: seqgen options,
# or y4m-stdin:RATE / y4m-file:RATE | codec | r_frame_rate |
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
  "dvd-ntsc-film/y4m-stdin|25|720 480 420|y4m-stdin:24000/1001|mpeg2video|60000/1001|progressive|16:9|Main 8|6000000|112|0|"
  "xdcam-hd422/y4m-file|13|1920 1080 422|y4m-file:25|mpeg2video|25/1|tt|16:9|4:2:2 2|50000000|2222|1|Warning: profile uses a reserved value, conformance checks skipped"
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

# encode_y4m NAME PRESET N W H PIXFMT HOW RATE : ffmpeg's test pattern as a
# YUV4MPEG2 stream into quellpack, by its standard input (the parameter
# file from quellpar through a pipe as well) or as the file src.y4m.
encode_y4m() {
  local name=$1 preset=$2 n=$3 w=$4 h=$5 pf=$6 how=$7 rate=$8 dir=$T/$1
  local gen=(ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=${w}x${h}:rate=$rate" -frames:v "$n"
    -pix_fmt "$pf" -f yuv4mpegpipe)
  mkdir -p "$dir"
  if [ "$how" = y4m-stdin ]; then
    (cd "$dir" && "${gen[@]}" - |
      "$QUELLPACK" <("$QUELLPAR" "$preset" | par_set /dev/stdin /dev/stdout 3=rec%d) out.m2v \
        >enc.stdout 2>enc.stderr)
  else
    (cd "$dir" && "${gen[@]}" src.y4m &&
      "$QUELLPAR" "$preset" --input src.y4m --frames "$n" | par_set /dev/stdin in.par 3=rec%d &&
      "$QUELLPACK" in.par out.m2v >enc.stdout 2>enc.stderr)
  fi
}

for row in "${cases[@]}"; do
  IFS='|' read -r name n size gen codec rate order aspect pl bitrate vbv closed allowed <<<"$row"
  read -r w h c <<<"$size"
  read -r profile level <<<"$pl"
  preset=${name%%/*}
  name=${name//\//-}
  pf=yuv${c}p
  case $gen in
    y4m-*)
      if ! encode_y4m "$name" "$preset" "$n" "$w" "$h" "$pf" "${gen%%:*}" "${gen#*:}"; then
        fail "$name: ffmpeg | quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
        continue
      fi
      ;;
    *)
      if ! "$QUELLPAR" "$preset" --input src%d --frames "$n" >"$T/$name.par" 2>"$T/$name.err"; then
        fail "$name: quellpar: $(cat "$T/$name.err")"
        continue
      fi
      par_set "$T/$name.par" "$T/$name-rec.par" 3=rec%d
      if ! encode_case "$name" "$T/$name-rec.par" "--layout planar --width $w --height $h --chroma $c $gen"; then
        fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
        continue
      fi
      ;;
  esac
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
