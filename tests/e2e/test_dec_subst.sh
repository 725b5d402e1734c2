#!/usr/bin/env bash
# Picture substitution: quellunpack -x replaces reference pictures by the
# encoder's own reconstruction files (component files, or one concatenated
# file with -g) before they are used for prediction.
#  - With the true reconstruction the output equals it byte for byte.
#  - The order of the pictures read is the one the coding order implies.
#  - B pictures are never read.
#  - With one anchor picture replaced by its source picture, exactly the
#    pictures predicted from it change, and that picture is output as given.
. "$(dirname "$0")/lib.sh"

# Twelve frames, N 6, M 3. The encoder makes the display order
#   I0 B1 B2 P3 B4 B5 | I6 B7 B8 P9 B10 | I11
# coded as I0 P3 B1 B2 I6 B4 B5 P9 B7 B8 I11 B10 (the later groups open, each
# I preceded in display by the B pictures that follow it in coding order).
# The sizes are multiples of the macroblock (field case: of 32 lines), so the
# reconstruction files, written at the display size, have the coded size.
#
# Frame pictures read: before P3 picture 0 (its forward reference); before B1
# picture 3 (the backward reference); before B4 picture 6; before P9 picture
# 6; before B7 picture 9; before B10 picture 11. Field pictures in addition
# read, before each P second field, the frame being decoded (its first field):
# 0 for I0, 3 for P3, 6 for I6, 9 for P9, 11 for I11.
#
# name | example | seqgen options | width height | overrides | pictures read
cases=(
  "frame|mpeg2-progressive.par|--width 176 --height 144|176 144|15=176 16=144 31=176 32=144|0 3 6 6 9 11"
  "field|mpeg2-mpml.par|--width 176 --height 128 --interlaced|176 128|15=176 16=128 31=176 32=128 14=1 34=1|0 0 3 3 6 6 6 9 9 11 11"
)
common=(8=12 11=6 12=3 19=800000.0 20=20)
N=12
ANCHORS="0 3 6 9 11"

# same DIR A B FRAME : frame FRAME of the sets DIR/A%d and DIR/B%d is identical.
same() {
  "$YUVCMP" --quiet --exact --width "$W" --height "$H" --first-a "$4" --first-b "$4" --frames 1 \
    "$1/$2%d" "$1/$3%d" >/dev/null 2>&1
}
# differs DIR A B FRAME : both readable, not identical.
differs() {
  local rc=0
  "$YUVCMP" --quiet --exact --width "$W" --height "$H" --first-a "$4" --first-b "$4" --frames 1 \
    "$1/$2%d" "$1/$3%d" >/dev/null 2>&1 || rc=$?
  [ "$rc" = 1 ]
}

# expect_output WHAT DIR DEC REF CHANGED : every frame of DEC equals REF except
# the frames CHANGED, which differ from it.
expect_output() {
  local what=$1 dir=$2 dec=$3 ref=$4 changed=" $5 " f bad=""
  for ((f = 0; f < N; f++)); do
    if [[ $changed == *" $f "* ]]; then
      differs "$dir" "$dec" "$ref" "$f" || bad+=" $f(unchanged)"
    else
      same "$dir" "$dec" "$ref" "$f" || bad+=" $f(differs)"
    fi
  done
  if [ -z "$bad" ]; then pass "$what"; else fail "$what: frames$bad"; fi
}

# unpack DIR OUT ARGS... : decodes DIR/out.m2v with -f -o0 DIR/OUT%d.
unpack() {
  local dir=$1 out=$2
  shift 2
  (cd "$dir" && "$QUELLUNPACK" -q -f -o0 "$out%d" "$@" -b out.m2v >"$out.stdout" 2>"$out.stderr")
}

# concat DIR SET FILE : the frames of DIR/SET%d one after another, each Y U V.
concat() {
  local f
  for ((f = 0; f < N; f++)); do cat "$1/$2$f.Y" "$1/$2$f.U" "$1/$2$f.V"; done >"$1/$3"
}

