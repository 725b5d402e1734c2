#!/usr/bin/env bash
# 2:3 pulldown: film frames coded as progressive frames of a 29.97 Hz (or
# 30 Hz) interlaced sequence, shown as 3, 2, 3, 2 fields. In display order
# frame f must carry repeat_first_field = (f mod 4 is 0 or 2) and
# top_field_first = line 34 xor (f mod 4 is 1 or 2), which keeps the field
# parity alternating. ffprobe and mpeg2dec must see that cadence, ffmpeg's
# default frame-rate handling must show 5 frames at the sequence rate for
# every 4 coded, both decoders must match the reconstruction (45 dB),
# quellunpack byte for byte, the stream must comply with its VBV
# (quellprobe: every vbv_delay agrees with the decoding times the pictures'
# flags give) and the group time codes must count display frames.
. "$(dirname "$0")/lib.sh"
need ffmpeg ffprobe mpeg2dec
QUELLPROBE=$QUELL_BIN_DIR/probe/quellprobe

size() { echo "15=$1" "16=$2" "31=$1" "32=$2"; }
small="$(size 128 96) 19=400000.0 20=16"

# name | seqgen options | overrides of examples/ntsc-film-pulldown.par (its
# optional lines are 56 sequence headers, 57 closed groups, 58 pulldown)
cases=(
  "tff-m3-closed|--content texture|$small 8=24"
  "bff-m1|--content edges|$small 8=12 12=1 34=0 56=0 57=0"
  "tff-m2-open|--content texture|$small 8=16 11=8 12=2 57=0"
  "tff-m3-30hz|--content edges|$small 8=12 18=5"
)

# expected_flags N TFF : "tff rff" of display frames 0 .. N-1, one per line.
expected_flags() {
  local f
  for ((f = 0; f < $1; f++)); do
    case $((f % 4)) in
      0) echo "$2 1" ;; 1) echo "$((1 - $2)) 0" ;; 2) echo "$((1 - $2)) 1" ;; 3) echo "$2 0" ;;
    esac
  done
}

# fields_alternate : reads "tff rff" lines and checks that the fields they
# show, in order, alternate in parity throughout; prints the field count.
fields_alternate() {
  awk '{ n = 2 + $2; p = $1 ? "T" : "B"
         for (i = 0; i < n; i++) { if (last == p) bad = 1; last = p; p = (p == "T") ? "B" : "T"; fields++ } }
       END { print fields; exit bad }'
}

# ffprobe_flags FILE : "tff rff" of every decoded frame in display order
# ("interlaced" for a frame not marked progressive).
ffprobe_flags() {
  ffprobe -v error -show_frames -show_entries frame=top_field_first,repeat_pict,interlaced_frame \
    -of compact=p=0 "$1" | grep '^interlaced_frame' | awk -F'|' '
    { for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      if (v["interlaced_frame"] != 0) print "interlaced"; else print v["top_field_first"], v["repeat_pict"] }'
}

# mpeg2dec_flags FILE : "tff rff" from mpeg2dec's picture lines, ordered by
# temporal reference within each group; then the sequence frame rate.
mpeg2dec_flags() {
  mpeg2dec -v -o null "$1" 2>&1 | awk '
    function flush(  i) { for (i = 0; i < n; i++) print line[i]; n = 0 }
    / SEQUENCE / { for (i = 1; i < NF; i++) if ($i == "fps") fps = $(i + 1) }
    / GOP / { flush() }
    / PICTURE / { tff = / TFF / ? 1 : 0
      for (i = 1; i < NF; i++) { if ($i == "fields") rff = $(i + 1) - 2; if ($i == "time_ref") t = $(i + 1) }
      line[t] = tff " " rff; n++ }
    END { flush(); print "fps", fps }'
}

check_cadence() {
  local name=$1 n=$2 tff=$3 fps=$4 dir=$T/$1 fields
  expected_flags "$n" "$tff" >"$dir/expected.txt"
  ffprobe_flags "$dir/out.m2v" >"$dir/ffprobe.txt"
  if cmp -s "$dir/expected.txt" "$dir/ffprobe.txt"; then
    pass "$name ffprobe: top_field_first / repeat_pict in 2:3 cadence over $n frames"
  else
    fail "$name ffprobe cadence: $(paste -d, "$dir/expected.txt" "$dir/ffprobe.txt" | tr '\n' ' ')"
  fi
  if fields=$(fields_alternate <"$dir/ffprobe.txt") && [ "$fields" -eq $((n * 5 / 2)) ]; then
    pass "$name: $fields fields of alternating parity for $n frames"
  else
    fail "$name: field parity breaks or $fields fields for $n frames"
  fi
  mpeg2dec_flags "$dir/out.m2v" >"$dir/m2d-flags.txt"
  if cmp -s <(cat "$dir/expected.txt"; echo "fps $fps") "$dir/m2d-flags.txt"; then
    pass "$name mpeg2dec: $fps fps sequence, fields and TFF in 2:3 cadence"
  else
    fail "$name mpeg2dec cadence: $(tr '\n' ' ' <"$dir/m2d-flags.txt")"
  fi
}

