#!/usr/bin/env bash
# Speed of both programs against ffmpeg and libmpeg2, in one run.
#
# Decoder, one core: for each stream, the CPU seconds (user + system, the
# median of RUNS runs pinned to CORE) of `quellunpack -j1 -b S` (no output),
# `mpeg2dec -o null S` and `ffmpeg -threads 1 -i S -f null -`, with the
# ratios; then with output, `quellunpack -o0` (component files) against
# ffmpeg writing raw video, both into a directory on /dev/shm so that the
# disk does not count, and the share -o0 adds to decoding: once writing over
# the files of an untimed run before, once into a directory emptied before
# every run, where the system must find fresh pages for every file; the
# peak memory (maximum resident set) of quellunpack.
# Decoder, threaded: wall seconds of `quellunpack -j1` and `-jN` against
# `ffmpeg -threads N` on the same N cores (CORESET below).
# Encoder, one core: quellpack's reference and quality modes against
# ffmpeg's mpeg2video at its defaults and with -mbd rd -trellis 1 -cmp 2
# -subcmp 2, same source, rate and group structure; CPU seconds, ratios and
# peak memory.
# Encoder, threaded: wall seconds of both modes with --threads 1 and
# --threads N on the same N cores, against ffmpeg -threads N at its defaults.
#
# Streams (made here, deterministic; 15 s at 720x576, 6 s at 1920x1080, 30 s
# of MPEG-1; our own 6 s and 2.4 s): ffmpeg-made 720x576 interlaced
# 6 Mbit/s, 720x576 progressive 6 Mbit/s, 1920x1080 interlaced 20 Mbit/s and
# MPEG-1 352x288 1.15 Mbit/s (testsrc2 with a little temporal noise, so that
# every macroblock is coded); quellpack-made 720x576 frame and field
# pictures and 1920x1080 interlaced (examples/mpeg2-mpml.par).
# A benchmark, not a test.
#   bench/bench_speed.sh [BUILD_DIR] [RUNS] [CORE] [CORESET]
# CORESET (default 0-7) is the taskset list of the cores of the threaded
# runs; their thread count is the number of cores in it.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
runs=${2:-3}
core=${3:-3}
coreset=${4:-0-7}
unpack=$build/decoder/quellunpack
pack=$build/encoder/quellpack
for c in ffmpeg mpeg2dec taskset /usr/bin/time; do
  command -v "$c" >/dev/null || { echo "bench_speed: $c is not installed" >&2; exit 1; }
done
[ -x "$unpack" ] && [ -x "$pack" ] || { echo "bench_speed: build $build first" >&2; exit 1; }
. "$src/scripts/parfile.sh"
threads=$(taskset -c "$coreset" nproc)

work=$(mktemp -d)
shm=$(mktemp -d -p /dev/shm)
trap 'rm -rf "$work" "$shm"' EXIT
cd "$work"

# cpu CMD... : "CPU_SECONDS PEAK_KB" of CMD pinned to the core, the median
# of the runs by CPU time.
cpu() {
  local i
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%U %S %M' -o "$work/time" taskset -c "$core" "$@" >/dev/null 2>&1
    awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time"
  done | sort -n | awk -v m=$(((runs + 1) / 2)) 'NR == m'
}

