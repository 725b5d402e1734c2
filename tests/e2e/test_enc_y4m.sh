#!/usr/bin/env bash
# YUV4MPEG2 input (input type 3): the same frames as planar files and as a
# YUV4MPEG2 file or pipe give the same stream and reconstruction, with the
# count given or 0 (every frame); streams made from ffmpeg's output decode
# everywhere; headers that do not fit the parameter file are refused; a
# source that ends early gives a complete stream of its frames and fails;
# one that holds more frames than the count is read no further.
. "$(dirname "$0")/lib.sh"
need ffmpeg mpeg2dec

size() { echo "15=$1" "16=$2" "31=$1" "32=$2"; }
W=176 H=144

# run DIR PAR OPTIONS... [< input] : quellpack in DIR, status in DIR/status.
run() {
  local dir=$1 par=$2 status=0
  shift 2
  (cd "$dir" && "$QUELLPACK" "$@" "$par" out.m2v >enc.out 2>enc.err) || status=$?
  echo "$status" >"$dir/status"
}

# Stream, reconstruction and statistics (the rate control's budgets) of a
# run, for comparisons.
sums() { (cd "$1" && cat out.m2v stat.out && for ((i = 0; i < $2; i++)); do cat "rec$i.Y" "rec$i.U" "rec$i.V"; done) | md5sum; }

# 1. The same frames every way. name | example | seqgen options | frames |
# overrides | header tags | quellpack options | optional lines (closed groups)
cases=(
  "mpeg2-open|mpeg2-mpml.par|--interlaced|11|11=6|F25:1 It C420mpeg2||"
  # Final groups of fewer than N frames whose count the group header
  # needs before the source shows its end.
  "mpeg2-open-8|mpeg2-mpml.par|--interlaced|8|11=6 19=300000.0|F25:1 C420mpeg2||"
  "mpeg2-closed|mpeg2-mpml.par|--interlaced|10|11=6|F25:1 C420mpeg2 Ip||0 1"
  "mpeg2-fields|mpeg2-mpml.par|--interlaced|8|11=6 14=1|F25:1 C420mpeg2||"
  "mpeg1|mpeg1-sif.par||10|11=6|F25:1 A1:1 Ip|--quiet|"
  # Film at four fifths of the coded rate, shown by 2:3 pulldown.
  "pulldown|ntsc-film-pulldown.par||9|11=6|F24000:1001 Ip C420mpeg2||"
  "422|mpeg2-422hp.par|--interlaced --chroma 422|7|11=6|C422 F25:1 XCOLORRANGE=LIMITED||"
  "quality-open|mpeg2-mpml.par|--interlaced|11|11=6|F25:1 C420mpeg2|--mode quality|"
  "quality-closed|mpeg2-mpml.par|--interlaced|14|11=6|F25:1 C420mpeg2|--mode quality|0 1"
  "quality-m1|mpeg2-mpml.par|--interlaced|5|11=6 12=1|F25:1 C420mpeg2|--mode quality|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name example gen n overrides tags options optional <<<"$row"
  read -r -a sets <<<"$overrides"
  chroma=420
  case $tags in *C422*) chroma=422 ;; esac
  src=$T/$name-src
  mkdir -p "$src"
  # shellcheck disable=SC2086
  (cd "$src" && "$SEQGEN" $gen --chroma $chroma --width $W --height $H --layout planar --frames "$n" src%d >/dev/null)
  files=()
  for ((i = 0; i < n; i++)); do files+=("$src/src$i.yuv"); done
  y4m_pack "$src/all.y4m" "W$W H$H $tags" "${files[@]}"
  # variant | input type | source | count | threads | how the source comes
  for v in "planar|1|$src/src%d|$n|1|" "file|3|$src/all.y4m|$n|1|" "file-all|3|$src/all.y4m|0|4|" \
    "pipe-all|3|-|0|1|pipe" "pipe-all-4|3|-|0|4|pipe" "pipe|3|-|$n|4|pipe"; do
    IFS='|' read -r vn type source count threads how <<<"$v"
    dir=$T/$name-$vn
    mkdir -p "$dir"
    par_set "$EXAMPLES/$example" "$dir/in.par" $(size $W $H) "${sets[@]}" 2="$source" 7="$type" 8="$count"
    for o in $optional; do echo "$o" >>"$dir/in.par"; done
    # shellcheck disable=SC2086
    if [ -n "$how" ]; then
      { cat "$src/all.y4m" || true; } | run "$dir" in.par --threads "$threads" $options
    else
      run "$dir" in.par --threads "$threads" $options </dev/null
    fi
    if [ "$(cat "$dir/status")" -ne 0 ]; then
      fail "$name $vn: quellpack failed: $(tail -c 300 "$dir/enc.err")"
    elif [ "$vn" != planar ] && [ "$(sums "$dir" "$n")" != "$(sums "$T/$name-planar" "$n")" ]; then
      fail "$name $vn: stream or reconstruction differs from the planar files'"
    elif [ "$vn" != planar ] && [ -e "$dir/rec$n.Y" ]; then
      fail "$name $vn: a frame beyond the source was coded"
    else
      pass "$name $vn"
    fi
  done
  unpack_check "$name-pipe-all" $W $H $chroma "$n"
