# quellunpack -o6 (one YUV4MPEG2 stream) and -b - (the bitstream on standard
# input), on streams made by ffmpeg and by quellpack: MPEG-2 interlaced
# (both field orders, frame and field pictures), progressive, MPEG-1, 4:2:2.
# ffmpeg reading our stream must agree with ffmpeg decoding the bitstream to
# 45 dB with the same frame count; its planes must be our component files
# byte for byte; ffprobe must see the same size, rate, sample aspect and
# field order. Also: standard input (files, pipes, system and program
# streams, one and four threads) against a named file, frames of another
# structure, sequences that cannot continue the stream, failing outputs, and
# the warning for a pattern that names both fields alike.
source "$QUELL_SOURCE_DIR/tests/e2e/lib.sh"
need ffmpeg ffprobe
cd "$T"

# ffmpeg-made streams: NAME CHROMA FFMPEG-OPTIONS... (176x144 unless SIZE
# says otherwise).
ffmake() {
  local name=$1 c=$2
  shift 2
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=${SIZE:-176x144}:rate=25" -frames:v 10 \
    -pix_fmt "yuv${c}p" "$@" "$name" || fail "ffmpeg could not make $name"
}
ffmake ff_tff.m2v 420 -c:v mpeg2video -b:v 3M -flags +ilme+ildct -top 1 -aspect 16:9
ffmake ff_bff.m2v 420 -c:v mpeg2video -b:v 3M -flags +ilme+ildct -top 0
ffmake ff_prog.m2v 420 -c:v mpeg2video -b:v 3M -r 30000/1001 -aspect 4:3
ffmake ff_mpeg1.m1v 420 -c:v mpeg1video -b:v 3M -aspect 4:3
ffmake ff_422.m2v 422 -c:v mpeg2video -b:v 6M -flags +ilme+ildct -top 1
# Sizes of no whole macroblocks: only the active samples are written.
SIZE=170x134 ffmake ff_crop.m2v 420 -c:v mpeg2video -b:v 3M -flags +ilme+ildct -top 1

# quellpack-made streams: NAME PARFILE LINE=VALUE... (8 frames, 176x144
# unless SIZE says otherwise).
qpmake() {
  local name=$1 par=$2 size=${SIZE:-176x144}
  local gen="--width ${size%x*} --height ${size#*x}"
  shift 2
  par_set "$EXAMPLES/$par" "$T/$name.par" 3=- 6=- 8=8 15="${size%x*}" 16="${size#*x}" "$@"
  grep -q '^2 .*chroma_format' "$T/$name.par" && gen+=" --chroma 422"
  grep -q '^0 .*progressive_sequence' "$T/$name.par" && gen+=" --interlaced"
  encode_case "$name" "$T/$name.par" "$gen" && cp "$T/$name/out.m2v" "$name.m2v" ||
    fail "quellpack could not make $name"
}
# A display size other than the coded one sets the sample aspect.
qpmake qp_frames mpeg2-mpml.par 17=3 31=176 32=120
qpmake qp_fields mpeg2-mpml.par 14=1
qpmake qp_fields_bff mpeg2-mpml.par 14=1 34=0
qpmake qp_mpeg1 mpeg1-sif.par
qpmake qp_422 mpeg2-422hp.par 31=176 32=144
SIZE=162x98 qpmake qp_crop_422 mpeg2-422hp.par 31=162 32=98

# NAME:CHROMA:SIZE
S=176x144
STREAMS="ff_tff.m2v:420:$S ff_bff.m2v:420:$S ff_prog.m2v:420:$S ff_mpeg1.m1v:420:$S
ff_422.m2v:422:$S ff_crop.m2v:420:170x134 qp_frames.m2v:420:$S qp_fields.m2v:420:$S
qp_fields_bff.m2v:420:$S qp_mpeg1.m2v:420:$S qp_422.m2v:422:$S qp_crop_422.m2v:422:162x98"

probe() {
  ffprobe -v error -select_streams v:0 \
    -show_entries stream=width,height,r_frame_rate,sample_aspect_ratio,field_order -of compact=p=0 "$1" |
    sed 's/|*$//'
}