# ffmpeg's default frame-rate handling repeats frames to show the sequence
# rate FPS (as ffmpeg and mpeg2dec print it: 29.97 or 30).
check_display_rate() {
  local name=$1 n=$2 fps=$3 dir=$T/$1 frames
  if ffmpeg -nostdin -i "$dir/out.m2v" -f rawvideo -pix_fmt yuv420p "$dir/shown.yuv" 2>"$dir/shown.err"; then
    frames=$(($(stat -c %s "$dir/shown.yuv") / (128 * 96 * 3 / 2)))
    if [ "$frames" -eq $((n * 5 / 4)) ] && grep -q "rawvideo.* ${fps//./\\.} fps" "$dir/shown.err"; then
      pass "$name ffmpeg: $frames frames at $fps fps shown for $n coded"
    else
      fail "$name ffmpeg: $frames frames shown for $n coded, $(grep -o '[0-9.]* fps' "$dir/shown.err" | tr '\n' ' ')"
    fi
  else
    fail "$name ffmpeg default decoding: $(tail -c 300 "$dir/shown.err")"
  fi
}

# Each group's time code counts display frames. (That the stream complies
# with its VBV as quellprobe models it from the pictures' own flags, every
# vbv_delay agreeing with the decoding times, peers_check verifies.)
check_timing() {
  local name=$1 dir=$T/$1
  # A group starts at the film frame after every picture before it; film
  # frame f begins in display frame (fields before f) / 2.
  local expect got
  expect=$("$QUELLPROBE" "$dir/out.m2v" | awk '
    /^gop / { f = pictures; fields = 5 * int(f / 4) * 2 + (f % 4 == 1 ? 3 : f % 4 == 2 ? 5 : f % 4 == 3 ? 8 : 0)
              d = int(fields / 2); printf "%02d:%02d:%02d:%02d\n", int(d / 108000), int(d / 1800) % 60, int(d / 30) % 60, d % 30 }
    /^picture / { pictures++ }')
  got=$("$QUELLPROBE" "$dir/out.m2v" | sed -n 's/^gop .*time_code=\([0-9:]*\).*/\1/p')
  if [ "$got" = "$expect" ]; then
    pass "$name: group time codes $(echo $got) count display frames"
  else
    fail "$name: group time codes $(echo $got), expected $(echo $expect)"
  fi
}

for row in "${cases[@]}"; do
  IFS='|' read -r name gen overrides <<<"$row"
  mapfile -t sets < <(sed -E 's/ ([0-9]+=)/\n\1/g' <<<"$overrides")
  par_set "$EXAMPLES/ntsc-film-pulldown.par" "$T/$name.par" "${sets[@]}"
  if ! encode_case "$name" "$T/$name.par" "--width 128 --height 96 $gen"; then
    fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
    continue
  fi
  n=$(sed -n 8p "$T/$name.par" | awk '{print $1}')
  tff=$(sed -n 34p "$T/$name.par" | awk '{print $1}')
  fps=29.97
  [ "$(sed -n 18p "$T/$name.par" | awk '{print $1}')" = 5 ] && fps=30
  check_cadence "$name" "$n" "$tff" "$fps"
  check_display_rate "$name" "$n" "$fps"
  check_timing "$name"
  peers_check "$name" 128 96 420 "$n" 45
  if (cd "$T/$name" && "$QUELLUNPACK" -q -f -o0 dec%d -b out.m2v >/dev/null 2>dec.err) &&
    [ ! -e "$T/$name/dec$n.Y" ] &&
    out=$("$YUVCMP" --quiet --exact --width 128 --height 96 --frames "$n" \
      "$T/$name/rec%d" "$T/$name/dec%d" 2>&1); then
    pass "$name quellunpack bit-exact, $n frames"
  else
    fail "$name quellunpack: ${out:-$(head -c 300 "$T/$name/dec.err") (or more than $n frames)}"
  fi
done

finish
