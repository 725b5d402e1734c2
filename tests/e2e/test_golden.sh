#!/usr/bin/env bash
# Golden checksums of the reference behaviour. A fixed set of configurations
# that reaches every coding mode is encoded and decoded; the SHA-256 of every
# stream, reconstruction, statistics report, program log and decoded output is
# compared with tests/golden/checksums.txt. Any change of a single output byte
# fails here, whatever kernel variant or build runs.
#
#   test_golden.sh            compare (the test)
#   test_golden.sh --record   rewrite tests/golden/checksums.txt
. "$(dirname "$0")/lib.sh"

GOLDEN=$QUELL_SOURCE_DIR/tests/golden
MKSCAL=$QUELL_BIN_DIR/tools/mkscal
record=0
[ "${1:-}" = --record ] && record=1
SUMS=$T/sums.txt
: >"$SUMS"

# sum NAME FILE... : one checksum over the named files, in the order given,
# each preceded by its base name so that a renamed output changes it too.
sum() {
  local name=$1 f
  shift
  for f in "$@"; do
    printf '%s\n' "${f##*/}"
    cat "$f"
  done | sha256sum | awk -v n="$name" '{ print n, $1 }' >>"$SUMS"
}
# sum_dir NAME DIR GLOB : every file of DIR matching GLOB, in byte order of name.
sum_dir() {
  local files
  mapfile -t files < <(cd "$2" && LC_ALL=C ls -1 $3 2>/dev/null | sed "s|^|$2/|")
  if ((${#files[@]} == 0)); then
    fail "$1: no output files"
    return
  fi
  sum "$1" "${files[@]}"
}

size() { echo "15=$1" "16=$2" "31=$1" "32=$2"; }
rate=("19=800000.0" "20=20")
wide="51=4 4 40 40 52=4 4 40 40 53=4 4 40 40 54=4 4 40 40 55=4 4 40 40"
MATRIX=$T/matrix.txt
for r in 0 1 2 3 4 5 6 7; do
  echo "$((8 + r)) $((9 + r)) $((10 + r)) $((11 + r)) $((12 + r)) $((13 + r)) $((14 + r)) $((15 + r))"
done >"$MATRIX"
common444=("15=96" "16=64" "31=96" "32=64" "19=300000.0" "20=40" "23=8" "26=3")

# name | example | seqgen options | decoder runs | overrides
# Decoder runs: "f" frame-wise -o0, "i" field-wise -o0, "r" reference IDCT,
# "s" SIF, "t" TGA, "p" PPM, "x" substitution of the reference pictures.
cases=(
  "mpeg1|mpeg1-sif.par|--width 176 --height 144|f r s t p|$(size 176 144) 8=9 11=6 18=3 19=600000.0 20=20"
  "mpeg1-m1|mpeg1-sif.par|--width 176 --height 112 --content edges|f|$(size 176 112) 8=6 11=6 12=1 18=3 19=500000.0 20=20"
  "progressive|mpeg2-progressive.par|--width 176 --height 144|f r s t p x|$(size 176 144) ${rate[*]} 8=9 11=6"
  "interlaced|mpeg2-mpml.par|--width 176 --height 144 --interlaced|f i r t|$(size 176 144) ${rate[*]} 8=9 11=6"
  "dualprime|mpeg2-mpml.par|--width 176 --height 144 --interlaced|f i|$(size 176 144) ${rate[*]} 8=6 11=6 12=1"
  "fields-tff|mpeg2-mpml.par|--width 176 --height 144 --interlaced|f i r x|$(size 176 144) ${rate[*]} 8=9 11=6 14=1 34=1"
  "fields-bff-dp|mpeg2-mpml.par|--width 176 --height 144 --interlaced --content edges|f i|$(size 176 144) ${rate[*]} 8=6 11=6 12=1 14=1 34=0"
  "frame-bff|mpeg2-mpml.par|--width 176 --height 144 --interlaced --content edges|f|$(size 176 144) ${rate[*]} 8=7 11=6 34=0"
  "tools|mpeg2-mpml.par|--width 176 --height 144 --interlaced|f r|$(size 176 144) ${rate[*]} 8=9 11=6 33=2 38=1 1 1 39=1 1 1 36=1 1 1"
  "linear-dc9|mpeg2-progressive.par|--width 176 --height 144|f|$(size 176 144) ${rate[*]} 8=9 11=6 33=1 37=0 0 0 38=0 0 0"
  "matrices|mpeg2-mpml.par|--width 176 --height 144 --interlaced|f r|$(size 176 144) ${rate[*]} 8=9 11=6 4=$MATRIX 5=$MATRIX"
  "intra-only|mpeg2-progressive.par|--width 176 --height 144 --content edges|f|$(size 176 144) ${rate[*]} 8=4 11=1 12=1"
  "long-gop|mpeg2-mpml.par|--width 176 --height 144 --content edges|f|$(size 176 144) ${rate[*]} 8=20 11=15"
  "noise|mpeg2-progressive.par|--width 176 --height 144 --content noise|f|$(size 176 144) 19=4000000.0 20=40 8=6 11=6"
  "wide-search|mpeg2-mpml.par|--width 176 --height 144 --interlaced --content edges|f|$(size 176 144) 8=7 11=6 19=1500000.0 $wide"
  "hp422|mpeg2-422hp.par|--width 176 --height 144 --chroma 422 --interlaced|f i s t|$(size 176 144) 19=1500000.0 20=40 8=7 11=6"
  "hp422-fields|mpeg2-422hp.par|--width 176 --height 144 --chroma 422 --interlaced|f|$(size 176 144) 19=1500000.0 20=40 8=6 11=6 12=1 14=1 34=0"
  "c444-frames|mpeg2-422hp.par|--width 96 --height 64 --chroma 444 --interlaced|f p|${common444[*]} 8=6 11=6 12=3"
  "c444-progressive|mpeg2-422hp.par|--width 96 --height 64 --chroma 444 --content edges|f|${common444[*]} 8=6 11=6 25=1 35=1 1 1 41=1"
  "c444-fields|mpeg2-422hp.par|--width 96 --height 64 --chroma 444 --interlaced|f|${common444[*]} 8=6 11=6 14=1 34=1"
  "odd-100x100|mpeg2-progressive.par|--width 100 --height 100|f|$(size 100 100) 19=400000.0 20=10 8=6 11=6"
  "odd-interlaced|mpeg2-mpml.par|--width 120 --height 90 --interlaced|f i|$(size 120 90) 19=400000.0 20=10 8=6 11=6"
  "planar-input|mpeg2-progressive.par|--width 176 --height 144 --layout planar|f|$(size 176 144) ${rate[*]} 8=6 11=6 7=1"
  "ppm-input|mpeg2-progressive.par|--width 176 --height 144 --layout ppm|f|$(size 176 144) ${rate[*]} 8=6 11=6 7=2"
  "header-only|header-only.par|--width 176 --height 144||"
)

# decode NAME DIR RUN : one quellunpack run over DIR/out.m2v, checksummed.
decode() {
  local name=$1 dir=$2 run=$3 out=$2/dec-$3 args=()
  mkdir -p "$out"
  case $run in
    f) args=(-f -o0 d%d) ;;
    i) args=(-o0 d%d%c) ;;
    r) args=(-r -f -o0 d%d) ;;
    s) args=(-f -o1 d%d) ;;
    t) args=(-f -o2 d%d) ;;
    p) args=(-f -o3 d%d) ;;
    x) args=(-f -o0 d%d -x ../rec%d) ;;
  esac
  if (cd "$out" && "$QUELLUNPACK" "${args[@]}" -b "$4" >log 2>&1); then
    sum_dir "$name/dec-$run" "$out" '*'
  else
    fail "$name: quellunpack ${args[*]}: $(head -c 300 "$out/log")"
  fi
}

