#!/bin/bash
# The sequence loop end to end: coding order, picture types, temporal
# references, GOP headers and time codes as read back from the stream; the
# per-picture report and progress text; frame and field pictures; and the
# streams decoded by ffmpeg, mpeg2dec and quellunpack against our own
# reconstruction.
. "$(dirname "$0")/lib.sh"
MPVFIELDS=$QUELL_BIN_DIR/tools/mpvfields
need ffmpeg mpeg2dec

CHROMA=420  # chroma format of the source and of the comparisons

# encode NAME FRAMES LINE=VALUE ... : 176x144 4:2:0 source and stream in $T/NAME,
# at a bit rate low enough that prediction errors would show.
encode() {
  local name=$1 n=$2 dir=$T/$1
  shift 2
  mkdir -p "$dir"
  par_set "$EXAMPLES/header-only.par" "$dir/in.par" 8="$n" 15=176 16=144 31=176 32=144 6=stat.out 19=400000 20=10 "$@"
  (cd "$dir" && "$SEQGEN" --width 176 --height 144 --chroma "$CHROMA" --content edges --interlaced --frames "$n" src%d >/dev/null) || {
    fail "$name: seqgen failed"
    return 1
  }
  if ! (cd "$dir" && "$QUELLPACK" in.par out.m2v >enc.out 2>enc.err); then
    fail "$name: quellpack failed: $(tail -c 300 "$dir/enc.err")"
    return 1
  fi
}

# One line per picture in stream order: "<type letter><temporal_reference>/<structure>",
# and one per GOP header: "GOP<closed> <hh:mm:ss:pp>".
pictures() {
  "$MPVFIELDS" "$T/$1/out.m2v" | awk -F= '
    function flush() { if (type != "") printf "%s%d/%d\n", substr("?IPB", type + 1, 1), tr, st; type = "" }
    /^picture_header/ { flush(); st = 3 }
    /^group_of_pictures_header/ { flush(); gop = 1 }
    / temporal_reference=/ { tr = $2 }
    / picture_coding_type=/ { type = $2 }
    / picture_structure=/ { st = $2 }
    / time_code_hours=/ { h = $2 } / time_code_minutes=/ { m = $2 } / time_code_seconds=/ { s = $2 }
    / time_code_pictures=/ { p = $2 }
    / closed_gop=/ { printf "GOP%d %02d:%02d:%02d:%02d\n", $2, h, m, s, p }
    /^nonzero_fill|^truncated|^trailing/ { print }
    END { flush() }' | tr '\n' ' ' | sed 's/ $//'
}

# The progress texts of the encoder's stderr, without the other messages.
progress_text() {
  grep -o 'Encoding frame [0-9]* \|first field  ([a-z]*) \|second field ([a-z]*) ' "$T/$1/enc.err" | tr -d '\n'
}

