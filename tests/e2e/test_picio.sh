#!/bin/bash
# Picture input and output end to end: seqgen's layouts and yuvcmp's figures
# (checked against ffmpeg's psnr filter), the encoder reading the same
# pictures from component, planar and pixmap files, short source files, and
# the decoder's component, SIF, TGA and PPM output read back by ffmpeg.
source "$(dirname "$0")/lib.sh"
need ffmpeg

W=176
H=144
size() { stat -c %s "$1"; }

# ---- seqgen layouts ----
mkdir -p "$T/gen" && cd "$T/gen"
"$SEQGEN" --width 33 --height 17 --frames 2 --first 4 c%d
"$SEQGEN" --width 33 --height 17 --chroma 422 --frames 1 --layout planar p%d
"$SEQGEN" --width 33 --height 17 --layout ppm --frames 1 --content edges q%d
"$SEQGEN" --width 33 --height 17 --chroma 444 --frames 3 --layout stream s.yuv
if [ "$(size c4.Y) $(size c5.U) $(size c5.V)" = "561 128 128" ] && [ ! -e c6.Y ] && [ ! -e c3.Y ]; then
  pass "seqgen component files numbered from --first, chroma sizes truncated"
else
  fail "seqgen component files: $(ls)"
fi
[ "$(size p0.yuv)" = $((561 + 2 * 16 * 17)) ] && pass "seqgen planar 4:2:2 size" || fail "planar size $(size p0.yuv)"
[ "$(size s.yuv)" = $((3 * 3 * 561)) ] && pass "seqgen 4:4:4 stream size" || fail "stream size $(size s.yuv)"
if [ "$(head -c 13 q0.ppm | od -An -c | tr -s ' ')" = " P 6 \n 3 3 1 7 \n 2 5 5 \n" ] && [ "$(size q0.ppm)" = $((13 + 33 * 17 * 3)) ]; then
  pass "seqgen pixmap header and size"
else
  fail "seqgen pixmap: $(head -c 13 q0.ppm | od -An -c)"
fi
"$SEQGEN" --width 33 --height 17 --chroma 444 --frames 3 --layout stream s2.yuv
"$SEQGEN" --width 33 --height 17 --chroma 444 --frames 3 --layout stream --seed 9 s3.yuv
cmp -s s.yuv s2.yuv && pass "seqgen is deterministic" || fail "seqgen runs differ"
cmp -s s.yuv s3.yuv && fail "seeds 1 and 9 give the same sequence" || pass "seqgen seeds differ"
for content in texture edges noise; do
  "$SEQGEN" --width $W --height $H --frames 3 --content $content --interlaced --layout stream i_$content.yuv
  "$SEQGEN" --width $W --height $H --frames 3 --content $content --layout stream p_$content.yuv
done
if ! cmp -s i_texture.yuv p_texture.yuv && ! cmp -s i_edges.yuv p_edges.yuv; then
  pass "interlaced motion changes the bottom fields"
else
  fail "--interlaced has no effect"
fi

# ---- yuvcmp against ffmpeg's psnr filter ----
ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s ${W}x$H -i p_texture.yuv -vf "noise=alls=12:allf=t" -f rawvideo noisy.yuv
ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s ${W}x$H -i p_texture.yuv \
  -f rawvideo -pix_fmt yuv420p -s ${W}x$H -i noisy.yuv -lavfi "[0:v][1:v]psnr=stats_file=psnr.log" -f null -
ours=$("$YUVCMP" --width $W --height $H p_texture.yuv noisy.yuv | grep '^frame [0-9]*:')
theirs=$(awk '{ for (i = 1; i <= NF; i++) { split($i, kv, ":"); v[kv[1]] = kv[2] }
               printf "frame %d: Y %.2f U %.2f V %.2f\n", v["n"] - 1, v["psnr_y"], v["psnr_u"], v["psnr_v"] }' psnr.log)
agree=$(paste <(echo "$ours") <(echo "$theirs") | awk -F'\t' '{
  split($1, a, " "); split($2, b, " ")
  for (k = 4; k <= 8; k += 2) if (a[k] - b[k] > 0.011 || b[k] - a[k] > 0.011) bad = 1
  n++ } END { print (n == 3 && !bad) ? "yes" : "no" }')
