#!/usr/bin/env bash
# Quality benchmark: quellpack (reference mode and --mode quality) against
# ffmpeg's mpeg2video (its defaults, and a high-quality setting with
# -mbd rd -trellis 1 -cmp 2 -subcmp 2) on sources made by ffmpeg's lavfi,
# four bit rates each. Prints, per encode, the bit rate actually spent, PSNR-Y
# and SSIM-Y of ffmpeg's decoding against the source, and the encoder's CPU
# time; then the BD-rate (bench/bdrate.py) of every encoder against ffmpeg HQ
# on PSNR-Y and on SSIM-Y, per source and averaged, its BD-PSNR-Y (defined
# also where the quality ranges are apart), and each encoder's CPU time
# against ffmpeg's default. A benchmark, not a test: it reports whatever
# it measures, and an encode that fails shows up as "-".
#
#   bench/bench_quality.sh [--quick] [BUILD_DIR]
#
# Sources (deterministic; interlaced ones are made at 50 frames/s and woven
# into top-field-first frames by ffmpeg's interlace filter):
#   graphics-576p    testsrc2                                 720x576  25p
#   mandelbrot-576p  mandelbrot zoom                          720x576  25p
#   noise-576i       testsrc2 plus temporal noise             720x576  25i
#   scroll-576i      a still mandelbrot detail scrolled        720x576  25i
#   graphics-1080i   testsrc2                                 1920x1080 25i
#   mandelbrot-1080i mandelbrot zoom                          1920x1080 25i
# Rates: 2, 4, 6, 9 Mbit/s at 720x576 and 8, 12, 18, 25 Mbit/s at 1920x1080;
# the testsrc2 sources, which ffmpeg codes at its finest quantiser from about
# 5 (16) Mbit/s on, 1, 2, 3, 4.5 and 4, 6, 9, 13 Mbit/s.
# Frames: 75 at 720x576, 50 at 1920x1080 (3 and 2 s: 6 and 4 groups of
# pictures, so that ffmpeg's head start from its initially full buffer does
# not dominate its bit rate); --quick: graphics-576p, noise-576i and
# graphics-1080i with 36 and 24 frames.
# QUELL_BENCH_FRAMES_SD / QUELL_BENCH_FRAMES_HD override the frame counts.
#
# Settings shared by all encoders: N 12, M 3 (ffmpeg -g 12 -bf 2).
# Progressive 720x576 sources take examples/mpeg2-progressive.par (at 25 Hz,
# N 12), interlaced ones examples/mpeg2-mpml.par (frame pictures, field/frame
# prediction and DCT; ffmpeg -flags +ilme+ildct -top 1). The 1920x1080 file
# is mpeg2-mpml.par at that size, level 4 (High), vbv_buffer_size 597. The
# VBV buffer is the parameter file's vbv_buffer_size x 16384 bits for all:
# ffmpeg -maxrate R -bufsize 1835008 (112 units) at 720x576 and 9781248 (597
# units) at 1920x1080. quellpack codes at constant rate with stuffing;
# ffmpeg's rate control may spend less, or more over a short sequence (its
# buffer starts full), which is why the bit rate is measured: file size x 8 /
# duration.
# ffmpeg keeps its default scene-change detection (no scene cuts here).
#
# Measures: PSNR-Y is ffmpeg's psnr filter summary (from the mean squared
# error over all frames), SSIM-Y its ssim filter's mean; both on frames, the
# decoding by ffmpeg. CPU seconds are user + system time of the encoder
# alone, on one thread (ffmpeg -threads 1), pinned with taskset to one core
# (QUELL_BENCH_CORE, default 5); decoding and measuring run on that core too.
# Every stream goes through quellprobe --vbv; the end names any stream whose
# buffer the verifier finds violated (its numbers still count).
# QUELL_BENCH_RESULTS=FILE keeps the raw results (tab-separated).
set -euo pipefail
quick=0
if [ "${1:-}" = --quick ]; then
  quick=1
  shift
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
core=${QUELL_BENCH_CORE:-5}
pack=$build/encoder/quellpack
probe=$build/probe/quellprobe
for c in ffmpeg taskset python3; do
  command -v "$c" >/dev/null || { echo "bench_quality: $c is not installed" >&2; exit 1; }
done
[ -x "$pack" ] || { echo "bench_quality: no $pack (build first)" >&2; exit 1; }

if ((quick)); then
  frames_sd=${QUELL_BENCH_FRAMES_SD:-36}
  frames_hd=${QUELL_BENCH_FRAMES_HD:-24}
