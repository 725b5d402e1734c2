# quellunpack decodes whole ffmpeg-made streams through its reader and
# demultiplexer: elementary streams, MPEG-1 system streams and MPEG-2 program
# streams (with audio beside the video), two sequences in a row, and streams
# cut short. Its frames must match ffmpeg's decoding of the same stream.
source "$QUELL_SOURCE_DIR/tests/e2e/lib.sh"
need ffmpeg
cd "$T"

make() { # make NAME SIZE FRAMES FFMPEG-OPTIONS...
  local name=$1 size=$2 frames=$3
  shift 3
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=$size:rate=25" -frames:v "$frames" "$@" "$name" ||
    fail "ffmpeg could not make $name"
}

# decode NAME W H FRAMES CHROMA [QUELLUNPACK-OPTIONS...]: our frames against
# ffmpeg's decoding, frame count included.
decode() {
  local name=$1 w=$2 h=$3 n=$4 c=$5 pf
  shift 5
  case $c in 420) pf=yuv420p ;; 422) pf=yuv422p ;; esac
  mkdir -p "$name.d"
  if ! "$QUELLUNPACK" -q -b "$name" -o0 "$name.d/f%d" "$@" >"$name.out" 2>"$name.err"; then
    fail "$name: quellunpack failed: $(head -c 300 "$name.err")"
    return
  fi
  ffmpeg -nostdin -v error -y -i "$name" -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt "$pf" "$name.ff.yuv"
  local count
  count=$(ls "$name.d" | grep -c '\.Y$' || true)
  [ "$count" = "$n" ] && pass "$name: $count frames" || fail "$name: $count frames written, expected $n"
  psnr_check "$w" "$h" "$c" "$n" "$name.d/f%d" "$name.ff.yuv" 40 "$name vs ffmpeg"
}

make es1.m1v 176x144 12 -c:v mpeg1video -bf 2 -g 6 -f mpeg1video
make es2.m2v 176x144 12 -c:v mpeg2video -bf 2 -g 6 -f mpeg2video
make il422.m2v 176x144 8 -c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -top 1 -bf 2 -f mpeg2video
make sys1.mpg 176x144 12 -c:v mpeg1video -bf 2 -g 6 -f mpeg
make vob.vob 176x144 12 -c:v mpeg2video -bf 2 -g 6 -f vob
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=440:duration=2 \
  -map 0:v -map 1:a -frames:v 25 -c:v mpeg2video -bf 2 -g 12 -c:a mp2 -f vob av.vob || fail "ffmpeg: av.vob"
make dvd.mpg 352x288 6 -c:v mpeg2video -bf 2 -f dvd

decode es1.m1v 176 144 12 420
decode es2.m2v 176 144 12 420
decode es2.m2v 176 144 12 420 -r
decode il422.m2v 176 144 8 422 -f
decode sys1.mpg 176 144 12 420
decode vob.vob 176 144 12 420
decode av.vob 176 144 25 420
decode dvd.mpg 352 288 6 420

# MPEG-2 PES packets are announced on stdout, one line per packet.
if grep -qx 'MPEG-2 PES packet' vob.vob.out && ! grep -qvx 'MPEG-2 PES packet' vob.vob.out; then
  pass "PES packets announced"
else
  fail "PES announcement missing or mixed: $(head -c 200 vob.vob.out)"
fi

# Two sequences in one stream: the frame numbers of the second continue
# those of the first (ffmpeg writes no sequence_end_code between them).
make seq2.m2v 176x144 5 -c:v mpeg2video -bf 1 -g 5 -vf negate -f mpeg2video
cat es2.m2v seq2.m2v >two.m2v
mkdir -p two.d
if "$QUELLUNPACK" -q -b two.m2v -o0 two.d/f%d >two.out 2>two.err; then
  ffmpeg -nostdin -v error -y -i es2.m2v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p a.yuv
  ffmpeg -nostdin -v error -y -i seq2.m2v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p b.yuv
  count=$(ls two.d | grep -c '\.Y$' || true)
  [ "$count" = 17 ] && pass "two sequences: 17 frames" || fail "two sequences: $count frames"
  psnr_check 176 144 420 12 "two.d/f%d" a.yuv 40 "first sequence"
  if out=$("$YUVCMP" --quiet --width 176 --height 144 --frames 5 --first-a 12 --min-psnr 40 "two.d/f%d" b.yuv 2>&1); then
    pass "second sequence continues at frame 12: $out"
  else
    fail "second sequence: $out"
  fi
else
  fail "two sequences: quellunpack failed: $(head -c 300 two.err)"
fi

# A sequence header that changes the picture size starts a new sequence even
# without a sequence_end_code before it.
make small.m2v 96x64 5 -c:v mpeg2video -bf 1 -g 5 -f mpeg2video
# (ffmpeg ends an elementary stream without the end code; drop it if there.)
if [ "$(tail -c 4 es2.m2v | od -An -tx1 | tr -d ' ')" = "000001b7" ]; then
  head -c -4 es2.m2v >noend.m2v
else
  cp es2.m2v noend.m2v
fi
cat noend.m2v small.m2v >resize.m2v
rm -rf resize.d && mkdir resize.d
if "$QUELLUNPACK" -q -b resize.m2v -o0 resize.d/f%d >resize.out 2>resize.err; then
  ffmpeg -nostdin -v error -y -i small.m2v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p small.yuv
  count=$(ls resize.d | grep -c '\.Y$' || true)
  [ "$count" = 17 ] && pass "size change: 17 frames" || fail "size change: $count frames"
  psnr_check 176 144 420 12 "resize.d/f%d" a.yuv 40 "size change: first sequence"
  if out=$("$YUVCMP" --quiet --width 96 --height 64 --frames 5 --first-a 12 --min-psnr 40 "resize.d/f%d" small.yuv 2>&1); then
    pass "size change: second sequence at its own size: $out"
  else
    fail "size change: second sequence: $out"
  fi
else
  fail "size change: quellunpack failed: $(head -c 300 resize.err)"
fi
# ... and one that is followed straight by the end code leaves the last
# frame of the sequence before it intact.
{ cat noend.m2v; printf '\x00\x00\x01\xB3\x8F\x40\x90\x13\xFF\xFF\xE0\x00\x00\x00\x01\xB7'; } >lastresize.m2v
rm -rf lastresize.d && mkdir lastresize.d
if "$QUELLUNPACK" -q -b lastresize.m2v -o0 lastresize.d/f%d >lastresize.out 2>lastresize.err; then
  psnr_check 176 144 420 12 "lastresize.d/f%d" a.yuv 40 "size change before the end code"
else
  fail "size change before the end code: quellunpack failed: $(head -c 300 lastresize.err)"
fi

# Streams cut short (no end code, a packet or picture cut in two) end
# normally: exit status 0 and only whole frames written.
for src in es2.m2v vob.vob sys1.mpg; do
  size=$(stat -c %s "$src")
  for cut in $((size / 2)) $((size - 7)); do
    head -c "$cut" "$src" >cut.bin
    rm -rf cut.d && mkdir cut.d
    if "$QUELLUNPACK" -q -b cut.bin -o0 cut.d/f%d >cut.out 2>cut.err; then
      count=$(ls cut.d | grep -c '\.Y$' || true)
      [ "$count" -ge 1 ] && pass "$src cut at $cut: $count frames, exit 0" ||
        fail "$src cut at $cut: no frame written"
    else
      fail "$src cut at $cut: exit status $?: $(head -c 300 cut.err)"
    fi
  done
done

finish
