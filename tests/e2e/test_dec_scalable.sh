# Two-bitstream decoding (SNR scalability, data partitioning) on streams from
# tools/mkscal, whose decoding is known without a scalable decoder:
#  - its one-layer stream single.m2v decodes like ffmpeg and mpeg2dec;
#  - the data partitions at every breakpoint decode to single.m2v's frames;
#  - the SNR base plus enhancement decode to single.m2v's frames, while the
#    base alone does not; an enhancement that adds nothing leaves the base;
#  - the spatially scalable stream decodes cleanly from its lower layer;
#  - damaged layers end every run with status 0 or 1, no sanitizer report.
source "$QUELL_SOURCE_DIR/tests/e2e/lib.sh"
need ffmpeg mpeg2dec
MKSCAL=$QUELL_BIN_DIR/tools/mkscal
CORRUPT=$QUELL_BIN_DIR/tools/corrupt
cd "$T"
export ASAN_OPTIONS=exitcode=99:detect_leaks=0
export UBSAN_OPTIONS=halt_on_error=1:exitcode=98:print_stacktrace=1

W=64 H=64 N=7

# dec OUT ARGS... : decodes frame-wise into one planar file OUT.
dec() {
  local out=$1 dir
  shift
  dir=$(mktemp -d "$T/dec.XXXX")
  if ! "$QUELLUNPACK" "$@" -f -o0 "$dir/f%d" >"$dir/log" 2>&1; then
    fail "quellunpack $*: $(grep -v saving "$dir/log" | head -c 300)"
  elif grep -v '^saving ' "$dir/log" | grep -q .; then
    fail "quellunpack $* reported: $(grep -v '^saving ' "$dir/log" | head -c 300)"
  fi
  : >"$out"
  local i
  for ((i = 0; i < N; i++)); do
    [ -f "$dir/f$i.Y" ] && cat "$dir/f$i.Y" "$dir/f$i.U" "$dir/f$i.V" >>"$out"
  done
  rm -rf "$dir"
}

same() { # same A B what
  if [ -s "$1" ] && cmp -s "$1" "$2"; then pass "$3"; else fail "$3: $1 and $2 differ"; fi
}

for seed in 1 2 3; do
  mkdir -p s$seed && cd s$seed
  "$MKSCAL" $seed . || fail "mkscal $seed"
  dec single.yuv -b single.m2v
  if [ "$(stat -c %s single.yuv)" -eq $((W * H * 3 / 2 * N)) ]; then
    pass "seed $seed: single.m2v gives $N frames"
  else
    fail "seed $seed: single.m2v gives $(stat -c %s single.yuv) bytes"
  fi
  ffmpeg -nostdin -v error -i single.m2v -f rawvideo -pix_fmt yuv420p ff.yuv 2>ff.err || true
  psnr_check $W $H 420 $N single.yuv ff.yuv 50 "seed $seed: ffmpeg on single.m2v"
  mkdir -p m2d
  (cd m2d && mpeg2dec -o pgm ../single.m2v >/dev/null 2>&1) || true
  files=()
  for ((i = 0; i < N; i++)); do files+=("m2d/$i.pgm"); done
  if "$PGM2YUV" --width $W --height $H --chroma 420 m2d.yuv "${files[@]}" 2>p2y.err; then
    psnr_check $W $H 420 $N single.yuv m2d.yuv 40 "seed $seed: mpeg2dec on single.m2v"
  else
    fail "seed $seed: mpeg2dec: $(cat p2y.err)"
  fi

  for bp in 1 2 3 64 65 66 70; do
    dec dp.yuv -b dp${bp}_0.m2v -e dp${bp}_1.m2v
    same dp.yuv single.yuv "seed $seed: data partitions at breakpoint $bp"
  done

  dec snr.yuv -b snr_base.m2v -e snr_enh.m2v
  same snr.yuv single.yuv "seed $seed: SNR base + enhancement"
  dec base.yuv -b snr_base.m2v
  if cmp -s base.yuv single.yuv; then fail "seed $seed: the SNR base alone already gives every coefficient"; fi
  dec skip.yuv -b snr_base.m2v -e snr_skip.m2v
  same skip.yuv base.yuv "seed $seed: an SNR enhancement without coefficients"
  # Slices that never meet the base's: reported, and the enhancement adds nothing.
  "$QUELLUNPACK" -b snr_base.m2v -e snr_late.m2v >late.out 2>&1 || true
  n=$(grep -c "^Cant't synchronize streams$" late.out || true)
  if [ "$n" -ge $((N * 4)) ]; then
    pass "seed $seed: unsynchronised SNR slices are reported ($n times)"
  else
    fail "seed $seed: $n synchronisation reports, expected one per slice at least"
  fi
  dec late.yuv -q -b snr_base.m2v -e snr_late.m2v
  same late.yuv base.yuv "seed $seed: unsynchronised SNR slices leave the base alone"
  # An enhancement that ends after its first picture: the rest is reported
  # and decoded from the base alone.
  second=$(grep -obUaP '\x00\x00\x01\x00' snr_skip.m2v | sed -n 2p | cut -d: -f1)
  { head -c "$second" snr_skip.m2v; printf '\x00\x00\x01\xb7'; } >snr_short.m2v
  "$QUELLUNPACK" -b snr_base.m2v -e snr_short.m2v >short.out 2>short.err || true
  if grep -q '^SNR: Premature end of picture$' short.err && grep -q 'streams out of sync' short.err; then
    pass "seed $seed: a short SNR enhancement is reported"
  else
    fail "seed $seed: short SNR enhancement: $(head -c 200 short.out) / $(head -c 200 short.err)"
  fi
  dec short.yuv -q -b snr_base.m2v -e snr_short.m2v
  same short.yuv base.yuv "seed $seed: a short SNR enhancement leaves the base alone"
  dec snrr.yuv -r -b snr_base.m2v -e snr_enh.m2v
  dec singler.yuv -r -b single.m2v
  same snrr.yuv singler.yuv "seed $seed: SNR with the reference IDCT"
  cd "$T"