for row in "${cases[@]}"; do
  IFS='|' read -r name example gen runs overrides <<<"$row"
  mapfile -t sets < <([ -n "$overrides" ] && sed -E 's/ ([0-9]+=)/\n\1/g' <<<"$overrides")
  par_set "$EXAMPLES/$example" "$T/$name.par" "${sets[@]}"
  if ! encode_case "$name" "$T/$name.par" "$gen"; then
    fail "$name: quellpack failed: $(tail -c 300 "$T/$name/enc.stderr")"
    continue
  fi
  dir=$T/$name
  sum "$name/stream" "$dir/out.m2v"
  sum "$name/log" "$dir/enc.stdout" "$dir/enc.stderr"
  [ -f "$dir/stat.out" ] && sum "$name/stat" "$dir/stat.out"
  [ -n "$(ls "$dir" | grep '^rec')" ] && sum_dir "$name/rec" "$dir" 'rec*'
  for run in $runs; do decode "$name" "$dir" "$run" ../out.m2v; done
done

# Streams made by another encoder: system and program streams, field-coded
# interlace, the MPEG-2 tools and 4:2:2.
for s in "$GOLDEN"/streams/*; do
  name=ext-$(basename "${s%.*}")
  mkdir -p "$T/$name"
  for run in f i r p; do decode "$name" "$T/$name" "$run" "$s"; done
done

# Two-layer streams: data partitioning, SNR and spatial scalability.
for seed in 1 2; do
  dir=$T/scal$seed
  mkdir -p "$dir"
  "$MKSCAL" $seed "$dir" >/dev/null || fail "mkscal $seed"
  for f in "$dir"/*.m2v; do sum "scal$seed/$(basename "$f")" "$f"; done
  for bp in 1 3 64 66; do
    mkdir -p "$dir/dp$bp"
    (cd "$dir/dp$bp" && "$QUELLUNPACK" -f -o0 d%d -b ../dp${bp}_0.m2v -e ../dp${bp}_1.m2v >log 2>&1) &&
      sum_dir "scal$seed/dp$bp" "$dir/dp$bp" '*' || fail "scal$seed dp$bp"
  done
  for r in "" -r; do
    mkdir -p "$dir/snr$r"
    (cd "$dir/snr$r" && "$QUELLUNPACK" $r -f -o0 d%d -b ../snr_base.m2v -e ../snr_enh.m2v >log 2>&1) &&
      sum_dir "scal$seed/snr$r" "$dir/snr$r" '*' || fail "scal$seed snr$r"
  done
  for f in "" -f; do
    mkdir -p "$dir/sp$f"
    (cd "$dir/sp$f" && "$QUELLUNPACK" $f -l '../ll%d%c' -o0 "s%d%c" -b ../spatial.m2v >log 2>&1) &&
      sum_dir "scal$seed/spatial$f" "$dir/sp$f" '*' || fail "scal$seed spatial$f"
  done
done

if ((record)); then
  ((fails == 0)) || { echo "not recorded: $fails runs failed" >&2; exit 1; }
  cp "$SUMS" "$GOLDEN/checksums.txt"
  echo "recorded $(wc -l <"$SUMS") checksums in $GOLDEN/checksums.txt"
  exit 0
fi

if [ ! -f "$GOLDEN/checksums.txt" ]; then
  fail "no $GOLDEN/checksums.txt: run with --record"
elif diff -u "$GOLDEN/checksums.txt" "$SUMS" >"$T/diff"; then
  pass "$(wc -l <"$SUMS") golden checksums unchanged (${QUELL_CPUMASK:+QUELL_CPUMASK=$QUELL_CPUMASK})"
else
  fail "golden checksums differ:"
  cat "$T/diff" >&2
fi
finish
