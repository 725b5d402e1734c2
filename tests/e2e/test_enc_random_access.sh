#!/usr/bin/env bash
# Random access: with the two optional lines after the motion lines set
# (sequence headers before every group, closed groups), a stream cut at the
# start of any group's sequence header must decode on its own. ffmpeg and
# mpeg2dec must give exactly the remaining frames, matching the encoder's
# reconstruction of those frames to 45 dB, and quellunpack must reproduce
# them byte for byte. Loaded matrices prove the repeated headers carry them;
# quellprobe must find the whole stream within its buffer model.
. "$(dirname "$0")/lib.sh"
need ffmpeg mpeg2dec

size() { echo "15=$1" "16=$2" "31=$1" "32=$2"; }
MATRIX=$T/matrix.txt
for r in 0 1 2 3 4 5 6 7; do
  echo "$((8 + r)) $((9 + 2 * r)) $((10 + r)) $((11 + 3 * r)) $((12 + r)) $((13 + r)) $((14 + r)) $((15 + r))"
done >"$MATRIX"
mats="4=$MATRIX 5=$MATRIX"

# name | example | seqgen options | width height | overrides. M below 3
# leaves motion lines of the example before the optional lines: they must
# be passed over.
cases=(
  "frames-m3|mpeg2-mpml.par|--width 128 --height 96 --interlaced|128 96|$(size 128 96) 8=16 11=6 12=3 19=600000.0 20=20 $mats"
  "fields-m2|mpeg2-mpml.par|--width 128 --height 96 --interlaced --content edges|128 96|$(size 128 96) 8=10 11=4 12=2 14=1 19=600000.0 20=20 $mats"
  "mpeg1-m1|mpeg1-sif.par|--width 128 --height 96|128 96|$(size 128 96) 8=12 11=5 12=1 18=3 19=600000.0 20=20 $mats"
)

# offsets FILE CODE : byte offsets of every start code 000001CODE.
offsets() { LC_ALL=C grep -obUaP "\x00\x00\x01\x$2" "$1" | cut -d: -f1; }

# closed_flags FILE : the closed_gop bit of every group header, one per line.
closed_flags() {
  local off
  for off in $(offsets "$1" b8); do
    echo $((($(od -An -tu1 -j $((off + 7)) -N1 "$1") >> 6) & 1))
  done
}

# check_cut NAME W H N K OFFSET : the stream from OFFSET on holds groups K..
check_cut() {
  local name=$1 w=$2 h=$3 N=$4 k=$5 off=$6 dir=$T/$1 total rest first
  total=$(sed -n 8p "$T/$name.par" | awk '{print $1}')
  first=$((k * N))
  rest=$((total - first))
  local cut=$dir/cut$k
  mkdir -p "$cut/m2d"
  tail -c +$((off + 1)) "$dir/out.m2v" >"$cut/out.m2v"
  if ffmpeg -nostdin -v error -xerror -i "$cut/out.m2v" -fps_mode passthrough -f rawvideo \
    -pix_fmt yuv420p "$cut/ff.yuv" 2>"$cut/ff.err" && [ ! -s "$cut/ff.err" ]; then
    if out=$("$YUVCMP" --quiet --width "$w" --height "$h" --frames "$rest" --first-a "$first" \
      --min-psnr 45 "$dir/rec%d" "$cut/ff.yuv" 2>&1); then
      pass "$name cut $k ffmpeg: $out"
    else
      fail "$name cut $k ffmpeg: $out"
    fi
  else
    fail "$name cut $k: ffmpeg reported: $(head -c 300 "$cut/ff.err")"
  fi
  if (cd "$cut/m2d" && mpeg2dec -o pgm ../out.m2v >/dev/null 2>../m2d.err); then
    local files=() i count
    count=$(ls "$cut/m2d" | wc -l)
    for ((i = 0; i < count; i++)); do files+=("$cut/m2d/$i.pgm"); done
    if [ "$count" -ne "$rest" ]; then
      fail "$name cut $k mpeg2dec: $count frames, expected $rest"
    elif "$PGM2YUV" --width "$w" --height "$h" --chroma 420 "$cut/m2d.yuv" "${files[@]}" 2>"$cut/p2y.err" &&
      out=$("$YUVCMP" --quiet --width "$w" --height "$h" --frames "$rest" --first-a "$first" \
        --min-psnr 45 "$dir/rec%d" "$cut/m2d.yuv" 2>&1); then
      pass "$name cut $k mpeg2dec: $out"
    else
      fail "$name cut $k mpeg2dec: ${out:-$(cat "$cut/p2y.err")}"
    fi
  else
    fail "$name cut $k: mpeg2dec failed: $(head -c 300 "$cut/m2d.err")"
  fi
  out=""
  if (cd "$cut" && "$QUELLUNPACK" -q -f -o0 dec%d -b out.m2v >/dev/null 2>dec.err) &&
    [ ! -e "$cut/dec$rest.Y" ] &&
    out=$("$YUVCMP" --quiet --exact --width "$w" --height "$h" --frames "$rest" --first-a "$first" \
      "$dir/rec%d" "$cut/dec%d" 2>&1); then
    pass "$name cut $k quellunpack bit-exact"
  else
    fail "$name cut $k quellunpack: ${out:-$(head -c 300 "$cut/dec.err") (or more than $rest frames)}"
  fi
}

for row in "${cases[@]}"; do
  IFS='|' read -r name example gen geom overrides <<<"$row"
  read -r w h <<<"$geom"
  mapfile -t sets < <(sed -E 's/ ([0-9]+=)/\n\1/g' <<<"$overrides")
  par_set "$EXAMPLES/$example" "$T/$name.par" "${sets[@]}"
  printf '1    /* sequence header before every GOP */\n1    /* closed GOPs */\n' >>"$T/$name.par"
  if ! encode_case "$name" "$T/$name.par" "$gen"; then
    fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
    continue
  fi
  total=$(sed -n 8p "$T/$name.par" | awk '{print $1}')
  N=$(sed -n 11p "$T/$name.par" | awk '{print $1}')
  groups=$(((total + N - 1) / N))
  mapfile -t seq < <(offsets "$T/$name/out.m2v" b3)
  if [ "${#seq[@]}" -eq "$groups" ]; then
    pass "$name: $groups sequence headers for $groups groups"
  else
    fail "$name: ${#seq[@]} sequence headers for $groups groups"
  fi
  flags=$(closed_flags "$T/$name/out.m2v" | sort -u | tr '\n' ' ')
  if [ "$flags" = "1 " ]; then pass "$name: every group closed"; else fail "$name: closed_gop bits: $flags"; fi
  # The repeated headers are bits like any other: the buffer model holds.
  vbv_check "$name" "$T/$name/out.m2v"
  # The rate control counts each closed group's P and B pictures down to 0.
  ends=$(awk '/new group of pictures/ && seen { print p, b } /remaining number of P/ { p = $NF; seen = 1 }
    /remaining number of B/ { b = $NF } END { print p, b }' "$T/$name/stat.out" | sort -u | tr '\n' ' ')
  if [ "$ends" = "Np=0 Nb=0 " ]; then
    pass "$name: every group spends its P and B budget"
  else
    fail "$name: groups end with $ends"
  fi
  for ((k = 0; k < ${#seq[@]}; k++)); do check_cut "$name" "$w" "$h" "$N" "$k" "${seq[$k]}"; done
done

finish
