#!/usr/bin/env bash
# Layout of the statistics report for a small run: the order of its blocks
# and the exact text of the lines whose figures can be worked out by hand.
. "$(dirname "$0")/lib.sh"

# 176x144 progressive, 400 kbit/s at 25 Hz, N 4, M 2, five frames: coding
# order I0 P2 B1 | I4 B3 in two groups (the first holds N - M + 1 = 3 frames).
par_set "$EXAMPLES/mpeg2-progressive.par" "$T/in.par" 8=5 11=4 12=2 15=176 16=144 31=176 32=144 \
  18=3 19=400000.0 20=10
encode_case report "$T/in.par" "--width 176 --height 144" || { fail "quellpack failed"; finish; }
R=$T/report/stat.out

# One letter per block head, in report order.
order=$(awk '
  /^rate control: sequence initialization$/ { printf "S" }
  /^rate control: new group of pictures \(GOP\)$/ { printf "G" }
  /^Frame [0-9]+ \(#[0-9]+ in display order\):$/ { printf " F" }
  /^rate control: start of picture$/ { printf "s" }
  /^vbv_delay=/ { printf "v" }
  /^rate control: end of picture$/ { printf "e" }
  /^Y: variance=/ { printf "Y" } /^U: variance=/ { printf "U" } /^V: variance=/ { printf "V" }
  /^picture statistics:$/ { printf "p" }
  /^macroblock_type map:$/ { printf "m" }
  /^mquant map:$/ { printf "q" }' "$R")
expect="SG FsveYUVpmq FsveYUVpmq FsveYUVpmqG FsveYUVpmq FsveYUVpmq"
if [ "$order" = "$expect" ]; then pass "block order $order"; else fail "block order '$order', expected '$expect'"; fi

# Lines whose figures follow from the parameters:
# r = 2 * 400000 / 25 = 32000; Xi = 160 * 400000 / 115 = 556521.7 -> 556522;
# Xp = 60 * 400000 / 115 -> 208696; Xb = 42 * 400000 / 115 -> 146087;
# d0i = d0p = 10 * 32000 / 31 -> 10323; d0b = 14 * 32000 / 31 -> 14452.
# First group: 3 frames, np = (3 + 2) / 2 - 1 = 1, nb = 1, R = 3 * 16000;
# second group: 2 frames, np = 0, nb = 1, R grows by 2 * 16000.
want_lines=(
  " initial global complexity measures (I,P,B): Xi=556522, Xp=208696, Xb=146087"
  " reaction parameter: r=32000"
  " initial virtual buffer fullness (I,P,B): d0i=10323, d0p=10323, d0b=14452"
  " initial average activity: avg_act=400.0"
  " target number of bits for GOP: R=48000"
  " number of P pictures in GOP: Np=1"
  " number of B pictures in GOP: Nb=1"
  " number of P pictures in GOP: Np=0"
  "Frame 0 (#0 in display order):"
  "Frame 1 (#2 in display order):"
  "Frame 2 (#1 in display order):"
  "Frame 3 (#4 in display order):"
  "Frame 4 (#3 in display order):"
  " picture_type=I"
  " picture_type=P"
  " picture_type=B"
  " forward search window: -11...11 / -11...11"
  " forward vector range: -16...15.5 / -16...15.5"
  " forward search window: -3...3 / -3...3"
  " forward vector range: -8...7.5 / -8...7.5"
  " backward search window: -7...7 / -7...7"
  " backward vector range: -8...7.5 / -8...7.5"
)
for l in "${want_lines[@]}"; do
  if grep -qxF -- "$l" "$R"; then pass "line '$l'"; else fail "missing line '$l'"; fi
done
# The P picture's temporal reference is 2 and the following B picture's 1.
tr=$(grep '^ temporal_reference=' "$R" | cut -d= -f2 | tr '\n' ' ')
[ "$tr" = "0 2 1 1 0 " ] && pass "temporal references $tr" || fail "temporal references '$tr'"

# Every line of the per-picture blocks has its fixed format.
bad=$(awk '
  /^[YUV]: variance=/ && !/^[YUV]: variance= *[-0-9.e+inf]+, MSE= *[0-9.e+-]+ \( *[0-9.e+-]+ dB\), SNR= *[-0-9.e+inf]+ dB$/ { print }
  /^ # of / && !/^ # of [a-z. ]+: +[0-9]+ \([0-9]+\.[0-9]%\)$/ { print }
  /^ actual number of bits: / && !/^ actual number of bits: S=[0-9]+$/ { print }
  /^ average quantization parameter / && !/^ average quantization parameter Q=[0-9]+\.[0-9]$/ { print }
  /^ target number of bits: / && !/^ target number of bits: T=[0-9]+$/ { print }
  /^vbv_delay=/ && !/^vbv_delay=-?[0-9]+ \(bitcount=[0-9]+, decoding_time=[0-9]+\.[0-9][0-9], bitcnt_EOP=[0-9]+\)$/ { print }
' "$R")
[ -z "$bad" ] && pass "line formats" || fail "badly formed lines: $bad"

# The first picture's peak SNR agrees with an independent measurement of the
# reconstruction against its source (the report rounds to 3 digits).
mine=$(awk '/^Y: variance=/ { sub(/.*\( */, ""); sub(/ dB.*/, ""); print; exit }' "$R")
theirs=$("$YUVCMP" --width 176 --height 144 --frames 1 "$T/report/src%d" "$T/report/rec%d" | awk '/^frame 0:/ { print $4 }')
if awk -v a="$mine" -v b="$theirs" 'BEGIN { d = a - b; exit !(d < 0.051 && d > -0.051) }'; then
  pass "first picture Y PSNR $mine dB (measured $theirs dB)"
else
  fail "first picture Y PSNR $mine dB, measured $theirs dB"
fi

# The maps: 9 rows of 11 macroblocks, three characters per macroblock.
rows=$(awk '/^macroblock_type map:$/ { m = 1; n = 0; next } m && /^$/ { m = 0; print n } m { n++; if (length($0) != 33) print "bad:" $0 }' "$R" | sort -u | tr '\n' ' ')
[ "$rows" = "9 " ] && pass "macroblock_type maps hold 9 rows of 11 cells" || fail "macroblock_type map rows: $rows"
# The intra pictures' maps hold only I cells.
imaps=$(awk '/^ picture_type=/ { t = substr($0, 15, 1) } /^macroblock_type map:$/ { m = 1; next } /^mquant map:$/ { m = 0 }
  m && t == "I" && NF { for (i = 1; i <= 31; i += 3) if (substr($0, i, 1) != "I") print "cell " substr($0, i, 2) }' "$R")
[ -z "$imaps" ] && pass "intra maps hold only I cells" || fail "intra maps: $imaps"
finish