for row in "${cases[@]}"; do
  IFS='|' read -r name example gen geom overrides reads <<<"$row"
  read -r W H <<<"$geom"
  # shellcheck disable=SC2086
  par_set "$EXAMPLES/$example" "$T/$name.par" $overrides "${common[@]}"
  if ! encode_case "$name" "$T/$name.par" "$gen"; then
    fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
    continue
  fi
  dir=$T/$name

  # The true reconstruction as substitute: the output is the reconstruction.
  if unpack "$dir" dec -x rec%d && [ ! -s "$dir/dec.stdout" ]; then
    expect_output "$name: -x rec%d reproduces the reconstruction" "$dir" dec rec ""
  else
    fail "$name: -x rec%d: $(head -c 300 "$dir/dec.stdout" "$dir/dec.stderr")"
  fi

  # Substitutes that do not exist: each attempt names the picture it wanted,
  # and decoding goes on with the decoded pictures.
  if unpack "$dir" none -x nowhere/rec%d; then
    got=$(sed -n 's|^was able to read only -1 bytes of [0-9]* of file nowhere/rec\([0-9]*\)\.Y$|\1|p' \
      "$dir/none.stdout" | tr '\n' ' ')
    if [ "$got" = "$reads " ]; then pass "$name: pictures read in order: $reads"; else fail "$name: pictures read: $got, expected $reads"; fi
    cw=$((W / 2)) ch=$((H / 2))
    want=$(printf 'was able to read only -1 bytes of %d of file nowhere/rec0.Y\nwas able to read only -1 bytes of %d of file nowhere/rec0.U\nwas able to read only -1 bytes of %d of file nowhere/rec0.V\nwas unable to substitute frame' \
      $((W * H)) $((cw * ch)) $((cw * ch)))
    if [ "$(head -n 4 "$dir/none.stdout")" = "$want" ] &&
      [ "$(grep -c '^was unable to substitute frame$' "$dir/none.stdout")" = "$(wc -w <<<"$reads")" ]; then
      pass "$name: missing substitutes reported"
    else
      fail "$name: missing substitutes: $(head -n 5 "$dir/none.stdout")"
    fi
    expect_output "$name: missing substitutes leave the decoded pictures" "$dir" none rec ""
  else
    fail "$name: -x nowhere/rec%d: $(head -c 300 "$dir/none.stderr")"
  fi

  # Only the anchors' reconstructions: B pictures are never asked for.
  mkdir -p "$dir/anchors"
  for f in $ANCHORS; do cp "$dir/rec$f".[YUV] "$dir/anchors/"; done
  if unpack "$dir" anc -x anchors/rec%d && [ ! -s "$dir/anc.stdout" ]; then
    expect_output "$name: only anchor pictures are read" "$dir" anc rec ""
  else
    fail "$name: anchors only: $(head -c 300 "$dir/anc.stdout" "$dir/anc.stderr")"
  fi

  # One picture's luminance replaced by its source picture. An anchor is
  # output as given and the B pictures on both sides of it (predicted from
  # it) change; the anchor after it, although decoded from the altered
  # picture, is itself replaced before it is used or output. A B picture is
  # never a reference: nothing changes.
  #   k | reference set | changed frames
  for alt in "3|alt|1 2 4 5" "6|alt|4 5 7 8" "0|alt|1 2" "11|alt|10" "1|rec|"; do
    IFS='|' read -r k ref changed <<<"$alt"
    a=$dir/alt$k
    mkdir -p "$a"
    for ((f = 0; f < N; f++)); do cp "$dir/rec$f".[YUV] "$a/"; done
    cp "$dir/src$k.Y" "$a/rec$k.Y"
    [ "$ref" = alt ] && ref=alt$k/rec
    if unpack "$dir" sub$k -x "alt$k/rec%d" && [ ! -s "$dir/sub$k.stdout" ]; then
      expect_output "$name: picture $k altered, frames {$changed} change" "$dir" "sub$k" "$ref" "$changed"
    else
      fail "$name: picture $k altered: $(head -c 300 "$dir/sub$k.stdout" "$dir/sub$k.stderr")"
    fi
    # The same pictures from one concatenated file.
    if [ "$k" = 3 ]; then
      concat "$dir" "alt3/rec" big.yuv
      if unpack "$dir" big -g -x big.yuv && [ ! -s "$dir/big.stdout" ]; then
        expect_output "$name: -g, picture 3 altered, frames {$changed} change" "$dir" big "$ref" "$changed"
      else
        fail "$name: -g: $(head -c 300 "$dir/big.stdout" "$dir/big.stderr")"
      fi
    fi
  done