for entry in $STREAMS; do
  IFS=: read -r s c size <<<"$entry"
  pf=yuv${c}p w=${size%x*} h=${size#*x}
  if ! "$QUELLUNPACK" -b "$s" -o6 - 2>"$s.err" | ffmpeg -nostdin -v error -f yuv4mpegpipe -i - \
    -f rawvideo -pix_fmt "$pf" "$s.y4m.yuv" 2>"$s.fferr"; then
    fail "$s: -o6 - into ffmpeg: $(head -c 300 "$s.err" "$s.fferr")"
    continue
  fi
  ffmpeg -nostdin -v error -i "$s" -fps_mode passthrough -f rawvideo -pix_fmt "$pf" "$s.ff.yuv"
  if out=$("$YUVCMP" --quiet --width "$w" --height "$h" --chroma "$c" --min-psnr 45 "$s.y4m.yuv" "$s.ff.yuv" 2>&1); then
    pass "$s: ffmpeg reading -o6 vs ffmpeg decoding: $out"
  else
    fail "$s: ffmpeg reading -o6 vs ffmpeg decoding: $out"
  fi
  # Our component files, written whole, are the stream's planes.
  mkdir -p "$s.d"
  "$QUELLUNPACK" -q -f -b "$s" -o0 "$s.d/f%d"
  if out=$("$YUVCMP" --quiet --width "$w" --height "$h" --chroma "$c" --exact "$s.d/f%d" "$s.y4m.yuv" 2>&1); then
    pass "$s: -o6 planes are the -o0 files"
  else
    fail "$s: -o6 planes against -o0: $out"
  fi
  "$QUELLUNPACK" -q -b "$s" -o6 "$s.y4m"
  want=$(probe "$s")
  got=$(probe "$s.y4m")
  # ffmpeg reports no field order for MPEG-1, and for field pictures the
  # top_field_first bit, which they code as 0: ours is their coded order.
  case $s in
    *mpeg1* | *fields*) want=$(sed 's/field_order=[a-z]*//' <<<"$want") got=$(sed 's/field_order=[a-z]*//' <<<"$got") ;;
  esac
  [ "$got" = "$want" ] && pass "$s: ffprobe agrees: $got" || fail "$s: ffprobe of -o6 '$got', of the stream '$want'"
  case $s in
    qp_fields.m2v) field=' It ' ;;
    qp_fields_bff.m2v) field=' Ib ' ;;
    *) field=' ' ;;
  esac
  head -1 "$s.y4m" | grep -q "$field" && pass "$s: field order '$field'" || fail "$s: $(head -1 "$s.y4m")"
  # Saved once, not per frame.
  n=$(grep -c '^saving ' "$s.err" || true)
  [ "$n" = 0 ] && pass "$s: no saving line for stdout" || fail "$s: $n saving lines for stdout"
done
"$QUELLUNPACK" -b ff_tff.m2v -o6 once.y4m 2>once.err
[ "$(cat once.err)" = "saving once.y4m" ] && pass "one saving line for a file" ||
  fail "saving lines for a file: $(head -c 200 once.err)"

# Standard input, a file or a pipe, against the named file: elementary,
# system and program streams, with one and four threads.
ffmpeg -nostdin -v error -i ff_tff.m2v -c copy -f vob ff_tff.vob
ffmpeg -nostdin -v error -i ff_mpeg1.m1v -c copy -f mpeg ff_mpeg1.mpg
for s in ff_tff.m2v ff_tff.vob ff_mpeg1.mpg qp_fields.m2v; do
  "$QUELLUNPACK" -q -j1 -b "$s" -o6 "$s.named.y4m" >/dev/null
  for j in -j1 -j4; do
    cat "$s" | "$QUELLUNPACK" -q $j -b - -o6 "$s.pipe$j.y4m" >/dev/null
    "$QUELLUNPACK" -q $j -b - -o6 "$s.file$j.y4m" <"$s" >/dev/null
    "$QUELLUNPACK" -q $j -b - -o6 - <"$s" >"$s.stdout$j.y4m"
    for how in pipe file stdout; do
      if cmp -s "$s.named.y4m" "$s.$how$j.y4m"; then
        pass "$s $j: standard input ($how) as the named file"
      else
        fail "$s $j: standard input ($how) differs from the named file"
      fi
    done
  done
