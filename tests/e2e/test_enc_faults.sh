#!/usr/bin/env bash
# quellpack refuses faulty input with a message that says where, a non-zero
# status and no stream left behind: text in number fields, lines short of
# their numbers, a file that ends early, N and M beyond what the sequence can
# use, source pictures missing, of another size or with a pixmap header that
# does not match the parameter file.
. "$(dirname "$0")/lib.sh"

# edit IN OUT [LINE=TEXT]... : a copy of IN with whole lines replaced (no
# remark kept); a line beyond the end extends the file.
edit() {
  local in=$1 out=$2 spec="" kv
  shift 2
  for kv in "$@"; do spec+="$kv"$'\n'; done
  EDITS="$spec" awk '
    BEGIN { n = split(ENVIRON["EDITS"], a, "\n")
            for (i = 1; i <= n; i++) if (a[i] != "") { p = index(a[i], "="); v[substr(a[i], 1, p - 1)] = substr(a[i], p + 1) } }
    { if (NR in v) print v[NR]; else print }
    END { for (k in v) if (k + 0 > last) last = k + 0
          for (k = NR + 1; k <= last; k++) print (k in v) ? v[k] : "" }
  ' "$in" >"$out"
}

# expect_fault WHAT DIR STATUS TEXT ARGS... : quellpack ARGS in DIR must end
# with STATUS, say TEXT on the standard error and leave no out.m2v.
expect_fault() {
  local what=$1 dir=$2 want=$3 text=$4 status=0
  shift 4
  (cd "$dir" && "$QUELLPACK" "$@" >enc.out 2>enc.err) || status=$?
  if [ "$status" -ne "$want" ]; then
    fail "$what: status $status, expected $want: $(head -c 300 "$dir/enc.err")"
  elif ! grep -qF -- "$text" "$dir/enc.err"; then
    fail "$what: message '$(head -c 300 "$dir/enc.err")' lacks '$text'"
  elif [ -e "$dir/out.m2v" ]; then
    fail "$what: out.m2v left behind"
  else
    pass "$what"
  fi
}