# cpu_new CMD... : as cpu, with the output directory emptied before each run
# (not timed).
cpu_new() {
  local i
  for ((i = 0; i < runs; i++)); do
    rm -rf "${shm:?}"/*
    /usr/bin/time -f '%U %S %M' -o "$work/time" taskset -c "$core" "$@" >/dev/null 2>&1
    awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$work/time"
  done | sort -n | awk -v m=$(((runs + 1) / 2)) 'NR == m'
}

# wall CMD... : wall seconds of CMD, the best of the runs.
wall() {
  local i
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e' -o "$work/time" "$@" >/dev/null 2>&1
    cat "$work/time"
  done | sort -n | head -1
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "bench_speed: making the streams" >&2
lavfi() { echo "testsrc2=size=$1:rate=$2,noise=alls=4:allf=t${3:-}"; }
ff_make() {  # NAME SIZE FRAMES RATE CODEC FLAGS...
  local name=$1 size=$2 n=$3 rate=$4 codec=$5 graph
  shift 5
  case $name in *-i) graph=$(lavfi "$size" 50 ",interlace=scan=tff") ;; *) graph=$(lavfi "$size" 25) ;; esac
  ffmpeg -nostdin -v error -f lavfi -i "$graph" -frames:v "$n" -c:v "$codec" -b:v "$rate" \
    -maxrate "$rate" -bufsize 1835008 -g 12 -bf 2 "$@" -f mpeg2video "$name.m2v"
}
ff_make ff-576-i 720x576 375 6M mpeg2video -flags +ilme+ildct -top 1
ff_make ff-576-p 720x576 375 6M mpeg2video
ff_make ff-1080-i 1920x1080 150 20M mpeg2video -flags +ilme+ildct -top 1 -bufsize 9781248
ff_make ff-mpeg1 352x288 750 1.15M mpeg1video -bufsize 327680

q_make() {  # NAME W H FRAMES OVERRIDES...
  local name=$1 w=$2 h=$3 n=$4 d=$work/$1
  shift 4
  mkdir -p "$d"
  "$build/tools/seqgen" --width "$w" --height "$h" --interlaced --frames "$n" "$d/src%d" >/dev/null
  par_set "$src/examples/mpeg2-mpml.par" "$d/in.par" 3=- 6=/dev/null 8="$n" \
    15="$w" 16="$h" 31="$w" 32="$h" "$@"
  (cd "$d" && "$pack" in.par "$work/$name.m2v" >/dev/null 2>&1)
}
q_make quell-576-frames 720 576 150 19=6000000.0
q_make quell-576-fields 720 576 150 19=6000000.0 14=1
q_make quell-1080-i 1920 1080 60 19=20000000.0 20=597 24=4

streams=(ff-576-i ff-576-p ff-1080-i ff-mpeg1 quell-576-frames quell-576-fields quell-1080-i)

echo
echo "Decoder, one core $core, CPU seconds (median of $runs); peak memory of quellunpack"
printf '%-17s %8s %8s %8s %9s %9s %8s\n' stream quell mpeg2dec ffmpeg 'q/m2d' 'q/ffmpeg' 'peak MB'
for s in "${streams[@]}"; do
  read -r tq mq < <(cpu "$unpack" -q -j1 -b "$s.m2v")
  read -r tm _ < <(cpu mpeg2dec -o null "$s.m2v")
  read -r tf _ < <(cpu ffmpeg -nostdin -v error -threads 1 -i "$s.m2v" -f null -)
  printf '%-17s %8.3f %8.3f %8.3f %9s %9s %8.1f\n' "$s" "$tq" "$tm" "$tf" "$(ratio "$tq" "$tm")" \
    "$(ratio "$tq" "$tf")" "$(awk -v k="$mq" 'BEGIN { print k / 1024 }')"
  echo "$s $tq" >>"$work/noout"
done

echo
echo "Decoder with output to /dev/shm (quellunpack -o0, ffmpeg -f rawvideo), CPU seconds"
printf '%-17s %8s %8s %8s %9s %12s %12s\n' stream quell 'new files' ffmpeg 'q/ffmpeg' \
  '-o0 / none' 'new / none'
for s in "${streams[@]}"; do
  rm -rf "${shm:?}"/*
  "$unpack" -q -j1 -b "$s.m2v" -o0 "$shm/f%d" >/dev/null 2>&1
  read -r tq _ < <(cpu "$unpack" -q -j1 -b "$s.m2v" -o0 "$shm/f%d")
  read -r tn _ < <(cpu_new "$unpack" -q -j1 -b "$s.m2v" -o0 "$shm/f%d")
  rm -rf "${shm:?}"/*
  read -r tf _ < <(cpu ffmpeg -nostdin -v error -y -threads 1 -i "$s.m2v" -f rawvideo "$shm/raw.yuv")
  t0=$(awk -v s="$s" '$1 == s { print $2 }' "$work/noout")
  printf '%-17s %8.3f %8.3f %8.3f %9s %12s %12s\n' "$s" "$tq" "$tn" "$tf" "$(ratio "$tq" "$tf")" \
    "$(ratio "$tq" "$t0")" "$(ratio "$tn" "$t0")"
done
rm -rf "${shm:?}"/*

echo
echo "Decoder, $threads threads on cores $coreset, wall seconds (best of $runs)"
printf '%-17s %8s %8s %8s %9s %9s\n' stream '-j1' "-j$threads" ffmpeg "j$threads/j1" 'q/ffmpeg'
for s in ff-1080-i quell-1080-i ff-576-i; do
  t1=$(wall taskset -c "$coreset" "$unpack" -q -j1 -b "$s.m2v")
  tq=$(wall taskset -c "$coreset" "$unpack" -q -j"$threads" -b "$s.m2v")
  tf=$(wall taskset -c "$coreset" ffmpeg -nostdin -v error -threads "$threads" -i "$s.m2v" -f null -)
  printf '%-17s %8.3f %8.3f %8.3f %9s %9s\n' "$s" "$t1" "$tq" "$tf" "$(ratio "$tq" "$t1")" \
    "$(ratio "$tq" "$tf")"
done

echo
echo "Encoder, one core $core: 720x576 interlaced, 60 frames, 6 Mbit/s, N 12, M 3; CPU seconds"
d=$work/enc
mkdir -p "$d"
"$build/tools/seqgen" --width 720 --height 576 --interlaced --frames 60 "$d/src%d" >/dev/null
"$build/tools/seqgen" --width 720 --height 576 --interlaced --frames 60 --layout stream \
  "$d/src.yuv" >/dev/null
par_set "$src/examples/mpeg2-mpml.par" "$d/in.par" 3=- 6=/dev/null 8=60 19=6000000.0
ffargs=(-f rawvideo -pix_fmt yuv420p -s 720x576 -r 25 -i "$d/src.yuv" -c:v mpeg2video -b:v 6M
  -maxrate 6M -bufsize 1835008 -g 12 -bf 2 -flags +ilme+ildct -top 1)
ff=(ffmpeg -nostdin -v error -y -threads 1 "${ffargs[@]}")
cd "$d"
read -r tr mr < <(cpu "$pack" in.par ref.m2v)
read -r tqm mqm < <(cpu "$pack" --mode quality in.par quality.m2v)
read -r tfd _ < <(cpu "${ff[@]}" def.m2v)
read -r tfh _ < <(cpu "${ff[@]}" -mbd rd -trellis 1 -cmp 2 -subcmp 2 hq.m2v)
printf '%-22s %8s %10s %10s %8s\n' encoder 'CPU s' '/ ffmpeg' '/ ffmpeg hq' 'peak MB'
for row in "quellpack reference $tr $mr" "quellpack quality $tqm $mqm" "ffmpeg default $tfd 0" \
  "ffmpeg high-quality $tfh 0"; do
  read -r a b t m <<<"$row"
  printf '%-22s %8.3f %10s %10s %8s\n' "$a $b" "$t" "$(ratio "$t" "$tfd")" "$(ratio "$t" "$tfh")" \
    "$([ "$m" -gt 0 ] && awk -v k="$m" 'BEGIN { printf "%.1f", k / 1024 }' || echo -)"
done

echo
echo "Encoder, $threads threads on cores $coreset: the same source; wall seconds (best of $runs)"
wall_on() { wall taskset -c "$coreset" "$@"; }
tr1=$(wall_on "$pack" --threads 1 in.par ref.m2v)
trn=$(wall_on "$pack" --threads "$threads" in.par ref.m2v)
tq1=$(wall_on "$pack" --threads 1 --mode quality in.par quality.m2v)
tqn=$(wall_on "$pack" --threads "$threads" --mode quality in.par quality.m2v)
ffn=(ffmpeg -nostdin -v error -y -threads "$threads" "${ffargs[@]}")
tfn=$(wall_on "${ffn[@]}" def.m2v)
printf '%-22s %10s %10s %12s %12s\n' encoder '1 thread' "$threads threads" "$threads / 1" '/ ffmpeg'
printf '%-22s %10.3f %10.3f %12s %12s\n' "quellpack reference" "$tr1" "$trn" "$(ratio "$trn" "$tr1")" \
  "$(ratio "$trn" "$tfn")"
printf '%-22s %10.3f %10.3f %12s %12s\n' "quellpack quality" "$tq1" "$tqn" "$(ratio "$tqn" "$tq1")" \
  "$(ratio "$tqn" "$tfn")"
printf '%-22s %10s %10.3f %12s %12s\n' "ffmpeg -threads $threads" - "$tfn" - -