else
  frames_sd=${QUELL_BENCH_FRAMES_SD:-75}
  frames_hd=${QUELL_BENCH_FRAMES_HD:-50}
fi
# Rates in Mbit/s. testsrc2 is easy: ffmpeg reaches its finest quantiser
# below the usual rates (and then spends no more), which would leave its curve
# with repeated points, so the graphics sources take lower rates.
sd="2 4 6 9"
hd="8 12 18 25"
sd_easy="1 2 3 4.5"
hd_easy="4 6 9 13"

# name | format (576p, 576i, 1080i) | rates (Mbit/s) | lavfi graph (at 25
# frames/s for 576p, 50 for the others)
seahorse="start_x=-0.7436447860:start_y=0.1318252536:start_scale=0.02:end_scale=0.02"
sources=(
  "graphics-576p|576p|$sd_easy|testsrc2=size=720x576:rate=25"
  "mandelbrot-576p|576p|$sd|mandelbrot=size=720x576:rate=25"
  "noise-576i|576i|$sd|testsrc2=size=720x576:rate=50,noise=alls=12:allf=t"
  "scroll-576i|576i|$sd|mandelbrot=size=720x576:rate=50:$seahorse,trim=end_frame=1,loop=loop=-1:size=1,scroll=h=0.0025:v=0.0015"
  "graphics-1080i|1080i|$hd_easy|testsrc2=size=1920x1080:rate=50"
  "mandelbrot-1080i|1080i|$hd|mandelbrot=size=1920x1080:rate=50"
)
if ((quick)); then
  sources=("${sources[0]}" "${sources[2]}" "${sources[4]}")
fi
encoders=(quell-ref quell-quality ffmpeg ffmpeg-hq)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results=$work/results.tsv
vbv_bad=$work/vbv-violations
: >"$results"
: >"$vbv_bad"
streams=0

# par_set IN OUT LINE=VALUE ... : parameter files by line number.
. "$src/scripts/parfile.sh"

# cpu_run LOG CMD... : runs CMD pinned to the core, its output in LOG; prints
# its user + system seconds. Fails when CMD fails.
cpu_run() {
  local log=$1 TIMEFORMAT='%U %S'
  shift
  { time taskset -c "$core" "$@" >"$log" 2>&1; } 2>"$log.time" || return 1
  awk '{ printf "%.3f\n", $1 + $2 }' "$log.time"
}

# measure STREAM W H FRAMES SOURCE : "PSNR-Y SSIM-Y" of ffmpeg's decoding of
# STREAM against the raw SOURCE; fails when the decoding has another size.
measure() {
  local s=$1 w=$2 h=$3 n=$4 ref=$5 log psnr ssim
  taskset -c "$core" ffmpeg -nostdin -v error -threads 1 -i "$s" -fps_mode passthrough \
    -f rawvideo -pix_fmt yuv420p -y "$s.yuv" 2>"$s.declog" || return 1
  [ "$(stat -c %s "$s.yuv")" -eq $((w * h * 3 / 2 * n)) ] || return 1
  log=$(taskset -c "$core" ffmpeg -nostdin -v info -threads 1 -filter_threads 1 \
    -f rawvideo -pix_fmt yuv420p -s "${w}x$h" -r 25 -i "$s.yuv" \
    -f rawvideo -pix_fmt yuv420p -s "${w}x$h" -r 25 -i "$ref" \
    -lavfi "[0:v]split[a][b];[1:v]split[c][d];[a][c]psnr;[b][d]ssim" -f null - 2>&1) || return 1
  rm -f "$s.yuv"
  psnr=$(grep -o 'PSNR y:[0-9.]*' <<<"$log" | cut -d: -f2)
  ssim=$(grep -o 'SSIM Y:[0-9.]*' <<<"$log" | cut -d: -f2)
  [ -n "$psnr" ] && [ -n "$ssim" ] || return 1
  echo "$psnr $ssim"
}

