#!/usr/bin/env bash
# Threads never change a result: quellpack with --threads 1, 2 and 7 writes
# byte-identical streams, reconstructions, statistics and messages, in frame
# and field pictures, MPEG-1, 4:2:2 and the quality mode (with a new scene,
# closed groups and the underflow guard at work). (The suite's other
# tests run with the default, every core.)
. "$(dirname "$0")/lib.sh"

size() { echo "15=$1" "16=$2" "31=$1" "32=$2"; }
cif="--interlaced --width 352 --height 288"
# name | example | seqgen runs (';' between them) | overrides | quellpack
# options | optional lines after the motion lines (56 sequence headers, 57
# closed groups) | sources to give another size, as FILE:BYTES | "stops"
# when the run is to stop at a faulty source, "keeps" when it is to fail
# but keep its stream | YUV4MPEG2 header tags: the planar frames are piped
# in as one YUV4MPEG2 stream
cases=(
  "frames|mpeg2-mpml.par|$cif --frames 7|$(size 352 288) 8=7||"
  "fields|mpeg2-mpml.par|$cif --frames 7|$(size 352 288) 8=5 14=1||"
  "mpeg1|mpeg1-sif.par|--width 352 --height 288 --frames 7|$(size 352 288) 8=7||"
  "422-m1|mpeg2-422hp.par|--interlaced --chroma 422 --width 176 --height 144 --frames 7|$(size 176 144) 8=5 12=1||"
  # The reference mode estimates the motion of the next picture beside the
  # writing of the current one where that reads nothing still to be made:
  # B pictures and fields, pictures after them, I pictures (here also
  # after a P picture, closing a group); with M 1 only the I pictures.
  "m1|mpeg2-mpml.par|$cif --frames 7|$(size 352 288) 8=7 12=1||"
  "closed|mpeg2-mpml.par|$cif --frames 13|$(size 352 288) 8=13 11=6||0 1"
  "closed-fields|mpeg2-mpml.par|$cif --frames 13|$(size 352 288) 8=13 11=6 14=1||0 1"
  # Every frame read from one file that each reconstruction is written
  # over: a source read ahead is read again, and a search made on it
  # beside the coding is made again (at a low rate the reconstructions
  # differ enough from one another for a stale search to show).
  "one-file|mpeg2-mpml.par|$cif --frames 1|$(size 352 288) 8=7 2=src0 3=src0 19=150000.0||"
  "quality|mpeg2-mpml.par|$cif --frames 7|$(size 352 288) 8=7|--mode quality|"
  "quality-fields|mpeg2-mpml.par|$cif --frames 7|$(size 352 288) 8=7 14=1|--mode quality|"
  # A new scene at frame 5 (an I picture inside the group), closed groups.
  "quality-scene-closed|mpeg2-mpml.par|$cif --frames 5;$cif --first 5 --frames 8 --content edges --seed 7|$(size 352 288) 8=13 11=6|--mode quality|0 1"
  # So few bits that the underflow guard codes macroblocks with the fewest
  # bits and the prediction of skipped ones: rows rebuilt beside the coding
  # stop before them. In the quality mode the guard first raises
  # quantisers: slices written apart are coded again from there.
  "guard|mpeg2-mpml.par|$cif --frames 9|$(size 352 288) 8=9 19=150000.0||"
  "guard-fields|mpeg2-mpml.par|$cif --frames 9|$(size 352 288) 8=9 19=150000.0 14=1||"
  "quality-guard|mpeg2-mpml.par|$cif --frames 9|$(size 352 288) 8=9 19=150000.0|--mode quality|"
  "quality-mpeg1|mpeg1-sif.par|--width 352 --height 288 --frames 7|$(size 352 288) 8=7|--mode quality|"
  # A short, long or missing source stops the run, whether the next source
  # or the plan of a group is read beside the coding or not: the same
  # messages in the same places, the same reconstructions and report up to
  # there, and no stream.
  "short|mpeg2-mpml.par|$cif --frames 7|$(size 352 288) 8=7|||src4.U:100|stops"
  "long|mpeg2-mpml.par|$cif --frames 7|$(size 352 288) 8=7|||src3.Y:200000|stops"
  "missing|mpeg2-mpml.par|$cif --frames 6|$(size 352 288) 8=7||||stops"
  "quality-short|mpeg2-mpml.par|$cif --frames 10|$(size 352 288) 8=10 11=6|--mode quality||src8.U:100|stops"
  "quality-missing|mpeg2-mpml.par|$cif --frames 12|$(size 352 288) 8=13 11=6|--mode quality|||stops"
  # Pixmaps go through work planes of their own in each reader.
  "ppm|mpeg2-progressive.par|--width 176 --height 144 --layout ppm --frames 7|$(size 176 144) 8=7 7=2||"
  "quality-ppm|mpeg2-progressive.par|--width 176 --height 144 --layout ppm --frames 13|$(size 176 144) 8=13 11=6 7=2|--mode quality|"
  # A YUV4MPEG2 pipe read to its end (count 0) ahead of the coding, the
  # frames copied beside it; one that ends inside its seventh frame.
  "y4m|mpeg2-mpml.par|$cif --layout planar --frames 8|$(size 352 288) 2=- 7=3 8=0 11=6|||||W352 H288 F25:1 C420jpeg"
  "y4m-fields|mpeg2-mpml.par|$cif --layout planar --frames 8|$(size 352 288) 2=- 7=3 8=0 11=6 14=1|||||W352 H288 F25:1 It"
  "quality-y4m|mpeg2-mpml.par|$cif --layout planar --frames 14|$(size 352 288) 2=- 7=3 8=0 11=6|--mode quality|0 1|||W352 H288 F25:1 C420mpeg2"
  "y4m-short|mpeg2-mpml.par|$cif --layout planar --frames 8|$(size 352 288) 2=- 7=3 8=10 11=6|||src.y4m:917455|keeps|W352 H288 F25:1 C420jpeg"
  "quality-y4m-short|mpeg2-mpml.par|$cif --layout planar --frames 8|$(size 352 288) 2=- 7=3 8=0 11=6|--mode quality||src.y4m:917455|keeps|W352 H288 F25:1 C420jpeg"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name example gen overrides options optional short stops y4m <<<"$row"
  read -r -a sets <<<"$overrides"
  IFS=';' read -r -a runs <<<"$gen"
  for t in 1 2 7; do
    dir=$T/$name-$t
    mkdir -p "$dir"
    par_set "$EXAMPLES/$example" "$dir/in.par" "${sets[@]}"
    for v in $optional; do echo "$v" >>"$dir/in.par"; done
    for r in "${runs[@]}"; do
      # shellcheck disable=SC2086
      (cd "$dir" && "$SEQGEN" $r src%d >/dev/null) || fail "$name: seqgen $r failed"
    done
    input=/dev/null
    if [ -n "$y4m" ]; then
      files=()
      for ((i = 0; i < $(ls "$dir"/src*.yuv | wc -l); i++)); do files+=("$dir/src$i.yuv"); done
      y4m_pack "$dir/src.y4m" "$y4m" "${files[@]}"
      input=$dir/src.y4m
    fi
    for cut in $short; do truncate -s "${cut#*:}" "$dir/${cut%:*}"; done
    status=0
    # shellcheck disable=SC2086
    (cd "$dir" && cat "$input" | "$QUELLPACK" --threads "$t" $options in.par out.m2v >enc.out 2>enc.err) ||
      status=$?
    if [ "$stops" = keeps ]; then
      [ "$status" -ne 0 ] || fail "$name, $t threads: quellpack did not fail at the short source"
      [ -s "$dir/out.m2v" ] || fail "$name, $t threads: the stream of the frames read is missing"
    elif [ -n "$stops" ]; then
      [ "$status" -ne 0 ] || fail "$name, $t threads: quellpack did not stop at the faulty source"
      [ ! -e "$dir/out.m2v" ] || fail "$name, $t threads: a stopped run left its stream"
    elif [ "$status" -ne 0 ]; then
      fail "$name, $t threads: quellpack failed: $(tail -c 200 "$dir/enc.err")"
    fi
    # A run that stops removes its stream.
    (cd "$dir" && echo "$status" && for f in out.m2v stat.out rec* enc.out enc.err; do
      if [ -f "$f" ]; then cat "$f"; fi
    done) | md5sum >"$dir/sum"
  done
  if cmp -s "$T/$name-1/sum" "$T/$name-2/sum" && cmp -s "$T/$name-1/sum" "$T/$name-7/sum"; then
    pass "$name: 1, 2 and 7 threads give the same stream, reconstruction, report and messages"
  else
    fail "$name: results differ between thread counts"
  fi
done
finish