done

# The spatially scalable stream decodes without a complaint, reading its
# lower layer field-wise and frame-wise; a missing lower-layer picture ends
# the run with status -1 (255) and no message.
cd s1
for f in "" -f; do
  if "$QUELLUNPACK" -b spatial.m2v $f -l 'll%d%c' -o0 "sp%d%c" >sp.log 2>&1 && ! grep -v '^saving ' sp.log | grep -q .; then
    pass "spatial enhancement decodes cleanly ${f:-field-wise}"
  else
    fail "spatial enhancement ${f:-field-wise}: $(grep -v '^saving ' sp.log | head -c 300)"
  fi
done
set +e
"$QUELLUNPACK" -b spatial.m2v -l 'none%d%c' >sp.out 2>sp.err
rc=$?
set -e
if [ "$rc" -eq 255 ] && [ ! -s sp.err ]; then
  pass "a missing lower-layer picture ends the run with status 255, silently"
else
  fail "missing lower-layer picture: status $rc, stderr '$(head -c 200 sp.err)'"
fi
# A lower-layer pattern is data: conversions it cannot supply are refused
# before any picture is written.
for pat in 'll%s' 'll%n%d' 'll%d%c%c' 'll%d%d'; do
  rm -rf hostile && mkdir hostile
  set +e
  "$QUELLUNPACK" -b spatial.m2v -l "$pat" -o0 hostile/f%d >hostile.out 2>hostile.err
  rc=$?
  set -e
  if [ "$rc" -eq 1 ] && grep -q 'pattern' hostile.err && [ -z "$(ls hostile)" ]; then
    pass "lower-layer pattern $pat refused"
  else
    fail "lower-layer pattern $pat: status $rc, $(ls hostile | wc -l) files, '$(head -c 200 hostile.err)'"
  fi
done
cd "$T"

# Damaged layers: either bitstream of a pair, bits inverted or cut short;
# and damaged spatial enhancement streams over short lower-layer files.
bad=0
pairs=("dp1_0 dp1_1" "dp3_0 dp3_1" "dp64_0 dp64_1" "dp66_0 dp66_1" "snr_base snr_enh")
for ((i = 0; i < 100; i++)); do
  read -r a b <<<"${pairs[$((i % ${#pairs[@]}))]}"
  dir=s$((i % 3 + 1))
  cp "$dir/$a.m2v" a.bin
  cp "$dir/$b.m2v" b.bin
  if ((i % 2)); then "$CORRUPT" "$i" "$dir/$b.m2v" b.bin; else "$CORRUPT" "$i" "$dir/$a.m2v" a.bin; fi
  ((i % 7 == 0)) && "$CORRUPT" $((i + 1000)) "$dir/$b.m2v" b.bin
  opts=()
  ((i % 4 == 0)) && mkdir -p out && opts=(-o0 out/f%d)
  ((i % 5 == 0)) || opts+=(-q)
  set +e
  timeout 60 "$QUELLUNPACK" -b a.bin -e b.bin "${opts[@]}" >v.out 2>v.err
  rc=$?
  set -e
  rm -rf out
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 1 ]; then
    fail "damaged pair $i ($a, $b): status $rc $(grep -m2 -E 'runtime error|Sanitizer' v.err | head -c 300)"
    bad=$((bad + 1))
  elif grep -qE 'AddressSanitizer|runtime error' v.err; then
    fail "damaged pair $i ($a, $b): $(grep -m2 -E 'AddressSanitizer|runtime error' v.err)"
    bad=$((bad + 1))
  fi
done
[ "$bad" -eq 0 ] && pass "100 damaged layer pairs: every run ended with status 0 or 1"

bad=0
mkdir -p short
for f in s2/ll*; do head -c $(($(stat -c %s "$f") * 2 / 3)) "$f" >"short/${f#s2/}"; done
for ((i = 0; i < 60; i++)); do
  dir=s$((i % 3 + 1))
  ll="$dir/ll%d%c"
  ((i % 6 == 5)) && ll="short/ll%d%c"
  "$CORRUPT" "$i" "$dir/spatial.m2v" v.bin
  opts=(-q)
  ((i % 2)) && opts+=(-f)
  ((i % 4 == 0)) && mkdir -p out && opts+=(-o0 out/f%d%c)
  set +e
  timeout 60 "$QUELLUNPACK" -b v.bin -l "$ll" "${opts[@]}" >v.out 2>v.err
  rc=$?
  set -e
  rm -rf out
  # 255: a damaged picture header can name a lower-layer picture that does not exist.
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 1 ] && [ "$rc" -ne 255 ]; then
    fail "damaged spatial stream $i: status $rc $(grep -m2 -E 'runtime error|Sanitizer' v.err | head -c 300)"
    bad=$((bad + 1))
  elif grep -qE 'AddressSanitizer|runtime error' v.err; then
    fail "damaged spatial stream $i: $(grep -m2 -E 'AddressSanitizer|runtime error' v.err)"
    bad=$((bad + 1))
  fi
done
[ "$bad" -eq 0 ] && pass "60 damaged spatial streams: every run ended with status 0, 1 or 255"

finish
