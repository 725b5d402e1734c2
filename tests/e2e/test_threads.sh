#!/usr/bin/env bash
# Threads never change a result: quellpack with --threads 1, 2 and 7 writes
# byte-identical streams, reconstructions and statistics, in frame and
# field pictures, MPEG-1, 4:2:2 and the quality mode. (The suite's other
# tests run with the default, every core.)
. "$(dirname "$0")/lib.sh"

size() { echo "15=$1" "16=$2" "31=$1" "32=$2"; }
# name | example | seqgen options | overrides | quellpack options
cases=(
  "frames|mpeg2-mpml.par|--interlaced --width 352 --height 288|$(size 352 288) 8=7|"
  "fields|mpeg2-mpml.par|--interlaced --width 352 --height 288|$(size 352 288) 8=5 14=1|"
  "mpeg1|mpeg1-sif.par|--width 352 --height 288|$(size 352 288) 8=7|"
  "422-m1|mpeg2-422hp.par|--interlaced --chroma 422 --width 176 --height 144|$(size 176 144) 8=5 12=1|"
  "quality|mpeg2-mpml.par|--interlaced --width 352 --height 288|$(size 352 288) 8=7|--mode quality"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name example gen overrides options <<<"$row"
  read -r -a sets <<<"$overrides"
  for t in 1 2 7; do
    dir=$T/$name-$t
    mkdir -p "$dir"
    par_set "$EXAMPLES/$example" "$dir/in.par" "${sets[@]}"
    # shellcheck disable=SC2086
    (cd "$dir" && "$SEQGEN" $gen --frames 7 src%d >/dev/null &&
      "$QUELLPACK" --threads "$t" $options in.par out.m2v >enc.out 2>enc.err) ||
      fail "$name, $t threads: quellpack failed: $(tail -c 200 "$dir/enc.err")"
    (cd "$dir" && cat out.m2v stat.out rec* | md5sum >sum)
  done
  if cmp -s "$T/$name-1/sum" "$T/$name-2/sum" && cmp -s "$T/$name-1/sum" "$T/$name-7/sum"; then
    pass "$name: 1, 2 and 7 threads give the same stream, reconstruction and report"
  else
    fail "$name: results differ between thread counts"
  fi
done
finish