[ "$agree" = yes ] && pass "yuvcmp PSNR agrees with ffmpeg: $(echo "$ours" | head -1)" ||
  fail "yuvcmp vs ffmpeg psnr: ours [$ours] theirs [$theirs]"

expect_rc() {  # RC WHAT ARGS...
  local want=$1 what=$2 rc=0
  shift 2
  "$YUVCMP" "$@" >out.txt 2>&1 || rc=$?
  [ "$rc" = "$want" ] && pass "yuvcmp $what (status $rc)" || fail "yuvcmp $what: status $rc, $(cat out.txt)"
}
"$SEQGEN" --width $W --height $H --frames 3 --first 7 comp%d
expect_rc 0 "identical sets, pattern vs stream, --exact" --width $W --height $H --first-a 7 --exact comp%d p_texture.yuv
expect_rc 1 "--exact on different frames" --width $W --height $H --exact p_texture.yuv noisy.yuv
expect_rc 1 "threshold not met" --width $W --height $H --min-psnr 45 p_texture.yuv noisy.yuv
expect_rc 0 "threshold met" --width $W --height $H --min-psnr 20 p_texture.yuv noisy.yuv
expect_rc 1 "frame counts differ" --width $W --height $H --first-a 8 comp%d p_texture.yuv
expect_rc 1 "--frames more than a stream holds" --width $W --height $H --frames 4 p_texture.yuv noisy.yuv
head -c 50000 p_texture.yuv >cut.yuv
expect_rc 2 "truncated stream" --width $W --height $H cut.yuv p_texture.yuv
expect_rc 2 "hostile pattern" --width $W --height $H 'x%s' p_texture.yuv
grep -q "first difference: frame 0" <("$YUVCMP" --width $W --height $H --exact p_texture.yuv noisy.yuv || true) &&
  pass "yuvcmp names the first difference" || fail "yuvcmp --exact gives no position"

# ---- the encoder reads every layout ----
make_par() {  # OUT INPUTTYPE [LINE=VALUE ...]
  local out=$1 type=$2
  shift 2
  par_set "$EXAMPLES/${BASE_PAR:-mpeg2-progressive.par}" "$out" 2=src%d 3=rec%d 6=stat.out 7="$type" 8=4 11=4 12=2 \
    15=$W 16=$H 31=$W 32=$H "$@"
}
for layout in component planar; do
  mkdir -p "$T/$layout" && cd "$T/$layout"
  make_par in.par $([ $layout = component ] && echo 0 || echo 1)
  "$SEQGEN" --width $W --height $H --frames 4 --layout $layout src%d
  "$QUELLPACK" in.par out.m2v >enc.out 2>enc.err || fail "quellpack $layout: $(tail -c 300 enc.err)"
done
if [ -s "$T/component/out.m2v" ] && cmp -s "$T/component/out.m2v" "$T/planar/out.m2v"; then
  pass "component and planar input give the same stream"
else
  fail "component and planar input streams differ"
fi
expect_rc 0 "reconstruction of component and planar input identical" --width $W --height $H --frames 4 --exact \
  "$T/component/rec%d" "$T/planar/rec%d"

mkdir -p "$T/ppm" && cd "$T/ppm"
make_par in.par 2
"$SEQGEN" --width $W --height $H --frames 4 --layout ppm src%d
if "$QUELLPACK" in.par out.m2v >enc.out 2>enc.err; then
  for i in 0 1 2 3; do
    ffmpeg -nostdin -v error -i src$i.ppm -vf scale=in_range=full:out_range=tv:out_color_matrix=bt601 -f rawvideo -pix_fmt yuv420p - >>ff.yuv
  done
  psnr_check $W $H 420 4 "rec%d" ff.yuv 38 "pixmap input against ffmpeg's RGB conversion"
else
  fail "quellpack ppm: $(tail -c 300 enc.err)"
fi