done
# Bytes before the first start code (more than one read of the stream
# type's detection, which keeps what it reads for the decoding): skipped as
# ever, from a file and from a pipe. Beyond what the detection keeps, a file
# is read again from its start and a pipe, which cannot be, is refused.
for junk in 5000 300000; do
  { head -c "$junk" /dev/zero; cat ff_tff.m2v; } >junk$junk.m2v
  for how in file pipe; do
    status=0
    if [ $how = file ]; then
      timeout 60 "$QUELLUNPACK" -q -b junk$junk.m2v -o6 junk.y4m || status=$?
    else
      cat junk$junk.m2v | timeout 60 "$QUELLUNPACK" -q -b - -o6 junk.y4m || status=$?
    fi
    [ "$status" -eq 0 ] && cmp -s junk.y4m ff_tff.m2v.named.y4m &&
      pass "$junk zero bytes before the stream, $how" ||
      fail "$junk zero bytes before the stream, $how: status $status"
  done
done
head -c 70000000 /dev/zero >junk-long.m2v
cat ff_tff.m2v >>junk-long.m2v
status=0
timeout 120 "$QUELLUNPACK" -q -b junk-long.m2v -o6 junk.y4m || status=$?
[ "$status" -eq 0 ] && cmp -s junk.y4m ff_tff.m2v.named.y4m &&
  pass "70 MB of zero bytes before the stream, file" || fail "70 MB of zero bytes before the stream, file: status $status"
status=0
cat junk-long.m2v | timeout 120 "$QUELLUNPACK" -q -b - -o6 junk.y4m 2>junk.err || status=$?
[ "$status" -eq 1 ] && grep -q "cannot be read again from its start" junk.err &&
  pass "70 MB of zero bytes before the stream, pipe: refused" ||
  fail "70 MB of zero bytes before the stream, pipe: status $status, $(head -c 200 junk.err)"
rm -f junk-long.m2v

# The standard input opened past its start: read from there on, as a file
# holding only the rest.
{ printf 'skip'; cat ff_tff.m2v; } >skipped.m2v
(head -c 4 >/dev/null && "$QUELLUNPACK" -q -j4 -b - -o6 skipped.y4m) <skipped.m2v
cmp -s skipped.y4m ff_tff.m2v.named.y4m && pass "standard input opened past its start" ||
  fail "standard input opened past its start differs"

# Frames of another structure than the header's carry their own tag:
# a bottom-first sequence after a top-first one, then a progressive one.
cat ff_tff.m2v ff_bff.m2v ff_prog.m2v >mixed.m2v
"$QUELLUNPACK" -q -b mixed.m2v -o6 mixed.y4m
tags=$(grep -a -o 'FRAME[^\n]*' mixed.y4m | sort | uniq -c | tr -s ' ' | tr '\n' ',')
[ "$tags" = " 10 FRAME, 10 FRAME I1pp, 10 FRAME Ibii," ] && pass "per-frame tags: $tags" ||
  fail "per-frame tags: $tags"
head -1 mixed.y4m | grep -q ' It ' && pass "header from the first frame" || fail "header: $(head -1 mixed.y4m)"
ffmpeg -nostdin -v error -f yuv4mpegpipe -i mixed.y4m -f rawvideo -pix_fmt yuv420p mixed.y4m.yuv
cat ff_tff.m2v.ff.yuv ff_bff.m2v.ff.yuv ff_prog.m2v.ff.yuv >mixed.ff.yuv
if out=$("$YUVCMP" --quiet --width 176 --height 144 --min-psnr 45 mixed.y4m.yuv mixed.ff.yuv 2>&1); then
  pass "ffmpeg reads the tagged frames: $out"
else
  fail "ffmpeg reading the tagged frames: $out"
fi