# The group sizes told to rate control, as "Np/Nb" per GOP (field
# pictures count fields: the I frame's second field is a P field).
expect_gop_sizes() {  # NAME EXPECTED
  local got
  got=$(grep '^ number of [PB] pictures in GOP: N[pb]=' "$T/$1/stat.out" | cut -d= -f2 | paste -d/ - - | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" = "$2" ]; then pass "$1: GOP sizes $got"; else fail "$1: GOP sizes '$got', want '$2'"; fi
}

expect_pictures() {  # NAME EXPECTED
  local got
  got=$(pictures "$1")
  if [ "$got" = "$2" ]; then pass "$1: coding order"; else fail "$1: coding order
   got: $got
  want: $2"; fi
}

# decoders NAME FRAMES : ffmpeg and mpeg2dec decode FRAMES frames close to our
# reconstruction; quellunpack reproduces it exactly.
decoders() {
  local name=$1 n=$2 dir=$T/$1 out
  if ffmpeg -nostdin -v error -i "$dir/out.m2v" -fps_mode passthrough -f rawvideo -pix_fmt "yuv${CHROMA}p" "$dir/ff.yuv" 2>"$dir/ff.err" &&
    [ ! -s "$dir/ff.err" ]; then
    if out=$("$YUVCMP" --quiet --chroma "$CHROMA" --width 176 --height 144 --frames "$n" --min-psnr 35 "$dir/rec%d" "$dir/ff.yuv" 2>&1); then
      pass "$name: ffmpeg $out"
    else
      fail "$name: ffmpeg: $out"
    fi
  else
    fail "$name: ffmpeg: $(head -c 300 "$dir/ff.err")"
  fi
  mkdir -p "$dir/m2d"
  if (cd "$dir/m2d" && mpeg2dec -o pgm ../out.m2v >/dev/null 2>../m2d.err); then
    local files=() i count
    count=$(ls "$dir/m2d" | wc -l)
    for ((i = 0; i < count; i++)); do files+=("$dir/m2d/$i.pgm"); done
    if [ "$count" -ne "$n" ]; then
      fail "$name: mpeg2dec gave $count frames, expected $n"
    elif "$PGM2YUV" --width 176 --height 144 --chroma "$CHROMA" "$dir/m2d.yuv" "${files[@]}" 2>"$dir/p2y.err" &&
      out=$("$YUVCMP" --quiet --chroma "$CHROMA" --width 176 --height 144 --frames "$n" --min-psnr 35 "$dir/rec%d" "$dir/m2d.yuv" 2>&1); then
      pass "$name: mpeg2dec $out"
    else
      fail "$name: mpeg2dec: $(cat "$dir/p2y.err") ${out:-}"
    fi
  else
    fail "$name: mpeg2dec failed: $(head -c 300 "$dir/m2d.err")"
  fi
  if (cd "$dir" && "$QUELLUNPACK" -q -f -b out.m2v -o0 dec%d >/dev/null 2>dec.err) &&
    out=$("$YUVCMP" --quiet --exact --chroma "$CHROMA" --width 176 --height 144 --frames "$n" "$dir/rec%d" "$dir/dec%d" 2>&1); then
    pass "$name: quellunpack matches the reconstruction exactly"
  else
    fail "$name: quellunpack: $(head -c 300 "$dir/dec.err") ${out:-}"
  fi
}

# ---- MPEG-2 frame pictures, N 12, M 3, 14 frames: the second GOP begins at
# display 10 (open, time code 10 pictures) with I12, and the last P is P13.
if encode frames 14; then
  expect_pictures frames "GOP1 00:00:00:00 I0/3 P3/3 B1/3 B2/3 P6/3 B4/3 B5/3 P9/3 B7/3 B8/3 GOP0 00:00:00:10 I2/3 B0/3 B1/3 P3/3"
  decoders frames 14
  expect_gop_sizes frames "3/6 1/2"
  # Report lines of the first I, P and B picture (motion lines of the example:
  # P 2 2 11 11; B1 forward 1 1 3 3, backward 1 1 7 7).
  want_i=$'\nFrame 0 (#0 in display order):\n picture_type=I\n temporal_reference=0\n frame_pred_frame_dct=0\n q_scale_type=1\n intra_vlc_format=1\n alternate_scan=0\n'
  want_p=$'\nFrame 1 (#3 in display order):\n picture_type=P\n temporal_reference=3\n frame_pred_frame_dct=0\n q_scale_type=1\n intra_vlc_format=0\n alternate_scan=0\n forward search window: -11...11 / -11...11\n forward vector range: -16...15.5 / -16...15.5\n'
  want_b=$'\nFrame 2 (#1 in display order):\n picture_type=B\n temporal_reference=1\n frame_pred_frame_dct=0\n q_scale_type=1\n intra_vlc_format=0\n alternate_scan=0\n forward search window: -3...3 / -3...3\n forward vector range: -8...7.5 / -8...7.5\n backward search window: -7...7 / -7...7\n backward vector range: -8...7.5 / -8...7.5\n'
  stat=$(cat "$T/frames/stat.out"; echo .)
  for w in "$want_i" "$want_p" "$want_b"; do
    case $stat in *"$w"*) pass "frames: report of the first $(echo "$w" | sed -n 3p | cut -d= -f2) picture" ;;
    *) fail "frames: report lacks:$w" ;; esac
  done
  want=""
  for ((i = 0; i < 14; i++)); do want+="Encoding frame $i "; done
  [ "$(progress_text frames)" = "$want" ] && pass "frames: progress text" ||
    fail "frames: progress text: $(progress_text frames | head -c 200)"
fi

# ---- Field pictures, top field first, N 6, M 3, 7 frames: every I frame
# is an I field followed by a P field; I6 starts the second GOP at display 4.
if encode fields 7 11=6 14=1 34=1; then
  expect_pictures fields "GOP1 00:00:00:00 I0/1 P0/2 P3/1 P3/2 B1/1 B1/2 B2/1 B2/2 GOP0 00:00:00:04 I2/1 P2/2 B0/1 B0/2 B1/1 B1/2"
  decoders fields 7
  # The I frame's second field is a P field with the P f_codes (2) but the I
  # picture's intra_vlc_format (1); the P frame's fields use 0.
  got=$("$MPVFIELDS" "$T/fields/out.m2v" | awk -F= '/ picture_coding_type=/ { t = $2 }
    / f_code_0_0=/ { f = $2 } / intra_vlc_format=/ { if (n++ < 6) printf "%s%s:%s:%s", (n > 1 ? " " : ""), t, f, $2 }')
  [ "$got" = "1:15:1 2:2:1 2:2:0 2:2:0 3:1:0 3:1:0" ] && pass "fields: second field of an I frame" ||
    fail "fields: type:f_code:intra_vlc_format are '$got'"
  expect_gop_sizes fields "3/4 1/4"
  err=$(progress_text fields | head -c 80)
  case $err in "Encoding frame 0 first field  (top) second field (bot) Encoding frame 1 "*) pass "fields: progress text" ;;
  *) fail "fields: progress text: $err" ;; esac
  grep -c '^Frame ' "$T/fields/stat.out" | grep -qx 7 && pass "fields: one report per frame" ||
    fail "fields: $(grep -c '^Frame ' "$T/fields/stat.out") reports"
