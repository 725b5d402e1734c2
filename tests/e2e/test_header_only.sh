#!/bin/bash
# Header-only streams (no pictures): every byte the sequence start and end
# produce, checked against values worked out by hand from the parameter
# files, field by field with the independent header lister mpvfields, and
# against ffprobe's reading of size and frame rate.
. "$(dirname "$0")/lib.sh"
MPVFIELDS=$QUELL_BIN_DIR/tools/mpvfields

hexdump_of() { od -An -v -tx1 "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }
norm() { echo "$*" | tr 'A-F' 'a-f' | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }

# encode NAME PARFILE: runs quellpack in $T/NAME; the stream is $T/NAME/out.m2v.
encode() {
  local dir=$T/$1
  mkdir -p "$dir"
  cp "$2" "$dir/in.par"
  if ! (cd "$dir" && "$QUELLPACK" in.par out.m2v >enc.out 2>enc.err); then
    fail "$1: quellpack failed: $(cat "$dir/enc.err")"
    return 1
  fi
}

expect_bytes() {  # NAME EXPECTED-HEX
  local got want
  got=$(hexdump_of "$T/$1/out.m2v")
  want=$(norm "$2")
  if [ "$got" = "$want" ]; then pass "$1: bytes"; else fail "$1: bytes
   got: $got
  want: $want"; fi
}

expect_fields() {  # NAME EXPECTED-LISTING
  local got
  got=$("$MPVFIELDS" "$T/$1/out.m2v")
  if [ "$got" = "$2" ]; then pass "$1: fields"; else
    fail "$1: fields differ:
$(diff <(echo "$2") <(echo "$got") || true)"
  fi
}

expect_probe() {  # NAME WIDTH HEIGHT RATE CODEC
  local got
  got=$(ffprobe -v error -f mpegvideo -show_entries stream=codec_name,width,height,r_frame_rate \
    -of csv=p=0 "$T/$1/out.m2v" 2>&1 | head -1 | sed 's/,*$//')
  if [ "$got" = "$5,$2,$3,$4" ]; then pass "$1: ffprobe $got"; else fail "$1: ffprobe says '$got', want '$5,$2,$3,$4'"; fi
}

command -v ffprobe >/dev/null || { echo "FAIL: ffprobe (ffmpeg package) is not installed" >&2; exit 1; }

# ---- 1. The example: MPEG-2 MP@ML 720x576 interlaced 4:2:0, 25 Hz, 5 Mbit/s.
# Worked out by hand:
#   sequence header: 720 = 2D0, 576 = 240 -> 2D 02 40; aspect 2, code 3 -> 23;
#     bit_rate_value 5000000/400 = 12500 (18 bits), marker, vbv 112 (10 bits),
#     constrained 0, no matrices -> 0C 35 23 80.
#   sequence extension: id 1, profile/level 0x48, interlaced, 4:2:0, no size,
#     bit-rate or vbv extension, marker, low_delay 0 -> 14 82 00 01 00 00.
#   display extension: id 2, video_format 1, colour description 1 -> 23;
#     primaries/transfer/matrix 5 -> 05 05 05; 720, marker, 576 (14 bits each)
#     and three fill bits -> 0B 42 12 00.
#   user data: the first line of the file with its line feed; then the end code.
par=$EXAMPLES/header-only.par
if encode mpeg2-mpml "$par"; then
  userdata=$(head -n1 "$par" | od -An -v -tx1)
  expect_bytes mpeg2-mpml "00 00 01 B3 2D 02 40 23 0C 35 23 80
    00 00 01 B5 14 82 00 01 00 00
    00 00 01 B5 23 05 05 05 0B 42 12 00
    00 00 01 B2 $userdata
    00 00 01 B7"
  expect_probe mpeg2-mpml 720 576 25/1 mpeg2video
fi

# ---- 2. MPEG-1 SIF 352x288, 25 Hz, 1.15 Mbit/s, constrained parameters.
#   352 = 160, 288 = 120 -> 16 01 20; pel aspect 8, code 3 -> 83;
#   1150000/400 = 2875 (18 bits), marker, vbv 20, constrained 1, no matrices
#     -> 02 CE E0 A4.  No extensions in MPEG-1; user data "MPEG-1 SIF\n".
par_set "$par" "$T/mpeg1.par" 1="MPEG-1 SIF" 13=1 15=352 16=288 17=8 19=1150000 20=20 \
  22=1 25=1 41=1
if encode mpeg1 "$T/mpeg1.par"; then
  expect_bytes mpeg1 "00 00 01 B3 16 01 20 83 02 CE E0 A4
    00 00 01 B2 4D 50 45 47 2D 31 20 53 49 46 0A
    00 00 01 B7"
  expect_probe mpeg1 352 288 25/1 mpeg1video
fi

# ---- 3. MPEG-2 4:2:2 HP@HL progressive 1920x1080 at 30000/1001 Hz,
# 60 Mbit/s, vbv 500, both matrices loaded, an identification line that is
# only its line end (no user data), start time code 10:00:00:00.
awk 'BEGIN { for (i = 0; i < 64; i++) printf "%d%s", i + 1, (i % 8 == 7 ? "\n" : " ") }' >"$T/intra.mat"
for ((i = 0; i < 64; i++)); do printf '%d\n' $((i + 101)); done >"$T/inter.mat"
par_set "$par" "$T/hp.par" 1="" 4="$T/intra.mat" 5="$T/inter.mat" 10=10:00:00:00 15=1920 16=1080 \
  17=3 18=4 19=60000000 20=500 23=1 24=4 25=1 26=2 27=2 28=1 29=1 30=1 31=1920 32=1080 41=1
# 60000000/400 = 150000 fits in 18 bits: extension 0. vbv 500 = 500 and 0.
# Matrices in zigzag order: raster index + 1 (intra) and + 101 (non-intra).
zz="0 1 8 16 9 2 3 10 17 24 32 25 18 11 4 5 12 19 26 33 40 48 41 34 27 20 13 6 7 14 21 28
35 42 49 56 57 50 43 36 29 22 15 23 30 37 44 51 58 59 52 45 38 31 39 46 53 60 61 54 47 55 62 63"
zz_plus() { echo $zz | awk -v k="$1" '{ for (i = 1; i <= NF; i++) printf "%s%d", (i > 1 ? " " : ""), $i + k }'; }
if encode hp422 "$T/hp.par"; then
  expect_fields hp422 "sequence_header
 horizontal_size_value=1920
 vertical_size_value=1080
 aspect_ratio_information=3
 frame_rate_code=4
 bit_rate_value=150000
 vbv_buffer_size_value=500
 constrained_parameters_flag=0
 load_intra_quantiser_matrix=1
 intra_quantiser_matrix=$(zz_plus 1)
 load_non_intra_quantiser_matrix=1
 non_intra_quantiser_matrix=$(zz_plus 101)
sequence_extension
 profile_and_level_indication=20
 progressive_sequence=1
 chroma_format=2
 horizontal_size_extension=0
 vertical_size_extension=0
 bit_rate_extension=0
 vbv_buffer_size_extension=0
 low_delay=0
 frame_rate_extension_n=0
 frame_rate_extension_d=0
sequence_display_extension
 video_format=2
 colour_description=1
 colour_primaries=1
 transfer_characteristics=1
 matrix_coefficients=1
 display_horizontal_size=1920
 display_vertical_size=1080
sequence_end"
  # 12 + 2 * 64 bytes of sequence header, 10 + 12 of extensions, 4 of end code.
  size=$(stat -c %s "$T/hp422/out.m2v")
  [ "$size" -eq $((12 + 128 + 10 + 12 + 4)) ] && pass "hp422: $size bytes" || fail "hp422: $size bytes"
  expect_probe hp422 1920 1080 30000/1001 mpeg2video
fi

# ---- 4. Sizes and rates past the 12/18/10-bit fields of the sequence header:
# 4:2:2 HP@HL is not enough, so a reserved profile (checks skipped):
# 4100x4104, 200 Mbit/s, vbv 1835 -> header 4 / 8, 237856, 811; extension
# 1 / 1, 1, 1.
par_set "$par" "$T/big.par" 15=4100 16=4104 19=200000000 20=1835 23=9 24=4 31=4100 32=4104
if encode big "$T/big.par"; then
  got=$("$MPVFIELDS" "$T/big/out.m2v" | grep -E 'size_value|size_extension|bit_rate|profile_and' | sed 's/^ //' | tr '\n' ' ')
  want="horizontal_size_value=4 vertical_size_value=8 bit_rate_value=237856 vbv_buffer_size_value=811 profile_and_level_indication=148 horizontal_size_extension=1 vertical_size_extension=1 bit_rate_extension=1 vbv_buffer_size_extension=1 "
  [ "$got" = "$want" ] && pass "big: split fields" || fail "big: split fields
   got: $got
  want: $want"
fi

finish