done

# 2. ffmpeg's YUV4MPEG2 (C420jpeg: centred chrominance) piped in with
# count 0. For MPEG-2 the chrominance moves to the co-sited place: the
# reconstruction is held against ffmpeg's own resampling to that place.
# name | example | frames | PSNR floor | ffmpeg filter making the reference
cosited="scale=flags=bilinear+accurate_rnd+full_chroma_int:in_h_chr_pos=128:in_v_chr_pos=128,format=yuv444p,scale=flags=bilinear+accurate_rnd:out_h_chr_pos=0:out_v_chr_pos=128"
for row in "ff-mpeg2|mpeg2-mpml.par|9|31|$cosited" "ff-mpeg1|mpeg1-sif.par|8|26|null"; do
  IFS='|' read -r name example n floor filter <<<"$row"
  dir=$T/$name
  mkdir -p "$dir"
  par_set "$EXAMPLES/$example" "$dir/in.par" $(size $W $H) 2=- 7=3 8=0 11=6
  ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=${W}x$H:rate=25" -frames:v "$n" \
    -pix_fmt yuv420p -f yuv4mpegpipe "$dir/src.y4m"
  ffmpeg -nostdin -v error -i "$dir/src.y4m" -vf "$filter" -f rawvideo -pix_fmt yuv420p "$dir/src.yuv"
  head -1 "$dir/src.y4m" | grep -q ' C420jpeg' || fail "$name: ffmpeg wrote $(head -1 "$dir/src.y4m")"
  ffmpeg -nostdin -v error -f lavfi -i "testsrc=size=${W}x$H:rate=25" -frames:v "$n" \
    -pix_fmt yuv420p -f yuv4mpegpipe - | run "$dir" in.par --quiet
  if [ "$(cat "$dir/status")" -ne 0 ]; then
    fail "$name: quellpack failed: $(tail -c 300 "$dir/enc.err")"
    continue
  fi
  unpack_check "$name" $W $H 420 "$n"
  peers_check "$name" $W $H 420 "$n" 40
  psnr_check $W $H 420 "$n" "$dir/rec%d" "$dir/src.yuv" "$floor" "$name against the source"
done

