# quellunpack on damaged streams: 200 variants of real streams (MPEG-1 and
# MPEG-2, elementary and program streams, frame and field pictures, 4:2:0
# and 4:2:2) with random bits inverted in slice data or cut short. Each run
# must end by itself (no hang) with status 0 or 1, without a crash or a
# sanitizer report; the sanitizer build runs this same script.
source "$QUELL_SOURCE_DIR/tests/e2e/lib.sh"
need ffmpeg
CORRUPT=$QUELL_BIN_DIR/tools/corrupt
cd "$T"

# Sanitizer findings must not hide behind the decoder's own status 1.
export ASAN_OPTIONS=exitcode=99:detect_leaks=0
export UBSAN_OPTIONS=halt_on_error=1:exitcode=98:print_stacktrace=1

src() { # src NAME FFMPEG-OPTIONS...
  local name=$1
  shift
  ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10 "$@" "$name" ||
    fail "ffmpeg could not make $name"
}
src m1.m1v -c:v mpeg1video -bf 2 -g 5 -f mpeg1video
src m1.mpg -c:v mpeg1video -bf 2 -g 5 -f mpeg
src il.m2v -c:v mpeg2video -flags +ilme+ildct -top 0 -bf 2 -g 5 -alternate_scan 1 -intra_vlc 1 -f mpeg2video
src p422.m2v -c:v mpeg2video -pix_fmt yuv422p -flags +ilme+ildct -bf 2 -g 5 -f mpeg2video
src nl.vob -c:v mpeg2video -non_linear_quant 1 -qmax 28 -bf 1 -g 4 -f vob
sources=(m1.m1v m1.mpg il.m2v p422.m2v nl.vob)

# A field-picture stream with dual prime from our own encoder.
mkdir -p fields
par_set "$EXAMPLES/mpeg2-mpml.par" fields.par "8=6" "11=6" "12=1" "14=1" "15=176" "16=144" "31=176" "32=144"
if encode_case fields fields.par "--width 176 --height 144 --interlaced --content edges" && [ -s "$T/fields/out.m2v" ]; then
  cp "$T/fields/out.m2v" fields.m2v
  sources+=(fields.m2v)
else
  fail "quellpack could not make the field-picture stream: $(tail -c 300 "$T/fields/enc.stderr" 2>/dev/null)"
fi

# The undamaged streams decode cleanly.
for s in "${sources[@]}"; do
  if "$QUELLUNPACK" -q -b "$s" >/dev/null 2>"$s.err" && [ ! -s "$s.err" ]; then
    pass "$s decodes cleanly"
  else
    fail "$s: $(head -c 300 "$s.err")"
  fi
done

bad=0
for ((i = 0; i < 200; i++)); do
  s=${sources[$((i % ${#sources[@]}))]}
  "$CORRUPT" "$i" "$s" v.bin || { fail "corrupt $i $s"; continue; }
  # Every fourth run also writes the frames (as fields and as frames).
  opts=()
  if ((i % 4 == 0)); then
    mkdir -p out && opts=(-o0 out/f%d)
    ((i % 8 == 0)) && opts+=(-f)
  fi
  ((i % 3 == 0)) && opts+=(-r)
  ((i % 5 == 0)) || opts+=(-q)
  set +e
  timeout 60 "$QUELLUNPACK" -b v.bin "${opts[@]}" >v.out 2>v.err
  rc=$?
  set -e
  rm -rf out
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 1 ]; then
    cp v.bin "$QUELL_BIN_DIR/robust_fail_$i.bin" 2>/dev/null || true
    fail "variant $i of $s: status $rc${rc:+ }$(grep -m3 -E 'ERROR|runtime error|Sanitizer' v.err | head -c 400)"
    bad=$((bad + 1))
  elif grep -qE 'AddressSanitizer|runtime error|LeakSanitizer' v.err; then
    fail "variant $i of $s: sanitizer report: $(grep -m2 -E 'AddressSanitizer|runtime error' v.err)"
    bad=$((bad + 1))
  fi
done
[ "$bad" -eq 0 ] && pass "200 damaged variants: every run ended with status 0 or 1"

finish
