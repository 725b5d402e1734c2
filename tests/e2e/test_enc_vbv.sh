#!/usr/bin/env bash
# Constant-rate buffer compliance end to end. Each case is a stream that the
# buffer model used to break: static or intra-only pictures far below the
# channel rate (the buffer would overflow: zero-byte stuffing fills it), and
# rates too low for the pictures (the last bits would arrive after the
# decoding time: the underflow guard coarsens the picture), and a scene cut,
# noise at a low rate over four seconds and 4:2:2 1080i at 50 Mbit/s. For
# each stream:
#  - quellprobe's VBV verifier finds no violation, and where the channel was
#    filled with stuffing or the stream lasts four seconds or more, it
#    delivers bit_rate over its display time (within 1 %);
#  - the encoder prints no VBV warning and reports its stuffing or guard
#    where the case expects them;
#  - ffmpeg and mpeg2dec decode it at >= 45 dB against the reconstruction,
#    and quellunpack reproduces the reconstruction byte for byte.
. "$(dirname "$0")/lib.sh"
need ffmpeg mpeg2dec
QUELLPROBE=$QUELL_BIN_DIR/probe/quellprobe

# name | example | seqgen options | source | frames pictures | report | overrides
# source: plain; static copies frame 0 over the others; cut replaces the
# second half by noise. report: the report line the case must show
# (stuffing or underflow guard; - none). Overrides past line 55 are the
# optional lines (56: sequence header before every group, 57: closed groups).
cases=(
  "static|mpeg2-mpml.par|--width 176 --height 144 --interlaced|static|8 8|stuffing|15=176 16=144 31=176 32=144 19=3000000.0 20=10"
  "intra-only|mpeg2-progressive.par|--width 176 --height 144 --content edges|plain|6 6|stuffing|15=176 16=144 31=176 32=144 19=6000000.0 20=20 11=1 12=1"
  "fields-422|mpeg2-422hp.par|--width 176 --height 144 --chroma 422 --interlaced|static|6 12|stuffing|15=176 16=144 31=176 32=144 19=6000000.0 20=12 8=6 11=6 14=1 34=0"
  "rff|mpeg2-mpml.par|--width 176 --height 144|static|6 6|stuffing|15=176 16=144 31=176 32=144 18=4 19=3000000.0 20=10 11=6 40=1 41=1"
  "repeat-seq|mpeg2-mpml.par|--width 176 --height 144 --interlaced|static|8 8|stuffing|15=176 16=144 31=176 32=144 19=3000000.0 20=10 11=3 56=1 57=1"
  "mpeg1|mpeg1-sif.par|--width 176 --height 144|static|8 8|stuffing|15=176 16=144 31=176 32=144 19=2000000.0 20=6 22=0"
  "low-noise|mpeg2-progressive.par|--width 176 --height 144 --content noise|plain|8 8|underflow guard|15=176 16=144 31=176 32=144 19=250000.0 20=4 11=6"
  "low-sd|mpeg2-mpml.par|--width 720 --height 576 --interlaced|plain|12 12|underflow guard|19=300000.0"
  "low-texture|mpeg2-mpml.par|--width 176 --height 144 --interlaced|plain|8 8|underflow guard|15=176 16=144 31=176 32=144 19=40000.0 20=3"
  "scene-cut|mpeg2-mpml.par|--width 352 --height 288 --interlaced|cut|100 100|-|15=352 16=288 31=352 32=288 19=1150000.0 20=40"
  "noise-4s|mpeg2-mpml.par|--width 720 --height 576 --content noise|plain|100 100|underflow guard|19=1500000.0"
  "hd-422|mpeg2-422hp.par|--width 1920 --height 1080 --chroma 422 --interlaced|plain|6 6|-|15=1920 16=1080 31=1920 32=1080 19=50000000.0 20=597 24=4"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name example gen source timing report overrides <<<"$row"
  read -r frames pics <<<"$timing"
  read -r -a sets <<<"$overrides"
  sets+=("8=$frames")
  { cat "$EXAMPLES/$example"; printf '0\n0\n'; } >"$T/$name.base"
  par_set "$T/$name.base" "$T/$name.par" "${sets[@]}"
  dir=$T/$name
  mkdir -p "$dir"
  w=$(sed -n 15p "$T/$name.par" | awk '{print $1}')
  h=$(sed -n 16p "$T/$name.par" | awk '{print $1}')
  chroma=$(sed -n 26p "$T/$name.par" | awk '{print $1}')
  case $chroma in 2) c=422 ;; 3) c=444 ;; *) c=420 ;; esac
  (cd "$dir" && "$SEQGEN" $gen --frames "$frames" src%d >/dev/null)
  case $source in
    static)
      for ((f = 1; f < frames; f++)); do
        for s in Y U V; do cp "$dir/src0.$s" "$dir/src$f.$s"; done
      done
      ;;
    cut)
      (cd "$dir" && "$SEQGEN" $gen --content noise --first $((frames / 2)) \
        --frames $((frames - frames / 2)) src%d >/dev/null)
      ;;
  esac
  if ! (cd "$dir" && "$QUELLPACK" ../$name.par out.m2v >enc.stdout 2>enc.stderr); then
    fail "$name: quellpack failed: $(tail -c 300 "$dir/enc.stderr")"
    continue
  fi
  if grep -q 'vbv_delay' "$dir/enc.stderr"; then
    fail "$name: VBV warnings: $(grep -m3 -o 'vbv_delay[^(]*' "$dir/enc.stderr" | tr '\n' ' ')"
  fi
  if [ "$report" = - ]; then
    :
  elif grep -q "^ $report" "$dir/stat.out"; then
    pass "$name: report shows $report ($(grep -c "^ $report" "$dir/stat.out") pictures)"
  else
    fail "$name: no '$report' line in the report"
  fi
  "$QUELLPROBE" --vbv "$dir/out.m2v" >"$dir/vbv.out" 2>"$dir/vbv.err" || true
  summary=$(grep '^vbv:' "$dir/vbv.out" || echo "no summary: $(head -c 200 "$dir/vbv.err")")
  if [[ $summary == "vbv: $pics pictures, 0 violations,"* ]]; then
    pass "$name: $summary"
  else
    fail "$name: $summary $(grep -m3 '^violation' "$dir/vbv.out" | tr '\n' ' ')"
  fi
  percent=$(sed -nE 's/.*\(([0-9.]+) % of bit_rate\).*/\1/p' <<<"$summary")
  if { [ "$report" = stuffing ] || [ "$frames" -ge 100 ]; } &&
    ! awk -v p="${percent:-0}" 'BEGIN { exit !(p >= 99 && p <= 101) }'; then
    fail "$name: delivers ${percent:-?} % of bit_rate, not within 1 %"
  fi
  peers_check "$name" "$w" "$h" "$c" "$frames" 45
  unpack_check "$name" "$w" "$h" "$c" "$frames"
done

# A rate too low even for the fewest bits (intra pictures with their DC
# only): the encoder says so, fails, and leaves no stream behind.
dir=$T/impossible
mkdir -p "$dir"
par_set "$EXAMPLES/mpeg2-mpml.par" "$dir/in.par" 8=8 11=1 12=1 15=176 16=144 31=176 32=144 \
  19=20000.0 20=2
(cd "$dir" && "$SEQGEN" --content noise --frames 8 src%d >/dev/null)
status=0
(cd "$dir" && "$QUELLPACK" in.par out.m2v >enc.out 2>enc.err) || status=$?
if [ "$status" -eq 1 ] && grep -q '^bit rate too low: ' "$dir/enc.err" && [ ! -e "$dir/out.m2v" ]; then
  pass "impossible rate: status 1, 'bit rate too low', no stream left"
else
  fail "impossible rate: status $status, $(tail -c 200 "$dir/enc.err"), stream left: $([ -e "$dir/out.m2v" ] && echo yes || echo no)"
fi
finish
