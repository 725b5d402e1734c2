#!/usr/bin/env bash
# Regenerates the fuzz harnesses' seed corpus in tests/fuzz/corpus from a
# built tree (default: build): tiny streams of ours, of tools/mkscal and of
# ffmpeg for fuzz_decoder, the example parameter files and small variants of
# them for fuzz_parfile.
#
#   scripts/fuzz-corpus.sh [BUILD_DIR]
#
# A decoder seed is four bytes of settings and then the stream(s), as
# tests/fuzz/fuzz_decoder.cpp describes; the same bytes come out every time
# only as long as ffmpeg's output does not change, which is why the corpus is
# kept in the repository rather than made at test time.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$src/build}" && pwd)
. "$src/scripts/parfile.sh"
out=$src/tests/fuzz/corpus
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
rm -rf "$out/decoder" "$out/parfile"
mkdir -p "$out/decoder" "$out/parfile"

# seed NAME LAYERS OUTPUT MODEBITS FLAGS MAIN [ENHANCEMENT]: the settings
# bytes (layers 0-3, output 0-3 or 4 for none, the -u/-x/-g bits of byte 0,
# byte 1 as is), then the stream, then the enhancement stream.
seed() {
  local name=$1 layers=$2 output=$3 bits=$4 flags=$5 main=$6 enh=${7:-} split=0
  [ -n "$enh" ] && split=$(stat -c %s "$main")
  ((split < 65536)) || { echo "$name: main stream too large to split" >&2; exit 1; }
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((layers | output << 2 | bits)) "$flags" \
    $((split >> 8)) $((split & 255)))" >"$out/decoder/$name"
  cat "$main" ${enh:+"$enh"} >>"$out/decoder/$name"
}
U=32 X=64 G=128      # byte 0: -u, -x, -g
F=1 R=2 J2=4 LOUD=8  # byte 1: -f, -r, -j2, warnings shown

ff() { # ff NAME FRAMES FFMPEG-OPTIONS...
  local name=$1 frames=$2
  shift 2
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=48x32:rate=25" -frames:v "$frames" "$@" "$T/$name"
}
ff m1.m1v 4 -c:v mpeg1video -bf 1 -g 3 -f mpeg1video
ff m2.m2v 4 -c:v mpeg2video -bf 2 -g 4 -f mpeg2video
ff il.m2v 4 -c:v mpeg2video -flags +ildct+ilme -top 1 -bf 1 -f mpeg2video
ff 422.m2v 3 -c:v mpeg2video -pix_fmt yuv422p -flags +ildct+ilme -top 0 -bf 1 -f mpeg2video
ff sys1.mpg 3 -c:v mpeg1video -bf 1 -f mpeg
ff pes.vob 3 -c:v mpeg2video -bf 1 -f vob
seed ff-mpeg1-es 0 0 0 0 "$T/m1.m1v"
seed ff-mpeg2-es 0 1 0 $J2 "$T/m2.m2v"
seed ff-mpeg2-interlaced 0 2 0 $F "$T/il.m2v"
seed ff-mpeg2-422 0 3 $U $R "$T/422.m2v"
seed ff-mpeg1-system 0 4 0 $J2 "$T/sys1.mpg"
seed ff-mpeg2-pes 0 0 0 $((LOUD | J2)) "$T/pes.vob"

# Our own streams, 32 x 32, from the example files.
mkdir -p "$T/q"
small=("8=3" "11=3" "15=32" "16=32" "19=100000.0" "20=4" "31=32" "32=32")
# ours NAME PARFILE CHROMA SEQGEN-OPTIONS OVERRIDES...: encodes into $T/q/NAME.m2v
# and keeps the parameter file as a parfile seed.
ours() {
  local name=$1 par=$2 chroma=$3 gen=$4
  shift 4
  par_set "$src/examples/$par" "$out/parfile/$name.par" "${small[@]}" "$@"
  (cd "$T/q" && rm -f src* && "$bin/tools/seqgen" --width 32 --height 32 --chroma "$chroma" $gen \
    --frames 3 src%d >/dev/null && "$bin/encoder/quellpack" "$out/parfile/$name.par" "$name.m2v" >/dev/null 2>"$name.err") ||
    { cat "$T/q/$name.err" >&2; exit 1; }
}
ours q-mpeg1 mpeg1-sif.par 420 ""
ours q-fields mpeg2-mpml.par 420 --interlaced "12=1" "14=1"
ours q-progressive mpeg2-progressive.par 420 "" "12=1"
ours q-422 mpeg2-422hp.par 422 --interlaced
ours q-444 mpeg2-422hp.par 444 --interlaced "23=8" "26=3" "12=1"
seed q-mpeg1 0 0 $X 0 "$T/q/q-mpeg1.m2v"
seed q-fields 0 1 $((X | G)) 0 "$T/q/q-fields.m2v"
seed q-fields-framewise 0 0 0 $((F | J2)) "$T/q/q-fields.m2v"
seed q-progressive 0 2 0 $R "$T/q/q-progressive.m2v"
seed q-422 0 1 0 $J2 "$T/q/q-422.m2v"
seed q-444 0 3 0 $J2 "$T/q/q-444.m2v"

# Two-layer streams of tools/mkscal (64 x 64).
mkdir -p "$T/s"
"$bin/tools/mkscal" 1 "$T/s" >/dev/null
seed scal-dp2 1 0 0 0 "$T/s/dp2_0.m2v" "$T/s/dp2_1.m2v"
seed scal-dp65 1 4 0 $J2 "$T/s/dp65_0.m2v" "$T/s/dp65_1.m2v"
seed scal-snr 1 0 0 0 "$T/s/snr_base.m2v" "$T/s/snr_enh.m2v"
seed scal-snr-late 1 4 0 $R "$T/s/snr_base.m2v" "$T/s/snr_late.m2v"
seed scal-spatial 2 0 0 0 "$T/s/spatial.m2v"

# Parameter files: the examples as they are, one with both matrix files
# and the settings byte (quality mode, two threads).
cp "$src"/examples/*.par "$out/parfile/"
par_set "$src/examples/mpeg2-mpml.par" "$T/matrices.par" "${small[@]}" "4=intra.mat" "5=inter.mat"
{
  cat "$T/matrices.par"
  printf '\0'
  for i in $(seq 64); do printf '%d ' $((8 + i % 50)); done
  printf '\0'
  for i in $(seq 64); do printf '%d\n' $((16 + i % 7)); done
  printf '\0\3'
} >"$out/parfile/q-matrices"
# A YUV4MPEG2 source read to its end, and (settings: quality mode, two
# threads, the source cut short) one that ends inside a frame.
par_set "$src/examples/mpeg2-mpml.par" "$out/parfile/q-y4m.par" "${small[@]}" "7=3" "8=0"
{
  cat "$out/parfile/q-y4m.par"
  printf '\0\0\0\7'
} >"$out/parfile/q-y4m-cut"
du -bs "$out/decoder" "$out/parfile"
