#!/usr/bin/env bash
# Runs every command of the README's "Common jobs" section as written, with
# the programs installed into a fresh prefix and on PATH, on a short video
# file made by ffmpeg; then checks what they made: the streams decode in
# ffmpeg and mpeg2dec with the right frame count and format, and quellunpack's
# YUV4MPEG2 output piped into ffmpeg matches ffmpeg's own decoding of the
# stream.
. "$(dirname "$0")/lib.sh"
need ffmpeg ffprobe ffplay mpeg2dec

P=$T/prefix
cmake --install "$QUELL_BIN_DIR" --prefix "$P" >"$T/install.log" 2>&1 || {
  fail "cmake --install: $(tail -c 300 "$T/install.log")"
  finish
  exit 1
}
# There is no display here: ffplay draws into SDL's dummy video driver. Its
# exit status does not tell a failure, so anything it prints fails the test.
mkdir -p "$T/shim"
printf '#!/bin/sh\nSDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy SDL_RENDER_DRIVER=software exec %s -loglevel error "$@"\n' \
  "$(command -v ffplay)" >"$T/shim/ffplay"
chmod +x "$T/shim/ffplay"
export PATH=$T/shim:$P/bin:$PATH

jobs=$T/jobs
mkdir -p "$jobs"
# 2 s of 1280x720 at 30 frames/s: the commands scale it and change its rate.
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -t 2 -c:v libx264 -pix_fmt yuv420p "$jobs/input.mp4"
frames=50

mapfile -t cmds < <(sed -n '/^### Common jobs/,/^### /{/^    [a-z]/s/^    //p}' "$QUELL_SOURCE_DIR/README.md")
[ "${#cmds[@]}" -ge 10 ] || fail "only ${#cmds[@]} commands found in the README's Common jobs"
for cmd in "${cmds[@]}"; do
  if (cd "$jobs" && bash -eo pipefail -c "$cmd" </dev/null >"$T/cmd.out" 2>"$T/cmd.err"); then
    if [[ $cmd == *ffplay* && -s $T/cmd.err ]]; then
      fail "README: $cmd: $(tail -c 400 "$T/cmd.err")"
    else
      pass "README: $cmd"
    fi
  else
    fail "README: $cmd: $(tail -c 400 "$T/cmd.err")"
  fi
done

# probe_is FILE EXPECTED: ffprobe's codec, size and frame count of FILE.
probe_is() {
  local got
  got=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$jobs/$1" 2>&1) || true
  got=${got%,}
  if [ "$got" = "$2" ]; then pass "$1: $got"; else fail "$1: '$got', expected '$2'"; fi
}
probe_is dvd.m2v "mpeg2video,720,576,$frames"
probe_is vcd.m1v "mpeg1video,352,288,$frames"
probe_is hd.m2v "mpeg2video,1920,1080,$frames"
probe_is dvd.mkv "ffv1,720,576,$frames"
probe_is dvd.vob "mpeg2video,720,576,$frames"
# The program stream carries the very stream the file got.
quellunpack_y4m() { "$QUELLUNPACK" -q -b "$jobs/$1" -o6 "$T/$1.y4m"; }
if quellunpack_y4m dvd.m2v && quellunpack_y4m dvd.vob && cmp -s "$T/dvd.m2v.y4m" "$T/dvd.vob.y4m"; then
  pass "dvd.vob decodes to the pictures of dvd.m2v"
else
  fail "dvd.vob does not decode to the pictures of dvd.m2v"
fi

for s in dvd.m2v vcd.m1v hd.m2v; do
  mkdir -p "$T/m2d-$s"
  if (cd "$T/m2d-$s" && mpeg2dec -o pgm "$jobs/$s" >/dev/null 2>&1); then
    n=$(find "$T/m2d-$s" -name '*.pgm' | wc -l)
    if [ "$n" -eq "$frames" ]; then pass "mpeg2dec $s: $n frames"; else fail "mpeg2dec $s: $n frames"; fi
  else
    fail "mpeg2dec cannot decode $s"
  fi
done

# quellunpack -o6 - | ffmpeg must equal ffmpeg's own decoding of the stream.
ffmpeg -nostdin -v error -i "$jobs/dvd.mkv" -f rawvideo -pix_fmt yuv420p "$T/ours.yuv"
ffmpeg -nostdin -v error -i "$jobs/dvd.m2v" -f rawvideo -pix_fmt yuv420p "$T/ffmpeg.yuv"
psnr_check 720 576 420 "$frames" "$T/ours.yuv" "$T/ffmpeg.yuv" 45 "dvd.m2v through quellunpack | ffmpeg against ffmpeg's decoding"

# The picture files the README names, every one of them.
n=$(find "$jobs" -maxdepth 1 -name 'frame*.ppm' | wc -l)
[ "$n" -eq "$frames" ] && pass "$n PPM frames" || fail "$n PPM frames, expected $frames"
n=$(find "$jobs" -maxdepth 1 -name 'field*[ab].Y' | wc -l)
[ "$n" -eq $((2 * frames)) ] && pass "$n field pictures" || fail "$n field pictures, expected $((2 * frames))"
finish
