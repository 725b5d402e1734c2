# quellunpack against ffmpeg on ffmpeg-made streams: MPEG-1 and MPEG-2,
# progressive and interlaced (both field orders), the MPEG-2 coding tools
# (alternate scan, intra VLC table, non-linear quantiser, DC precision),
# 4:2:2, with and without B pictures, as elementary, system and program
# streams. Every frame of every component must reach 45 dB against ffmpeg's
# own decoding, with the same frame count (frames stored whole, -f); -r (reference IDCT) must agree
# with the default IDCT to 45 dB as well.
source "$QUELL_SOURCE_DIR/tests/e2e/lib.sh"
need ffmpeg
cd "$T"

# check NAME SIZE FRAMES CHROMA FFMPEG-OPTIONS... : make the stream, decode
# it with both decoders, compare.
check() {
  local name=$1 size=$2 frames=$3 c=$4 pf w h
  shift 4
  case $c in 420) pf=yuv420p ;; 422) pf=yuv422p ;; esac
  w=${size%x*} h=${size#*x}
  if ! ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$size:rate=25$FILTER" -frames:v "$frames" \
    -pix_fmt "$pf" "$@" "$name" 2>"$name.mkerr"; then
    fail "$name: ffmpeg could not make the stream: $(head -c 300 "$name.mkerr")"
    return
  fi
  ffmpeg -nostdin -v error -y -i "$name" -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt "$pf" \
    "$name.ff.yuv" 2>/dev/null || { fail "$name: ffmpeg could not decode it"; return; }
  mkdir -p "$name.d"
  if ! "$QUELLUNPACK" -q -f -b "$name" -o0 "$name.d/f%d" >"$name.out" 2>"$name.err"; then
    fail "$name: quellunpack failed: $(head -c 300 "$name.err")"
    return
  fi
  [ -s "$name.err" ] && fail "$name: messages on stderr: $(head -c 300 "$name.err")"
  local count
  count=$(find "$name.d" -name '*.Y' | wc -l)
  [ "$count" -eq "$frames" ] && pass "$name: $count frames" || fail "$name: $count frames, ffmpeg made $frames"
  # Without --frames yuvcmp also insists on equal frame counts.
  if out=$("$YUVCMP" --quiet --width "$w" --height "$h" --chroma "$c" --min-psnr 45 \
    "$name.d/f%d" "$name.ff.yuv" 2>&1); then
    pass "$name vs ffmpeg: $out"
  else
    fail "$name vs ffmpeg: $out"
  fi
}

# refcheck NAME SIZE CHROMA : -r against the default IDCT on a stream above.
refcheck() {
  local name=$1 size=$2 c=$3
  mkdir -p "$name.r"
  if "$QUELLUNPACK" -q -f -r -b "$name" -o0 "$name.r/f%d" >/dev/null 2>"$name.rerr"; then
    if out=$("$YUVCMP" --quiet --width "${size%x*}" --height "${size#*x}" --chroma "$c" --min-psnr 45 \
      "$name.r/f%d" "$name.d/f%d" 2>&1); then
      pass "$name -r vs default: $out"
    else
      fail "$name -r vs default: $out"
    fi
  else
    fail "$name -r: quellunpack failed: $(head -c 300 "$name.rerr")"
  fi
}

S=176x144
IL="-flags +ilme+ildct"
FILTER=""

check m1.m1v $S 12 420 -c:v mpeg1video -bf 2 -g 6 -f mpeg1video
check m1_nob.m1v $S 10 420 -c:v mpeg1video -bf 0 -g 5 -f mpeg1video
check m1_hq.m1v $S 8 420 -c:v mpeg1video -bf 2 -g 4 -qscale:v 1 -f mpeg1video
check m1_sys.mpg $S 12 420 -c:v mpeg1video -bf 2 -g 6 -f mpeg

check m2.m2v $S 12 420 -c:v mpeg2video -bf 2 -g 6 -f mpeg2video
check m2_nob.m2v $S 10 420 -c:v mpeg2video -bf 0 -g 5 -f mpeg2video
check m2_tff.m2v $S 12 420 -c:v mpeg2video $IL -top 1 -bf 2 -g 6 -f mpeg2video
check m2_bff.m2v $S 12 420 -c:v mpeg2video $IL -top 0 -bf 2 -g 6 -f mpeg2video
check m2_bff_nob.m2v $S 10 420 -c:v mpeg2video $IL -top 0 -bf 0 -g 5 -f mpeg2video
check m2_tools.m2v $S 12 420 -c:v mpeg2video $IL -alternate_scan 1 -intra_vlc 1 -non_linear_quant 1 \
  -qmax 28 -bf 2 -g 6 -f mpeg2video
check m2_tools_hq.m2v $S 8 420 -c:v mpeg2video $IL -alternate_scan 1 -intra_vlc 1 -non_linear_quant 1 \
  -qmin 1 -qmax 28 -b:v 8M -dc 10 -bf 2 -g 4 -f mpeg2video
check m2_hq.m2v $S 8 420 -c:v mpeg2video -qscale:v 1 -dc 9 -bf 1 -g 4 -f mpeg2video
check m2_422.m2v $S 10 422 -c:v mpeg2video $IL -bf 2 -g 5 -f mpeg2video
check m2_422_nob.m2v $S 8 422 -c:v mpeg2video -bf 0 -g 4 -intra_vlc 1 -f mpeg2video
check m2_odd.m2v 168x120 8 420 -c:v mpeg2video $IL -bf 2 -g 4 -f mpeg2video
check m2.vob $S 12 420 -c:v mpeg2video $IL -bf 2 -g 6 -f vob
check m2_nob.vob $S 10 420 -c:v mpeg2video -bf 0 -g 5 -f vob
check m2_422.vob $S 8 422 -c:v mpeg2video $IL -top 0 -bf 2 -g 4 -f vob

# Fast motion: long vectors, larger f_codes and their wrap-around.
FILTER=",scroll=horizontal=0.05:vertical=0.03"
check m1_fast.m1v $S 12 420 -c:v mpeg1video -bf 3 -g 12 -f mpeg1video
check m2_fast.m2v $S 12 420 -c:v mpeg2video $IL -bf 2 -g 12 -me_range 48 -f mpeg2video
FILTER=""

refcheck m2_tff.m2v $S 420
refcheck m2_422.m2v $S 422
refcheck m1.m1v $S 420

finish