# Interlaced 4:2:0: the chroma is decimated field by field.
mkdir -p "$T/ppmi" && cd "$T/ppmi"
BASE_PAR=mpeg2-mpml.par make_par in.par 2
"$SEQGEN" --width $W --height $H --frames 4 --layout ppm --interlaced src%d
if "$QUELLPACK" in.par out.m2v >enc.out 2>enc.err; then
  for i in 0 1 2 3; do
    ffmpeg -nostdin -v error -i src$i.ppm -vf scale=interl=1:in_range=full:out_range=tv:out_color_matrix=bt601 -f rawvideo -pix_fmt yuv420p - >>ff.yuv
  done
  psnr_check $W $H 420 4 "rec%d" ff.yuv 38 "interlaced pixmap input against ffmpeg's RGB conversion"
  # Without -f an interlaced frame is written as fields a (top) and b (bottom).
  if "$QUELLUNPACK" -q -b out.m2v -o0 'fld%d%c' && "$QUELLUNPACK" -q -b out.m2v -f -o0 'frm%d%c'; then
    ok=1
    for i in 0 3; do
      for f in top:a bottom:b; do
        ffmpeg -nostdin -v error -f rawvideo -pix_fmt gray -s ${W}x$H -i frm${i}f.Y -vf field=${f%:*} -f rawvideo -y want.Y
        cmp -s want.Y fld$i${f#*:}.Y || ok=0
      done
      [ "$(size fld${i}a.U)" = $((W * H / 8)) ] || ok=0
    done
    [ $ok = 1 ] && pass "interlaced output as fields equals ffmpeg's field split of the -f frames" ||
      fail "field output: $(ls)"
  else
    fail "quellunpack field output failed"
  fi
else
  fail "quellpack interlaced ppm: $(tail -c 300 enc.err)"
fi

mkdir -p "$T/short" && cd "$T/short"
make_par in.par 0 8=2
"$SEQGEN" --width $W --height $H --frames 2 src%d
head -c 20000 src1.Y >cut && mv cut src1.Y
status=0
"$QUELLPACK" in.par out.m2v >enc.out 2>enc.err || status=$?
if [ "$status" = 1 ] && grep -qF "picture file src1.Y has 20000 bytes, expected 25344 (176x144 samples)" enc.err && [ ! -e out.m2v ]; then
  pass "short source file is fatal, names the file and both sizes, leaves no stream"
else
  fail "short source file: status $status, $(tail -c 300 enc.err)"
fi

# ---- decoder output formats, read back by ffmpeg ----
cd "$T/component"
rgb_of() {  # IMAGE OUT: append an image's pixels as planar RGB
  ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt gbrp - >>"$2"
}
if "$QUELLUNPACK" -q -b out.m2v -o0 dec%d && "$QUELLUNPACK" -q -b out.m2v -o1 sif%d &&
  "$QUELLUNPACK" -q -b out.m2v -o2 tga%d && "$QUELLUNPACK" -q -b out.m2v -o3 ppm%d; then
  expect_rc 0 "decoder component output equals the reconstruction" --width $W --height $H --frames 4 --exact dec%d rec%d
  if [ "$(size sif0.SIF)" = $((W * H * 2)) ] && [ "$(size tga3.tga)" = $((18 + W * H * 3)) ]; then
    pass "SIF and TGA file sizes"
  else
    fail "SIF/TGA sizes: $(ls -l sif0.SIF tga3.tga)"
  fi
  for i in 0 1 2 3; do
    ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s ${W}x$H -i sif$i.SIF -f rawvideo -pix_fmt yuv422p - >>sif.yuv
    rgb_of tga$i.tga tga.rgb
    rgb_of ppm$i.ppm ppm.rgb
  done
  ffmpeg -nostdin -v error -i out.m2v -f rawvideo -pix_fmt yuv422p ff422.yuv
  ffmpeg -nostdin -v error -i out.m2v -f rawvideo -pix_fmt gbrp ff.rgb
  psnr_check $W $H 422 4 sif.yuv ff422.yuv 45 "SIF output against ffmpeg's 4:2:2 decoding"
  psnr_check $W $H 444 4 tga.rgb ff.rgb 36 "TGA output against ffmpeg's RGB decoding"
  expect_rc 0 "TGA and PPM carry the same pixels" --width $W --height $H --chroma 444 --exact tga.rgb ppm.rgb
else
  fail "quellunpack output run failed"
fi

mkdir -p "$T/hostile" && cd "$T/hostile"
rc=0
"$QUELLUNPACK" -q -b "$T/component/out.m2v" -o3 'x%n%s' >out.txt 2>err.txt || rc=$?
if [ "$rc" = 1 ] && grep -q "invalid file name pattern" err.txt && [ -z "$(ls -A | grep -v '^out.txt$\|^err.txt$')" ]; then
  pass "hostile output pattern refused before any file is written"
else
  fail "hostile output pattern: status $rc, $(cat err.txt), files: $(ls)"
fi

finish