# 3. Sources that do not fit. name | example | overrides | header |
# expected message (also: no stream)
frame=$(head -c $((W * H * 3 / 2)) /dev/zero | tr '\0' '\200')
bad=(
  "size|mpeg2-mpml.par||YUV4MPEG2 W160 H144 F25:1|YUV4MPEG2 size 160x144 differs from the parameter file's 176x144"
  "rate|mpeg2-mpml.par||YUV4MPEG2 W176 H144 F30000:1001|YUV4MPEG2 frame rate 30000:1001 differs from the parameter file's 25:1 (frame_rate_code 3)"
  "pulldown-rate|ntsc-film-pulldown.par||YUV4MPEG2 W176 H144 F30000:1001 Ip|YUV4MPEG2 frame rate 30000:1001 differs from 24000:1001, the film rate that 2:3 pulldown to the parameter file's frame_rate_code 4 (30000:1001) needs"
  "chroma|mpeg2-mpml.par||YUV4MPEG2 W176 H144 F25:1 C444|YUV4MPEG2 chroma C444 (4:4:4) differs from the parameter file's chroma_format 1 (4:2:0)"
  "chroma-422|mpeg2-422hp.par||YUV4MPEG2 W176 H144 F25:1|YUV4MPEG2 chroma C420jpeg (4:2:0) differs from the parameter file's chroma_format 2 (4:2:2)"
  "field-order|mpeg2-mpml.par||YUV4MPEG2 W176 H144 F25:1 Ib|YUV4MPEG2 interlacing Ib (bottom field first) differs from the parameter file's top_field_first 1 (top field first)"
  "progressive|mpeg1-sif.par||YUV4MPEG2 W176 H144 F25:1 It|YUV4MPEG2 interlacing It (top field first) differs from the parameter file's progressive sequence"
  "10-bit|mpeg2-mpml.par||YUV4MPEG2 W176 H144 F25:1 C420p10|YUV4MPEG2 chroma C420p10 has samples of more than 8 bits"
  "paldv|mpeg2-mpml.par||YUV4MPEG2 W176 H144 F25:1 C420paldv|-vf scale=out_h_chr_pos=128:out_v_chr_pos=128"
  "magic|mpeg2-mpml.par||YUV4MPEG W176 H144 F25:1|not a YUV4MPEG2 stream (it starts \"YUV4MPEG W176 H144 F25:1\")"
  "no-rate|mpeg2-mpml.par||YUV4MPEG2 W176 H144|YUV4MPEG2 header has no frame rate (F)"
  "bad-tag|mpeg2-mpml.par||YUV4MPEG2 W176 H144 F25|YUV4MPEG2 header tag \"F25\" is malformed"
  "frame-tag|mpeg2-mpml.par||YUV4MPEG2 W176 H144 F25:1|frame 2 has the header \"FRAMEX\", expected FRAME"
  "header-only|mpeg2-mpml.par|8=0|YUV4MPEG2 W176 H144 F25:1|the input holds no frame after its YUV4MPEG2 stream header"
)
for row in "${bad[@]}"; do
  IFS='|' read -r name example overrides header want <<<"$row"
  dir=$T/bad-$name
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  par_set "$EXAMPLES/$example" "$dir/in.par" $(size $W $H) 2=- 7=3 8=5 $overrides
  {
    printf '%s\n' "$header"
    if [ "$name" != header-only ]; then
      for i in 0 1 2 3 4; do
        [ "$name" = frame-tag ] && [ $i = 2 ] && printf 'FRAMEX\n' || printf 'FRAME\n'
        printf '%s' "$frame"
      done
    fi
  } >"$dir/src.y4m"
  run "$dir" in.par --quiet <"$dir/src.y4m"
  if [ "$(cat "$dir/status")" -eq 0 ]; then
    fail "$name: quellpack accepted it"
  elif ! grep -qF -- "standard input: " "$dir/enc.err" || ! grep -qF -- "$want" "$dir/enc.err"; then
    fail "$name: message $(tail -1 "$dir/enc.err"), expected ...$want"
  elif [ -e "$dir/out.m2v" ]; then
    fail "$name: a stream was left"
  else
    pass "$name: $(tail -1 "$dir/enc.err")"
  fi
done

# 4. A source that ends early, between frames or inside one, with count 10
# or 0: a complete stream of the frames there were, the same as their
# count gives, a message and a failing status. name | count | bytes | frames
src=$T/short-src
mkdir -p "$src"
(cd "$src" && "$SEQGEN" --interlaced --width $W --height $H --layout planar --frames 10 src%d >/dev/null)
files=()
for ((i = 0; i < 10; i++)); do files+=("$src/src$i.yuv"); done
y4m_pack "$src/all.y4m" "W$W H$H F25:1 C420mpeg2" "${files[@]}"
header=$(head -1 "$src/all.y4m" | wc -c)
per=$((6 + W * H * 3 / 2))
for row in "between|10|$((header + 7 * per))|7|the input ended after 7 of 10 frames; the stream holds those 7" \
  "inside|10|$((header + 7 * per + 1000))|7|the input ended after 7 of 10 frames (frame 7 is cut short)" \
  "in-header|10|$((header + 7 * per + 3))|7|the input ended after 7 of 10 frames (frame 7 is cut short)" \
  "all-inside|0|$((header + 7 * per + 1000))|7|the input ended inside frame 7; the stream holds the 7 complete frames"; do
  IFS='|' read -r name count bytes n want <<<"$row"
  for how in ref short; do
    dir=$T/short-$name-$how
    mkdir -p "$dir"
    par_set "$EXAMPLES/mpeg2-mpml.par" "$dir/in.par" $(size $W $H) 2=- 7=3 11=6 8="$([ $how = ref ] && echo "$n" || echo "$count")"
    if [ $how = ref ]; then
      run "$dir" in.par <"$src/all.y4m"  # stops reading after n frames
    else
      head -c "$bytes" "$src/all.y4m" | run "$dir" in.par
    fi
  done
  dir=$T/short-$name-short
  if [ "$(cat "$dir/status")" -eq 0 ]; then
    fail "short $name: quellpack reported success"
  elif ! grep -qF "standard input: $want" "$dir/enc.err"; then
    fail "short $name: message $(tail -1 "$dir/enc.err")"
  elif [ ! -s "$dir/out.m2v" ] || [ "$(sums "$dir" "$n")" != "$(sums "$T/short-$name-ref" "$n")" ]; then
    fail "short $name: the stream is not the one $n frames give"
  else
    pass "short $name: $(tail -1 "$dir/enc.err")"
    got=$(ffmpeg -nostdin -v error -i "$dir/out.m2v" -f framecrc - 2>/dev/null | grep -c '^0,')
    [ "$got" -eq "$n" ] && pass "short $name: ffmpeg decodes $got frames" ||
      fail "short $name: ffmpeg decodes $got frames, expected $n"
    unpack_check "short-$name-short" $W $H 420 "$n"
  fi
