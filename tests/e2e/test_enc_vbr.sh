#!/usr/bin/env bash
# Variable bit rate end to end (optional line 59, vbr_quantiser): bit_rate is
# the maximum, every vbv_delay is 0xFFFF and every macroblock takes the
# target quantiser unless the underflow guard must coarsen the picture. For
# each stream:
#  - quellprobe's verifier runs in variable mode and finds no violation; its
#    buffer never holds more than vbv_buffer_size nor fills faster than
#    bit_rate;
#  - the dump shows vbv_delay=65535 in every picture, and the target
#    quantiser in every slice of the pictures the guard left alone;
#  - the static scene uses far less than the maximum rate, and noise at a
#    low maximum makes the guard act;
#  - ffmpeg and mpeg2dec decode it at >= 45 dB against the reconstruction,
#    and quellunpack reproduces the reconstruction byte for byte.
. "$(dirname "$0")/lib.sh"
need ffmpeg mpeg2dec
QUELLPROBE=$QUELL_BIN_DIR/probe/quellprobe

# name | example | seqgen options | static | frames | vbr_quantiser | fill % | guard | overrides
# static: 1 copies frame 0 over the others. fill %: bounds of the stream's
# bits in % of what bit_rate delivers by the last decoding time (above 100
# it would have to arrive faster). guard: 1 the report must show the underflow guard,
# 0 it must not.
cases=(
  "progressive|mpeg2-progressive.par|--width 176 --height 144|0|8|6|0 100|0|15=176 16=144 31=176 32=144 19=4000000.0 20=20"
  "interlaced|mpeg2-mpml.par|--width 176 --height 144 --interlaced|0|8|8|0 100|0|15=176 16=144 31=176 32=144 19=4000000.0 20=20"
  "fields|mpeg2-mpml.par|--width 176 --height 144 --interlaced|0|6|5|0 100|0|15=176 16=144 31=176 32=144 19=4000000.0 20=20 14=1 11=6"
  "linear|mpeg2-mpml.par|--width 176 --height 144 --interlaced|0|6|10|0 100|0|15=176 16=144 31=176 32=144 19=4000000.0 20=20 37=0_0_0"
  "static|mpeg2-mpml.par|--width 176 --height 144 --interlaced|1|8|4|0 40|0|15=176 16=144 31=176 32=144 19=6000000.0 20=20"
  "noise|mpeg2-progressive.par|--width 176 --height 144 --content noise|0|8|2|90 100|1|15=176 16=144 31=176 32=144 19=350000.0 20=4 11=6"
  "mpeg1|mpeg1-sif.par|--width 176 --height 144|0|8|6|0 100|0|15=176 16=144 31=176 32=144 19=1500000.0 20=10 22=0"
)

# guard_flags STAT: per picture in coding order, 1 where the report shows the
# underflow guard, else 0.
guard_flags() {
  awk '/^rate control: end of picture/ { if (n++) print g; g = 0 }
       /^ underflow guard:/ { g = 1 }
       END { if (n) print g }' "$1"
}