# A later sequence of another size or chroma format cannot continue it.
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 3 -c:v mpeg2video big.m2v
cat ff_tff.m2v big.m2v >sizes.m2v
cat ff_tff.m2v ff_422.m2v >formats.m2v
while IFS='|' read -r s want; do
  rc=0
  "$QUELLUNPACK" -q -b "$s" -o6 "$s.y4m" 2>"$s.err" || rc=$?
  if [ $rc != 0 ] && [ "$(cat "$s.err")" = "$want" ]; then
    pass "$s: refused with status $rc"
  else
    fail "$s: status $rc, $(head -c 300 "$s.err")"
  fi
done <<CASES
sizes.m2v|frame 10 is 352x288 C420mpeg2: a YUV4MPEG2 stream of 176x144 C420mpeg2 cannot go on with it
formats.m2v|frame 10 is 176x144 C422: a YUV4MPEG2 stream of 176x144 C420mpeg2 cannot go on with it
CASES
# Another rate or aspect ratio goes on in the stream.
cat ff_tff.m2v ff_prog.m2v >rates.m2v
"$QUELLUNPACK" -q -b rates.m2v -o6 rates.y4m && pass "same size: one stream" || fail "same size refused"

# Failing outputs: a reader that closes the pipe, a full device.
rc=$({
  "$QUELLUNPACK" -q -b ff_tff.m2v -o6 - 2>pipe.err
  echo $? >pipe.rc
} | head -c 1000 | wc -c)
[ "$(cat pipe.rc)" != 0 ] && [ "$(cat pipe.err)" = "Couldn't write -: Broken pipe" ] && [ "$rc" = 1000 ] &&
  pass "closed pipe: status $(cat pipe.rc), $(cat pipe.err)" || fail "closed pipe: status $(cat pipe.rc), $(cat pipe.err)"
ln -s /dev/full full0.Y
FULL="No space left on device"
while IFS='|' read -r name want args; do
  rc=0
  # shellcheck disable=SC2086 # the arguments are words
  "$QUELLUNPACK" -q -b ff_prog.m2v $args >/dev/full 2>full.err || rc=$?
  [ $rc = 1 ] && [ "$(cat full.err)" = "$want" ] && pass "$name" || fail "$name: status $rc, $(cat full.err)"
done <<CASES
-o6 to /dev/full|Couldn't write /dev/full: $FULL|-o6 /dev/full
-o6 - on a full standard output|Couldn't write -: $FULL|-o6 -
-o0 into /dev/full|Couldn't write full0.Y: $FULL|-o0 full%d
CASES

# Both fields under one name: a warning, once, and the files as before (the
# second field's).
WARN="warning: the name pattern 'rec%d' gives both fields of a frame the same name, so the second overwrites the first; use %c (rec%d%c) or -f"
mkdir -p w1 w2 w3 w4
(cd w1 && "$QUELLUNPACK" -b ../ff_tff.m2v -o0 rec%d 2>err)
(cd w2 && "$QUELLUNPACK" -b ../ff_tff.m2v -o0 rec%d%c 2>err)
(cd w3 && "$QUELLUNPACK" -b ../ff_tff.m2v -f -o0 rec%d 2>err)
(cd w4 && "$QUELLUNPACK" -q -b ../ff_tff.m2v -o0 rec%d 2>err)
[ "$(grep -c -F -x "$WARN" w1/err)" = 1 ] && pass "fields warning once" || fail "fields warning: $(grep -v saving w1/err)"
for w in w2 w3 w4; do
  grep -q warning $w/err && fail "$w: $(grep warning $w/err)" || pass "$w: no warning"
done
[ "$(grep -c '^saving rec0\.Y$' w1/err)" = 2 ] && pass "both fields still written" || fail "writes changed"
same=1
for i in 0 4 9; do for x in Y U V; do cmp -s "w1/rec$i.$x" "w2/rec${i}b.$x" || same=0; done; done
[ $same = 1 ] && pass "the file holds the second field" || fail "rec%d files are not the bottom fields"
[ ! -s w4/err ] && pass "-q: nothing on stderr" || fail "-q: $(head -c 200 w4/err)"

finish