# ---- parameter file faults: the header-only example (no sources needed) ----
# what | lines to replace (LINE=TEXT, ';' between) | lines to keep (empty: all) | message
par_cases=(
  "frames as text|8=abc||parameter file in.par line 8 (number of frames): \"abc\" is not a whole number"
  "letter O for zero|8=5O   /* frames */||line 8 (number of frames): \"5O\" is not a whole number"
  "bit rate with commas|19=1,150,000   /* bit_rate */||line 19 (bit_rate): \"1,150,000\" is not a decimal number"
  "bit rate as text|19=fast||line 19 (bit_rate): \"fast\" is not a decimal number"
  "N as a word|11=twelve||line 11 (N, pictures per group): \"twelve\" is not a whole number"
  "size with a unit|15=720px||line 15 (horizontal_size): \"720px\" is not a whole number"
  "empty number line|18=||line 18 (frame_rate_code): \"\" is not a whole number"
  "short time code|10=00:00||line 10 (time code of the first frame): \"00:00\" is not a time code"
  "two of three flags|37=1 1||line 37 (q_scale_type (I P B)): \"1 1\" is not three whole numbers"
  "three of four motion numbers|53=1 1 7||line 53 (B pictures at distance 1, backward motion): \"1 1 7\" is not four whole numbers"
  "optional line as text|56=yes||line 56 (repeat_sequence_header): \"yes\" is not a whole number"
  "file ends in the sequence lines||30|line 31 (display_horizontal_size): missing, the file ends before it"
  "file ends in the motion lines||52|line 53 (B pictures at distance 1, backward motion): missing"
  "motion lines short of M|12=6;11=12||line 56 (B pictures at distance 3, forward motion): missing"
  "M larger than N|11=3;12=6||M must not be larger than N"
  "huge N and M|11=100000000;12=100000000||N must not be larger than the number of frames or 1024, whichever is larger"
  "N past a short sequence|8=0;11=1026;12=3||N must not be larger than the number of frames or 1024"
  "the old checks stay|11=0||N must be positive"
  "unknown input type|7=7||input type must be 0 (component files), 1 (planar file), 2 (PPM) or 3 (YUV4MPEG2)"
  "negative frame count|8=-5||number of frames must not be negative"
)
for row in "${par_cases[@]}"; do
  IFS='|' read -r what edits keep msg <<<"$row"
  dir=$T/par-${what// /-}
  mkdir -p "$dir"
  IFS=';' read -r -a sets <<<"$edits"
  edit "$EXAMPLES/header-only.par" "$dir/full.par" "${sets[@]}"
  if [ -n "$keep" ]; then head -n "$keep" "$dir/full.par" >"$dir/in.par"; else mv "$dir/full.par" "$dir/in.par"; fi
  expect_fault "$what" "$dir" 1 "$msg" in.par out.m2v
  [ ! -e "$dir/stat.out" ] || fail "$what: statistics file created"
done

# Blanks before a value and a remark after one are no fault: the same stream.
dir=$T/remarks && mkdir -p "$dir"
edit "$EXAMPLES/header-only.par" "$dir/in.par" "8=   0   frames to code" "19=5000000 bit/s" \
  "10=00:00:00:00 start" "35=0 0 0 I P B" $'11=12\t/* N */\r'
if (cd "$dir" && "$QUELLPACK" in.par out.m2v >enc.out 2>enc.err &&
  "$QUELLPACK" "$EXAMPLES/header-only.par" ref.m2v >ref.out 2>ref.err) && cmp -s "$dir/out.m2v" "$dir/ref.m2v"; then
  pass "blanks, remarks and a CR line end read as the plain values"
else
  fail "remarks: $(head -c 300 "$dir/enc.err")"
fi

# A group longer than a short sequence is still accepted (up to 1024).
dir=$T/long-group && mkdir -p "$dir"
edit "$EXAMPLES/header-only.par" "$dir/in.par" "8=0" "11=1023" "12=3"
(cd "$dir" && "$QUELLPACK" in.par out.m2v >enc.out 2>enc.err) && [ -s "$dir/out.m2v" ] &&
  pass "N 1023 over a header-only sequence" || fail "N 1023: $(head -c 300 "$dir/enc.err")"

# ---- source picture faults: three 176x144 4:2:0 frames ----
# what | input type | seqgen options | change in the directory | message
src_cases=(
  "component Y short|0||truncate -s 100 src1.Y|picture file src1.Y has 100 bytes, expected 25344 (176x144 samples)"
  "component U long|0||truncate -s 6400 src2.U|picture file src2.U has 6400 bytes, expected 6336 (88x72 samples)"
  "sources of a larger picture|0|--width 352 --height 288||picture file src0.Y has 101376 bytes, expected 25344 (176x144 samples)"
  "missing source|0||rm src2.V|Couldn't open src2.V"
  "planar short|1|--layout planar|truncate -s 30000 src1.yuv|picture file src1.yuv has 30000 bytes, expected 38016 (176x144 luminance and two 88x72 chrominance planes)"
  "planar of 4:2:2|1|--layout planar --chroma 422||picture file src0.yuv has 50688 bytes, expected 38016"
  "pixmap of another width|2|--layout ppm --width 160||picture file src0.ppm is 160x144 pixels, expected 176x144"
  "pixmap as greyscale|2|--layout ppm|{ printf P5; tail -c +3 src1.ppm; } >x && mv x src1.ppm|picture file src1.ppm is not a binary PPM image: expected the header P6 176 144 255"
  "pixmap of 16-bit samples|2|--layout ppm|{ printf 'P6\n176 144\n65535\n'; tail -c 76032 src2.ppm; } >x && mv x src2.ppm|picture file src2.ppm has maxval 65535, expected 255 (8-bit samples)"
  "pixmap with a tail|2|--layout ppm|printf abc >>src0.ppm|picture file src0.ppm has 76035 bytes after its header, expected 76032 (176x144 RGB pixels of 3 bytes)"
)
for row in "${src_cases[@]}"; do
  IFS='|' read -r what type gen change msg <<<"$row"
  dir=$T/src-${what// /-}
  mkdir -p "$dir"
  par_set "$EXAMPLES/mpeg2-progressive.par" "$dir/in.par" 7="$type" 8=3 11=3 12=3 15=176 16=144 \
    31=176 32=144 19=800000.0 20=20
  # shellcheck disable=SC2086
  (cd "$dir" && "$SEQGEN" --width 176 --height 144 --frames 3 $gen src%d >/dev/null && eval "$change") ||
    fail "$what: could not make the sources"
  expect_fault "$what" "$dir" 1 "$msg" in.par out.m2v
done
# The same sources unchanged encode.
dir=$T/src-good && mkdir -p "$dir"
par_set "$EXAMPLES/mpeg2-progressive.par" "$dir/in.par" 7=2 8=3 11=3 12=3 15=176 16=144 31=176 32=144 \
  19=800000.0 20=20
(cd "$dir" && "$SEQGEN" --width 176 --height 144 --frames 3 --layout ppm src%d >/dev/null &&
  "$QUELLPACK" in.par out.m2v >enc.out 2>enc.err) && [ -s "$dir/out.m2v" ] &&
  pass "pixmaps of the right size encode" || fail "good pixmaps: $(tail -c 300 "$dir/enc.err")"

finish