for row in "${cases[@]}"; do
  IFS='|' read -r name example gen static frames q bounds guard overrides <<<"$row"
  read -r lo hi <<<"$bounds"
  sets=()
  for kv in ${overrides}; do sets+=("${kv//_/ }"); done
  sets+=("8=$frames" "59=$q")
  { cat "$EXAMPLES/$example"; printf '0\n0\n0\n0\n'; } >"$T/$name.base"
  par_set "$T/$name.base" "$T/$name.par" "${sets[@]}"
  dir=$T/$name
  mkdir -p "$dir"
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
  if grep -q vbv_delay "$dir/enc.stderr"; then fail "$name: VBV warnings: $(grep -m3 vbv_delay "$dir/enc.stderr" | tr "\n" " ")"; fi

  "$QUELLPROBE" --vbv "$dir/out.m2v" >"$dir/vbv.out" 2>"$dir/vbv.err" || true
  summary=$(grep '^vbv:' "$dir/vbv.out" || echo "no summary: $(head -c 200 "$dir/vbv.err")")
  pics=$(grep -c '^vbv picture' "$dir/vbv.out" || true)
  if grep -q '^vbv mode=variable ' "$dir/vbv.out" && [[ $summary == "vbv: $pics pictures, 0 violations,"* ]] && [ "$pics" -gt 0 ]; then
    pass "$name: variable mode, $summary"
  else
    fail "$name: $(head -1 "$dir/vbv.out") $summary $(grep -m3 '^violation' "$dir/vbv.out" | tr '\n' ' ')"
  fi
  # Fullness never above the buffer, filling never faster than bit_rate.
  if out=$(awk '/^vbv mode=/ { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] } }
      /^vbv picture/ { for (i = 1; i <= NF; i++) { split($i, kv, "="); p[kv[1]] = kv[2] }
        if (p["before"] > v["vbv_buffer_size"] + 1) { print "picture " $3 " holds " p["before"]; exit 1 }
        if (n++ && p["before"] - after > v["bit_rate"] * (p["decode"] - t) + 2) { print "picture " $3 " filled too fast"; exit 1 }
        t = p["decode"]; after = p["after"] }' "$dir/vbv.out"); then
    pass "$name: buffer within size and rate"
  else
    fail "$name: $out"
  fi
  "$QUELLPROBE" "$dir/out.m2v" >"$dir/dump.out"
  # The stream's bits in % of what bit_rate delivers by the last decoding time.
  percent=$(awk '/^vbv mode=/ { split($3, r, "="); rate = r[2] }
      /^vbv picture/ { split($5, d, "="); t = d[2] }
      /^end pictures=/ { split($5, b, "="); bytes = b[2] }
      END { if (rate && t) printf "%.1f", 800 * bytes / (rate * t) }' "$dir/vbv.out" "$dir/dump.out")
  if awk -v p="${percent:-0}" -v lo="$lo" -v hi="$hi" 'BEGIN { exit !(p > 0 && p >= lo && p <= hi) }'; then
    pass "$name: the stream holds $percent % of the maximum delivery"
  else
    fail "$name: the stream holds ${percent:-?} % of the maximum delivery, not in $lo .. $hi"
  fi

  delays=$(sed -nE 's/^picture .* vbv_delay=([0-9]+) .*/\1/p' "$dir/dump.out" | sort -u | tr '\n' ' ')
  if [ "$delays" = "65535 " ] && [ "$(grep -c '^picture ' "$dir/dump.out")" = "$pics" ]; then
    pass "$name: every vbv_delay is 65535"
  else
    fail "$name: vbv_delay values: $delays"
  fi
  guard_flags "$dir/stat.out" >"$dir/guard.txt"
  acted=$(grep -c 1 "$dir/guard.txt" || true)
  if [ "$guard" = 1 ] && [ "$acted" -eq 0 ]; then fail "$name: the underflow guard never acted"; fi
  if [ "$guard" = 0 ] && [ "$acted" -ne 0 ]; then fail "$name: the underflow guard acted in $acted pictures"; fi
  if out=$(sed -nE 's/^picture .* qcode=([^ ]*) .*/\1/p' "$dir/dump.out" | paste -d' ' "$dir/guard.txt" - |
    awk -v q="$q" -v guard="$guard" '$1 == 0 && $2 != q "/" q ".00/" q { print "picture " NR - 1 ": qcode=" $2; bad = 1 }
                   $1 == 0 { kept++ } END { if (!kept && !guard) print "no picture at the target"; exit bad || (!kept && !guard) }'); then
    pass "$name: target quantiser $q where the guard did not act ($acted pictures guarded)"
  else
    fail "$name: $out"
  fi

  w=176 h=144
  peers_check "$name" "$w" "$h" 420 "$frames" 45
  if (cd "$dir" && "$QUELLUNPACK" -q -f -o0 dec%d -b out.m2v >dec.out 2>dec.err) &&
    out=$("$YUVCMP" --quiet --exact --width "$w" --height "$h" --chroma 420 --frames "$frames" \
      "$dir/rec%d" "$dir/dec%d" 2>&1); then
    pass "$name: quellunpack bit-exact"
  else
    fail "$name: quellunpack: ${out:-$(head -c 300 "$dir/dec.err")}"
  fi
done
finish
