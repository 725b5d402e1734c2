#!/usr/bin/env bash
# Threads never change a result: quellunpack with -j1, -j2 and -j7 writes the
# same pictures and the same messages (stdout and stderr, in order) with the
# same exit status, on valid streams and on damaged ones. The streams: our
# own frame pictures, field pictures, MPEG-1, 4:2:2 and 4:4:4 fields; ffmpeg's
# interlaced MPEG-2, MPEG-1 with slices starting inside macroblock rows, an
# MPEG-1 system stream and an MPEG-2 program stream; three sequences of two
# sizes in one stream. The damage: bits inverted inside slices
# and streams cut off (all of them), and in the elementary streams slices cut
# short right before the next start code, dropped, repeated and swapped, and
# a stream cut inside its last slice before a sequence of another size.
# The ThreadSanitizer build runs this same script.
. "$(dirname "$0")/lib.sh"
need ffmpeg
CORRUPT=$QUELL_BIN_DIR/tools/corrupt
cd "$T"

# Our encoder's streams: name | example | seqgen options | overrides
size() { echo "15=$1" "16=$2" "31=$1" "32=$2"; }
own=(
  "frames|mpeg2-mpml.par|--interlaced --width 176 --height 144|$(size 176 144) 8=7"
  "fields|mpeg2-mpml.par|--interlaced --width 176 --height 144 --content edges|$(size 176 144) 8=6 11=6 12=1 14=1"
  "mpeg1|mpeg1-sif.par|--width 176 --height 144|$(size 176 144) 8=7"
  "p422|mpeg2-422hp.par|--interlaced --chroma 422 --width 176 --height 144|$(size 176 144) 8=5 12=1"
  "p444|mpeg2-422hp.par|--interlaced --chroma 444 --width 96 --height 64|$(size 96 64) 8=6 11=6 14=1 34=1 19=300000.0 20=40 23=8 26=3"
)
sources=()
for row in "${own[@]}"; do
  IFS='|' read -r name example gen overrides <<<"$row"
  read -r -a sets <<<"$overrides"
  par_set "$EXAMPLES/$example" "$name.par" "${sets[@]}"
  if encode_case "$name" "$name.par" "$gen" && [ -s "$T/$name/out.m2v" ]; then
    cp "$T/$name/out.m2v" "$name.m2v"
    sources+=("$name.m2v")
  else
    fail "quellpack could not make $name: $(tail -c 300 "$T/$name/enc.stderr" 2>/dev/null)"
  fi
done

src() { # src NAME FFMPEG-OPTIONS...
  local name=$1
  shift
  if ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 8 "$@" "$name"; then
    sources+=("$name")
  else
    fail "ffmpeg could not make $name"
  fi
}
src ff-il.m2v -c:v mpeg2video -flags +ilme+ildct -top 0 -bf 2 -g 5 -alternate_scan 1 -f mpeg2video
# Slices of at most 300 bytes: several per macroblock row, starting anywhere.
src ff-m1.m1v -c:v mpeg1video -ps 300 -bf 2 -g 5 -f mpeg1video
src ff-m1.mpg -c:v mpeg1video -bf 2 -g 5 -f mpeg
src ff-ps.vob -c:v mpeg2video -flags +ilme+ildct -bf 1 -g 4 -b:v 2M -f vob
# Two sequences of different sizes one after the other.
if [ -f frames.m2v ] && [ -f p444.m2v ]; then
  cat frames.m2v p444.m2v ff-il.m2v >two.m2v
  sources+=(two.m2v)
fi

# decode STREAM THREADS [OPTIONS...] : the checksum of everything the run
# gives: exit status, stdout, stderr and every picture written.
decode() {
  local s=$1 j=$2 dir=out-$2 rc=0
  shift 2
  rm -rf "$dir" && mkdir "$dir"
  timeout 120 "$QUELLUNPACK" -j"$j" "$@" -b "$s" -o0 "$dir/f%d" >"$dir.stdout" 2>"$dir.stderr" || rc=$?
  # The output names differ by directory only; the messages name them.
  { echo "status $rc"; sed "s/out-$j/out/g" "$dir.stdout" "$dir.stderr"; cat "$dir"/f*; } | md5sum
}

# same WHAT STREAM [OPTIONS...] : 1, 2 and 7 threads agree.
same() {
  local what=$1 s=$2 a b c
  shift 2
  a=$(decode "$s" 1 "$@")
  b=$(decode "$s" 2 "$@")
  c=$(decode "$s" 7 "$@")
  if [ "$a" = "$b" ] && [ "$a" = "$c" ]; then
    pass "$what: the same with 1, 2 and 7 threads"
  else
    fail "$what: 1, 2 and 7 threads differ ($(head -c 200 out-1.stdout | tr '\n' '|') / $(head -c 200 out-7.stdout | tr '\n' '|'))"
  fi
}

for s in "${sources[@]}"; do
  same "$s" "$s"
  same "$s -f -r" "$s" -f -r
done

for s in "${sources[@]}"; do
  for seed in 1 2 3 4 5 6; do
    "$CORRUPT" "$seed" "$s" v.bin || { fail "corrupt $seed $s"; continue; }
    # Every other run quiet, so that both the messages and their absence count.
    if ((seed % 2)); then same "$s, damage $seed" v.bin; else same "$s, damage $seed, -q" v.bin -q; fi
  done
  case $s in *.mpg | *.vob) continue ;; esac
  for mode in cut drop dup swap; do
    for seed in 1 2; do
      "$CORRUPT" "$mode" "$seed" "$s" v.bin || { fail "corrupt $mode $seed $s"; continue; }
      same "$s, $mode $seed" v.bin
    done
  done
done

# A sequence whose last slice is cut short, right before a sequence of
# another size and chroma format: the cut slice's codes run into the next
# sequence header, where decoding resumes.
if [ -f frames.m2v ] && [ -f p444.m2v ]; then
  n=$(stat -c %s frames.m2v)
  for cut in 6 9 17 40; do
    { head -c $((n - cut)) frames.m2v; cat p444.m2v; } >v.bin
    same "frames.m2v cut by $cut, then p444.m2v" v.bin
  done
fi

# Many damaged variants of one larger interlaced stream: its P and B frame
# pictures are decoded into a spare store, which a macroblock that is not
# written whole (the reserved motion type, a B macroblock without a vector)
# must not reach. One and seven threads.
if ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 12 \
  -c:v mpeg2video -flags +ilme+ildct -bf 2 -g 6 -b:v 3M -f mpeg2video cif.m2v; then
  differ=()
  for seed in $(seq 1 64); do
    "$CORRUPT" "$seed" cif.m2v v.bin || { fail "corrupt $seed cif.m2v"; continue; }
    [ "$(decode v.bin 1)" = "$(decode v.bin 7)" ] || differ+=("$seed")
  done
  if [ ${#differ[@]} -eq 0 ]; then
    pass "cif.m2v, 64 damaged variants: the same with 1 and 7 threads"
  else
    fail "cif.m2v: 1 and 7 threads differ for damage ${differ[*]}"
  fi
else
  fail "ffmpeg could not make cif.m2v"
fi

finish
