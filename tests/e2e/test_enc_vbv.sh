#!/usr/bin/env bash
# Constant-rate buffer compliance end to end. Each case is a stream that the
# buffer model used to break: static or intra-only pictures far below the
# channel rate (the buffer would overflow: zero-byte stuffing fills it), and
# rates too low for the pictures (the last bits would arrive after the
# decoding time: the underflow guard coarsens the picture). For each stream:
#  - a check of our own reads every picture's vbv_delay from the stream and
#    finds that no picture arrives late, the buffer never holds more than
#    vbv_buffer_size, no vbv_delay is 0xFFFF, and the decoding times step by
#    the picture period, so the stream delivers bit_rate (within 1 %);
#  - the encoder prints no VBV warning and reports its stuffing or guard;
#  - ffmpeg and mpeg2dec decode it at >= 45 dB against the reconstruction,
#    and quellunpack reproduces the reconstruction byte for byte.
. "$(dirname "$0")/lib.sh"
need ffmpeg mpeg2dec

# vbv_check STREAM BIT_RATE BUFFER_BITS PERIOD : prints "ok <pictures> <rate>"
# or the first violation. PERIOD: ticks of 90 kHz between decoding times.
vbv_check() {
  od -An -tu1 -v -w1 "$1" | awk -v R="$2" -v B="$3" -v P="$4" '
    { b[n++] = $1 + 0 }
    END {
      # Picture start codes and the first picture-level start code after
      # each (sequence, group, picture or end): the end of its picture, so
      # that zero bytes before that start code belong to the picture.
      np = 0
      for (i = 0; i + 3 < n; i++) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) continue
        c = b[i + 3]
        if (c == 0 || c == 179 || c == 183 || c == 184) {
          if (np > 0 && !(np - 1 in e)) e[np - 1] = i
          if (c == 0) {
            off[np] = i
            vd[np] = (b[i + 5] % 8) * 8192 + b[i + 6] * 32 + int(b[i + 7] / 8)
            np++
          }
        }
      }
      if (!(np - 1 in e)) e[np - 1] = n
      k = 90000 / R  # ticks per bit
      for (j = 0; j < np; j++) {
        if (vd[j] == 65535) { print "picture " j ": vbv_delay 0xFFFF"; exit }
        t[j] = (off[j] + 4) * 8 * k + vd[j]
        if (e[j] * 8 * k > t[j] + 1e-6) {
          printf "picture %d arrives late: end %.1f after decoding %.1f\n", j, e[j] * 8 * k, t[j]; exit
        }
        if (j > 0 && t[j] - e[j - 1] * 8 * k > B * k + 1e-6) {
          printf "buffer overflow before picture %d: %.0f bits\n", j, (t[j] - e[j - 1] * 8 * k) / k; exit
        }
        if (j > 0 && (t[j] - t[j - 1] < P - 1.001 || t[j] - t[j - 1] > P + 1.001)) {
          printf "picture %d decoded %.1f ticks after the one before, not %d\n", j, t[j] - t[j - 1], P; exit
        }
      }
      # Bits between the first and last picture start codes over their arrival times.
      rate = 8 * (off[np - 1] - off[0]) * 90000 / ((np - 1) * P - (vd[np - 1] - vd[0]))
      if (rate < 0.99 * R || rate > 1.01 * R) { printf "delivered %.0f bit/s, not %d\n", rate, R; exit }
      printf "ok %d %.0f\n", np, rate
    }'
}