t_start=$(date +%s)
for row in "${sources[@]}"; do
  IFS='|' read -r name fmt rate_list graph <<<"$row"
  read -ra rates <<<"$rate_list"
  case $fmt in
    576p) w=720 h=576 n=$frames_sd vbv=112 il=() ;;
    576i) w=720 h=576 n=$frames_sd vbv=112 il=(-flags +ilme+ildct -top 1) ;;
    1080i) w=1920 h=1080 n=$frames_hd vbv=597 il=(-flags +ilme+ildct -top 1) ;;
  esac
  [ "$fmt" = 576p ] || graph+=",interlace=scan=tff"
  d=$work/$name
  mkdir -p "$d"
  echo "bench_quality: $name, $n frames ${w}x$h" >&2
  ffmpeg -nostdin -v error -f lavfi -i "$graph" -frames:v "$n" -pix_fmt yuv420p -f rawvideo "$d/src.yuv"
  # one planar file per frame for quellpack (input type 1): f0000.yuv, ...
  (cd "$d" && split -b $((w * h * 3 / 2)) -d -a 4 --additional-suffix=.yuv src.yuv f)

  # the parameter file at each rate; line 6 (statistics) goes nowhere
  common=("2=f%04d" "3=-" "6=/dev/null" "7=1" "8=$n" "9=0")
  case $fmt in
    576p) base=$src/examples/mpeg2-progressive.par
      common+=("11=12" "16=576" "32=576" "18=3" "27=1" "28=5" "29=5" "30=5") ;;
    576i) base=$src/examples/mpeg2-mpml.par ;;
    1080i) base=$src/examples/mpeg2-mpml.par
      common+=("15=1920" "16=1080" "31=1920" "32=1080" "20=597" "24=4") ;;
  esac

  for r in "${rates[@]}"; do
    bits=$(awk -v r="$r" 'BEGIN { printf "%d", r * 1000000 }')
    par_set "$base" "$d/r$r.par" "${common[@]}" "19=$bits.0"
    for e in "${encoders[@]}"; do
      out=$d/$e-$r.m2v
      ff=(ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt yuv420p -s "${w}x$h" -r 25 -i src.yuv
        -threads 1 -c:v mpeg2video -b:v "$bits" -maxrate "$bits" -bufsize $((vbv * 16384))
        -g 12 -bf 2 "${il[@]}")
      case $e in
        quell-ref) cmd=("$pack" "r$r.par" "$out") ;;
        quell-quality) cmd=("$pack" --mode quality "r$r.par" "$out") ;;
        ffmpeg) cmd=("${ff[@]}" -f mpeg2video "$out") ;;
        ffmpeg-hq) cmd=("${ff[@]}" -mbd rd -trellis 1 -cmp 2 -subcmp 2 -f mpeg2video "$out") ;;
      esac
      kbps=- psnr=- ssim=- cpu=-
      if cpu=$(cd "$d" && cpu_run "$out.log" "${cmd[@]}"); then
        kbps=$(awk -v s="$(stat -c %s "$out")" -v n="$n" 'BEGIN { printf "%.1f", s * 8 / (n / 25) / 1000 }')
        # every stream, ffmpeg's too, must keep the buffer it declares
        streams=$((streams + 1))
        if [ -x "$probe" ] && ! v=$("$probe" --vbv "$out" 2>&1); then
          echo "  $name $e $r Mbit/s: $(grep -m1 '^violation' <<<"$v"); $(tail -1 <<<"$v")" >>"$vbv_bad"
        fi
        if m=$(measure "$out" "$w" "$h" "$n" "$d/src.yuv"); then
          read -r psnr ssim <<<"$m"
        else
          echo "bench_quality: $name $e $r Mbit/s: ffmpeg could not decode or measure the stream" >&2
        fi
      else
        cpu=-
        echo "bench_quality: $name $e $r Mbit/s failed: $(tail -c 300 "$out.log")" >&2
      fi
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$e" "$r" "$kbps" "$psnr" "$ssim" "$cpu" >>"$results"
    done
  done
  rm -rf "$d"
done

echo "quellpack: $pack ($(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo unknown)); ffmpeg: $(ffmpeg -version | head -1 | cut -d' ' -f3)"
echo "$frames_sd frames at 720x576, $frames_hd at 1920x1080; pinned to core $core; $(($(date +%s) - t_start)) s"
echo
[ -z "${QUELL_BENCH_RESULTS:-}" ] || cp "$results" "$QUELL_BENCH_RESULTS"
python3 "$src/bench/bdrate.py" report "$results" --anchor ffmpeg-hq --cpu-base ffmpeg
echo
if [ ! -x "$probe" ]; then
  echo "VBV: not verified (no $probe)"
elif [ -s "$vbv_bad" ]; then
  echo "VBV: quellprobe --vbv finds violations in $(wc -l <"$vbv_bad") of $streams streams:"
  cat "$vbv_bad"
else
  echo "VBV: quellprobe --vbv finds no violation in any of the $streams streams"
fi