done

# 5. A pipe of more frames than the count: the count's frames, a clean run.
for how in planar pipe; do
  dir=$T/more-$how
  mkdir -p "$dir"
  if [ $how = planar ]; then
    par_set "$EXAMPLES/mpeg2-mpml.par" "$dir/in.par" $(size $W $H) 2="$src/src%d" 7=1 11=6 8=5
    run "$dir" in.par </dev/null
  else
    par_set "$EXAMPLES/mpeg2-mpml.par" "$dir/in.par" $(size $W $H) 2=- 7=3 11=6 8=5
    { cat "$src/all.y4m" || true; } | run "$dir" in.par
  fi
done
if [ "$(cat "$T/more-pipe/status")" -ne 0 ] || grep -q 'input ended' "$T/more-pipe/enc.err"; then
  fail "count 5 of 10 frames: status $(cat "$T/more-pipe/status"), $(tail -1 "$T/more-pipe/enc.err")"
elif [ "$(sums "$T/more-pipe" 5)" != "$(sums "$T/more-planar" 5)" ]; then
  fail "count 5 of 10 frames: not the stream of the first 5 frames"
else
  pass "count 5 of 10 frames: the first 5 frames, status 0"
fi
# 6. The stream to the standard output ("-"): from a pipe into a pipe it is
# the stream a file gets; a reader that goes away, a terminal, and the
# statistics report on the same standard output each end the run with a
# message and status 1.
dir=$T/stdout
mkdir -p "$dir"
par_set "$EXAMPLES/mpeg2-mpml.par" "$dir/in.par" $(size $W $H) 2=- 7=3 11=6 8=0
{ cat "$src/all.y4m" || true; } | run "$dir" in.par
cp "$dir/out.m2v" "$dir/file.m2v"
status=0
{ cat "$src/all.y4m" || true; } | (cd "$dir" && "$QUELLPACK" in.par - 2>piped.err | cat >piped.m2v) || status=$?
if [ "$status" -eq 0 ] && ! grep -qv '^Encoding frame' "$dir/piped.err"; then
  cmp -s "$dir/piped.m2v" "$dir/file.m2v" && [ ! -e "$dir/-" ] &&
    pass "stream to a pipe: $(stat -c %s "$dir/piped.m2v") bytes, those of the file" ||
    fail "stream to a pipe: differs from the file's"
else
  fail "stream to a pipe: status $status, $(tail -c 300 "$dir/piped.err")"
fi
# The reader takes 100 bytes and goes: a big frame size so that the stream
# outgrows the pipe's buffer long before the end.
par_set "$EXAMPLES/mpeg2-mpml.par" "$dir/long.par" 2=- 7=3 11=6 8=0
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 60 -pix_fmt yuv420p \
  -f yuv4mpegpipe "$dir/long.y4m"
status=0
(cd "$dir" && "$QUELLPACK" long.par - <long.y4m 2>closed.err | head -c 100 >/dev/null) || status=$?
n_coded=$(grep -c '^Encoding frame' "$dir/closed.err" || true)
if [ "$status" -ne 0 ] && grep -qx "Couldn't write output file -: Broken pipe" "$dir/closed.err" && [ "$n_coded" -lt 60 ]; then
  pass "a reader that goes: status $status after $n_coded of 60 frames, $(tail -1 "$dir/closed.err")"
else
  fail "a reader that goes: status $status after $n_coded frames, $(tail -c 200 "$dir/closed.err")"
fi
par_set "$dir/in.par" "$dir/stat.par" 6=-
(cd "$dir" && "$QUELLPACK" stat.par - <"$src/all.y4m" >both.out 2>both.err) && status=0 || status=$?
[ "$status" -eq 1 ] && [ ! -s "$dir/both.out" ] && grep -q "cannot both go to the standard output" "$dir/both.err" &&
  pass "statistics and stream both on stdout: refused" ||
  fail "statistics and stream both on stdout: status $status, $(head -c 200 "$dir/both.err")"
if command -v script >/dev/null; then
  cp "$src/all.y4m" "$dir/all.y4m"
  (cd "$dir" && script -qfec "$(printf '%q' "$QUELLPACK") in.par - <all.y4m" /dev/null >tty.out 2>&1) && status=0 || status=$?
  [ "$status" -eq 1 ] && grep -q "the stream would go to a terminal" "$dir/tty.out" && ! grep -q Encoding "$dir/tty.out" &&
    pass "stream to a terminal: refused" || fail "stream to a terminal: status $status, $(head -c 200 "$dir/tty.out")"
else
  fail "script(1) is missing"
fi
finish
