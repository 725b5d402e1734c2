# Shared helpers for the end-to-end tests. Source it; it sets -eu and makes a
# scratch directory $T that is removed on exit.
set -euo pipefail

: "${QUELL_BIN_DIR:?QUELL_BIN_DIR must point at the build directory}"
: "${QUELL_SOURCE_DIR:?QUELL_SOURCE_DIR must point at the source directory}"
QUELLPACK=$QUELL_BIN_DIR/encoder/quellpack
QUELLUNPACK=$QUELL_BIN_DIR/decoder/quellunpack
SEQGEN=$QUELL_BIN_DIR/tools/seqgen
YUVCMP=$QUELL_BIN_DIR/tools/yuvcmp
PGM2YUV=$QUELL_BIN_DIR/tools/pgm2yuv
EXAMPLES=$QUELL_SOURCE_DIR/examples

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

fails=0
passes=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }
# Ends the script: non-zero when any check failed.
finish() {
  echo "$passes passed, $fails failed"
  [ "$fails" -eq 0 ]
}

# A peer codec that is missing fails the test loudly; it never passes silently.
need() {
  local c
  for c in "$@"; do
    command -v "$c" >/dev/null 2>&1 || { echo "FAIL: required program '$c' is not installed" >&2; exit 1; }
  done
}

# par_set (scripts/parfile.sh) edits parameter files by line number.
. "$QUELL_SOURCE_DIR/scripts/parfile.sh"

# psnr_check WIDTH HEIGHT CHROMA FRAMES A B MIN what: compares two frame sets.
psnr_check() {
  local w=$1 h=$2 c=$3 n=$4 a=$5 b=$6 min=$7 what=$8 out
  if out=$("$YUVCMP" --quiet --width "$w" --height "$h" --chroma "$c" --frames "$n" --min-psnr "$min" "$a" "$b" 2>&1); then
    pass "$what: $out"
  else
    fail "$what: $out"
  fi
}

# encode_case NAME PARFILE SEQGEN-OPTIONS : in $T/NAME, generates the source
# sequence named by the parameter file's template and encodes it to out.m2v.
encode_case() {
  local name=$1 par=$2 gen=$3 dir=$T/$1
  mkdir -p "$dir"
  cp "$par" "$dir/in.par"
  local tpl frames first
  tpl=$(sed -n 2p "$par" | awk '{print $1}')
  frames=$(sed -n 8p "$par" | awk '{print $1}')
  first=$(sed -n 9p "$par" | awk '{print $1}')
  (cd "$dir" && "$SEQGEN" $gen --frames "$frames" --first "$first" "$tpl" >/dev/null &&
    "$QUELLPACK" in.par out.m2v >enc.stdout 2>enc.stderr)
}

# vbv_check NAME STREAM : quellprobe's buffer verifier must find no violation
# in the stream (the encoder promises a stream its own model accepts).
vbv_check() {
  local out
  if out=$("$QUELL_BIN_DIR/probe/quellprobe" --vbv "$2" 2>&1); then
    pass "$1 quellprobe: $(tail -1 <<<"$out")"
  else
    fail "$1 quellprobe: $(grep -E '^(violation|vbv:|quellprobe:)' <<<"$out" | head -4 | tr '\n' ' ')"
  fi
}

# peers_check NAME W H CHROMA FRAMES MIN : $T/NAME/out.m2v passes vbv_check,
# and ffmpeg and mpeg2dec must decode it into exactly FRAMES frames that match
# our reconstruction rec%d (written by the encoder, numbered from 0) to MIN dB.
peers_check() {
  local name=$1 w=$2 h=$3 c=$4 n=$5 min=$6 dir=$T/$1 pf
  vbv_check "$name" "$dir/out.m2v"
  case $c in 420) pf=yuv420p ;; 422) pf=yuv422p ;; 444) pf=yuv444p ;; esac
  if ffmpeg -nostdin -v error -xerror -i "$dir/out.m2v" -fps_mode passthrough -f rawvideo -pix_fmt "$pf" "$dir/ff.yuv" 2>"$dir/ff.err" && [ ! -s "$dir/ff.err" ]; then
    psnr_check "$w" "$h" "$c" "$n" "$dir/rec%d" "$dir/ff.yuv" "$min" "$name ffmpeg"
  else
    fail "$name: ffmpeg reported: $(head -c 300 "$dir/ff.err")"
  fi
  mkdir -p "$dir/m2d"
  if (cd "$dir/m2d" && mpeg2dec -o pgm ../out.m2v >/dev/null 2>../m2d.err); then
    local files=() i
    for ((i = 0; i < $(ls "$dir/m2d" | wc -l); i++)); do files+=("$dir/m2d/$i.pgm"); done
    if [ "${#files[@]}" -ne "$n" ]; then
      fail "$name mpeg2dec: ${#files[@]} frames, expected $n"
    elif "$PGM2YUV" --width "$w" --height "$h" --chroma "$c" "$dir/m2d.yuv" "${files[@]}" 2>"$dir/p2y.err"; then
      psnr_check "$w" "$h" "$c" "$n" "$dir/rec%d" "$dir/m2d.yuv" "$min" "$name mpeg2dec"
    else
      fail "$name mpeg2dec: $(cat "$dir/p2y.err")"
    fi
  else
    fail "$name: mpeg2dec failed: $(head -c 300 "$dir/m2d.err")"
  fi
}

# unpack_check NAME W H CHROMA FRAMES [FLAGS...] : quellunpack (with FLAGS,
# by default -f) must decode $T/NAME/out.m2v into exactly the encoder's
# reconstruction rec%d.
unpack_check() {
  local name=$1 w=$2 h=$3 c=$4 n=$5 dir=$T/$1 out=
  shift 5
  [ $# -gt 0 ] || set -- -f
  if (cd "$dir" && "$QUELLUNPACK" -q "$@" -o0 dec%d -b out.m2v >dec.out 2>dec.err) &&
    out=$("$YUVCMP" --quiet --exact --width "$w" --height "$h" --chroma "$c" --frames "$n" \
      "$dir/rec%d" "$dir/dec%d" 2>&1); then
    pass "$name: quellunpack bit-exact"
  else
    fail "$name: quellunpack: ${out:-$(head -c 300 "$dir/dec.err")}"
  fi
}

# map_count NAME CHAR : how many macroblocks of every picture's macroblock_type
# map in $T/NAME/stat.out carry the type character CHAR.
map_count() {
  awk -v ch="$2" '/^macroblock_type map:/ { m = 1; next } /^mquant map:/ { m = 0 }
    m && NF { for (i = 1; i <= length($0); i += 3) if (substr($0, i, 1) == ch) n++ }
    END { print n + 0 }' "$T/$1/stat.out"
}

# y4m_pack OUT "TAGS" FILE... : a YUV4MPEG2 stream of the planar frames
# FILE... (Y, U, V back to back) under the header "YUV4MPEG2 TAGS".
y4m_pack() {
  local out=$1 tags=$2 f
  shift 2
  { printf 'YUV4MPEG2 %s\n' "$tags"; for f in "$@"; do printf 'FRAME\n'; cat "$f"; done; } >"$out"
}