# name | example | seqgen options | static | frames pictures period | report | overrides
# static: 1 copies frame 0 over the others. report: the report line the case
# must show (stuffing or underflow guard).
cases=(
  "static|mpeg2-mpml.par|--width 176 --height 144 --interlaced|1|8 8 3600|stuffing|15=176 16=144 31=176 32=144 19=3000000.0 20=10"
  "intra-only|mpeg2-progressive.par|--width 176 --height 144 --content edges|0|6 6 3003|stuffing|15=176 16=144 31=176 32=144 19=6000000.0 20=20 11=1 12=1"
  "fields-422|mpeg2-422hp.par|--width 176 --height 144 --chroma 422 --interlaced|1|6 12 1800|stuffing|15=176 16=144 31=176 32=144 19=6000000.0 20=12 8=6 11=6 14=1 34=0"
  "rff|mpeg2-mpml.par|--width 176 --height 144|1|6 6 4504.5|stuffing|15=176 16=144 31=176 32=144 18=4 19=3000000.0 20=10 11=6 40=1 41=1"
  "mpeg1|mpeg1-sif.par|--width 176 --height 144|1|8 8 3600|stuffing|15=176 16=144 31=176 32=144 19=2000000.0 20=6 22=0"
  "low-noise|mpeg2-progressive.par|--width 176 --height 144 --content noise|0|8 8 3003|underflow guard|15=176 16=144 31=176 32=144 19=250000.0 20=4 11=6"
  "low-texture|mpeg2-mpml.par|--width 176 --height 144 --interlaced|0|8 8 3600|underflow guard|15=176 16=144 31=176 32=144 19=40000.0 20=3"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name example gen static timing report overrides <<<"$row"
  read -r frames pics period <<<"$timing"
  read -r -a sets <<<"$overrides"
  sets+=("8=$frames")
  par_set "$EXAMPLES/$example" "$T/$name.par" "${sets[@]}"
  dir=$T/$name
  mkdir -p "$dir"
  w=$(sed -n 15p "$T/$name.par" | awk '{print $1}')
  h=$(sed -n 16p "$T/$name.par" | awk '{print $1}')
  rate=$(sed -n 19p "$T/$name.par" | awk '{printf "%d", $1}')
  buffer=$(($(sed -n 20p "$T/$name.par" | awk '{print $1}') * 16384))
  chroma=$(sed -n 26p "$T/$name.par" | awk '{print $1}')
  case $chroma in 2) c=422 ;; 3) c=444 ;; *) c=420 ;; esac
  (cd "$dir" && "$SEQGEN" $gen --frames "$frames" src%d >/dev/null)
  if [ "$static" = 1 ]; then
    for ((f = 1; f < frames; f++)); do
      for s in Y U V; do cp "$dir/src0.$s" "$dir/src$f.$s"; done
    done
  fi
  if ! (cd "$dir" && "$QUELLPACK" ../$name.par out.m2v >enc.stdout 2>enc.stderr); then
    fail "$name: quellpack failed: $(tail -c 300 "$dir/enc.stderr")"
    continue
  fi
  if grep -q 'vbv_delay' "$dir/enc.stderr"; then
    fail "$name: VBV warnings: $(grep -m3 -o 'vbv_delay[^(]*' "$dir/enc.stderr" | tr '\n' ' ')"
  fi
  if grep -q "^ $report" "$dir/stat.out"; then
    pass "$name: report shows $report ($(grep -c "^ $report" "$dir/stat.out") pictures)"
  else
    fail "$name: no '$report' line in the report"
  fi
  out=$(vbv_check "$dir/out.m2v" "$rate" "$buffer" "$period")
  if [ "${out%% *}" = ok ] && [ "$(awk '{print $2}' <<<"$out")" = "$pics" ]; then
    pass "$name: buffer model holds over $pics pictures, $(awk '{print $3}' <<<"$out") bit/s"
  else
    fail "$name: $out (expected $pics pictures)"
  fi
  peers_check "$name" "$w" "$h" "$c" "$frames" 45
  if (cd "$dir" && "$QUELLUNPACK" -q -f -o0 dec%d -b out.m2v >dec.out 2>dec.err) &&
    out=$("$YUVCMP" --quiet --exact --width "$w" --height "$h" --chroma "$c" --frames "$frames" \
      "$dir/rec%d" "$dir/dec%d" 2>&1); then
    pass "$name: quellunpack bit-exact"
  else
    fail "$name: quellunpack: ${out:-$(head -c 300 "$dir/dec.err")}"
  fi
done
finish