done

# field FILE PARITY OUT : lines PARITY, PARITY + 2, ... of a W x H plane.
field() {
  local r
  for ((r = $2; r < H; r += 2)); do dd if="$1" bs="$W" skip="$r" count=1 status=none; done >"$3"
}

# The second field of a P frame is predicted from the substitute's first
# field. With M 1 and the last frame altered, nothing replaces that frame
# again: its first field is output as given, its second field as decoded from
# it. Top field first, then bottom field first.
W=176 H=128 N=6
for tff in 1 0; do
  name=field-m1-tff$tff dir=$T/field-m1-tff$tff
  first=$((1 - tff)) second=$tff  # line parity of each field
  par_set "$EXAMPLES/mpeg2-mpml.par" "$T/$name.par" 15=176 16=128 31=176 32=128 14=1 "34=$tff" \
    8=$N 11=6 12=1 19=800000.0 20=20
  if ! encode_case "$name" "$T/$name.par" "--width 176 --height 128 --interlaced"; then
    fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
    continue
  fi
  k=$((N - 1))
  mkdir -p "$dir/alt"
  for ((f = 0; f < N; f++)); do cp "$dir/rec$f".[YUV] "$dir/alt/"; done
  cp "$dir/src$k.Y" "$dir/alt/rec$k.Y"
  if unpack "$dir" sub -x alt/rec%d && [ ! -s "$dir/sub.stdout" ]; then
    expect_output "$name: last picture altered, only it changes" "$dir" sub rec "$k"
    field "$dir/sub$k.Y" "$first" "$dir/out1.Y"
    field "$dir/alt/rec$k.Y" "$first" "$dir/alt1.Y"
    field "$dir/sub$k.Y" "$second" "$dir/out2.Y"
    field "$dir/rec$k.Y" "$second" "$dir/rec2.Y"
    if cmp -s "$dir/out1.Y" "$dir/alt1.Y"; then pass "$name: first field output as substituted"; else fail "$name: first field is not the substitute's"; fi
    if ! cmp -s "$dir/out2.Y" "$dir/rec2.Y"; then pass "$name: second field predicted from the substitute"; else fail "$name: second field unchanged"; fi
  else
    fail "$name: $(head -c 300 "$dir/sub.stdout" "$dir/sub.stderr")"
  fi
done

# A substitution pattern is data: anything but one integer conversion is
# refused before any picture is written.
dir=$T/frame
rm -f "$dir"/bad*
for pat in 'rec%s' 'rec%d%d' 'rec%n' 'rec%d%c' 'rec%99999d'; do
  rc=0
  (cd "$dir" && "$QUELLUNPACK" -q -o0 bad%d -x "$pat" -b out.m2v >bad.stdout 2>bad.stderr) || rc=$?
  if [ "$rc" = 1 ] && grep -q "^invalid file name pattern \"$pat\": " "$dir/bad.stderr" &&
    ! ls "$dir"/bad[0-9]* >/dev/null 2>&1; then
    pass "-x '$pat' refused"
  else
    fail "-x '$pat': exit $rc, $(head -c 200 "$dir/bad.stderr")"
  fi
done
finish