fi

# ---- Bottom field first: the bottom field is coded first.
if encode botfirst 3 11=6 14=1 34=0; then
  expect_pictures botfirst "GOP1 00:00:00:00 I0/2 P0/1 P2/2 P2/1 B1/2 B1/1"
  decoders botfirst 3
  err=$(progress_text botfirst | head -c 60)
  case $err in "Encoding frame 0 first field  (bot) second field (top) "*) pass "botfirst: progress text" ;;
  *) fail "botfirst: progress text: $err" ;; esac
fi

# ---- MPEG-1, M 1 (no B pictures), N 4, 6 frames, time code 01:02:03:04.
if encode mpeg1 6 1="MPEG-1 M 1" 10=01:02:03:04 11=4 12=1 13=1 19=1150000 20=20 25=1 41=1; then
  expect_pictures mpeg1 "GOP1 01:02:03:04 I0/3 P1/3 P2/3 P3/3 GOP0 01:02:03:08 I0/3 P1/3"
  decoders mpeg1 6
  expect_gop_sizes mpeg1 "3/0 1/0"
fi

# ---- MPEG-1 with different horizontal and vertical f_codes: the picture
# header has room for one f_code per direction, so both components must be
# coded with it (the larger one). Coding order P3 B1 B2 P6 B4 B5.
if encode mpeg1-fcodes 7 13=1 19=400000 25=1 41=1 51="2 1 11 3" 52="1 2 3 7" 53="3 1 7 3" 54="1 1 7 7" 55="1 1 3 3"; then
  got=$("$MPVFIELDS" "$T/mpeg1-fcodes/out.m2v" | grep -E '^ (forward|backward)_f_code=' | cut -d= -f2 | tr '\n' ' ')
  [ "$got" = "2 2 3 1 1 2 2 3 1 1 " ] && pass "mpeg1-fcodes: f_codes $got" || fail "mpeg1-fcodes: f_codes $got"
  decoders mpeg1-fcodes 7
fi

# ---- N 12, M 3, 12 frames: the last reference is I11 (temporal_reference 1)
# opening the second GOP at display 10, followed by B10.
if encode short 12; then
  expect_pictures short "GOP1 00:00:00:00 I0/3 P3/3 B1/3 B2/3 P6/3 B4/3 B5/3 P9/3 B7/3 B8/3 GOP0 00:00:00:10 I1/3 B0/3"
  decoders short 12
  expect_gop_sizes short "3/6 0/1"
fi

# ---- A single frame: one closed GOP with one I picture.
if encode one 1; then
  expect_pictures one "GOP1 00:00:00:00 I0/3"
  decoders one 1
  expect_gop_sizes one "0/0"
fi

# ---- 4:2:2 High profile, interlaced, with every block-writer variant in
# real pictures: alternate scan and intra_vlc_format 1 for all picture
# types, 10-bit DC precision, loaded matrices, non-linear quantiser scale.
awk 'BEGIN { for (i = 0; i < 64; i++) printf "%d%s", 8 + i, (i % 8 == 7 ? "\n" : " ") }' >"$T/intra.mat"
awk 'BEGIN { for (i = 0; i < 64; i++) printf "%d\n", 12 + (i % 9) }' >"$T/inter.mat"
CHROMA=422
if encode hp422 8 4="$T/intra.mat" 5="$T/inter.mat" 19=1500000 23=1 24=8 26=2 33=2 37="1 1 1" 38="1 1 1" 39="1 1 1"; then
  expect_pictures hp422 "GOP1 00:00:00:00 I0/3 P3/3 B1/3 B2/3 P6/3 B4/3 B5/3 P7/3"
  decoders hp422 8
  got=$("$MPVFIELDS" "$T/hp422/out.m2v" | grep -E '^ (chroma_format|load_intra_quantiser_matrix|load_non_intra_quantiser_matrix|intra_dc_precision|alternate_scan|intra_vlc_format)=' | sort | uniq -c | awk '{ printf "%s%s*%s", (NR > 1 ? " " : ""), $2, $1 }')
  [ "$got" = "alternate_scan=1*8 chroma_format=2*1 intra_dc_precision=2*8 intra_vlc_format=1*8 load_intra_quantiser_matrix=1*1 load_non_intra_quantiser_matrix=1*1" ] &&
    pass "hp422: coding tools in the headers" || fail "hp422: headers carry $got"
fi
CHROMA=420

finish
