#!/usr/bin/env bash
# quellprobe against independent references:
#  - ffmpeg's constant-rate streams (MPEG-2 progressive and interlaced,
#    MPEG-1, with and without B pictures) comply with the VBV, and the
#    vbv_delay ffmpeg writes agrees with the model; with a buffer too big for
#    a 16-bit vbv_delay ffmpeg writes 0xFFFF and the variable-rate model runs;
#  - the dump agrees with ffprobe on picture count, types, sizes, frame rate
#    and bit rate;
#  - streams altered byte by byte show exactly the violation put in;
#  - damaged and truncated streams never crash it or hang.
. "$(dirname "$0")/lib.sh"
need ffmpeg ffprobe
PROBE=$QUELL_BIN_DIR/probe/quellprobe
CORRUPT=$QUELL_BIN_DIR/tools/corrupt
cd "$T"

# ffmpeg_cbr NAME BUFSIZE OPTIONS...: 25 frames of 352x288 at 2 Mbit/s.
ffmpeg_cbr() {
  local name=$1 bufsize=$2
  shift 2
  ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 25 -g 12 \
    -b:v 2M -minrate 2M -maxrate 2M -bufsize "$bufsize" "$@" -f rawvideo "$name.m2v"
}

# field NAME FILE: the values of one key in every line (dump or vbv lines).
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" "$2"; }
# AWK_V: v(key) is the value of key= in the current line.
AWK_V='function v(k, i) { for (i = 1; i <= NF; i++) if (index($i, k "=") == 1) return substr($i, length(k) + 2) }'

# ---- constant rate: no violation, and vbv_delay as the model says ----
# 655360 bits at 2 Mbit/s is at most 29491 ticks: ffmpeg writes the delays.
ffmpeg_cbr m2p 655360 -c:v mpeg2video -bf 2
ffmpeg_cbr m2i 655360 -c:v mpeg2video -bf 2 -flags +ilme+ildct -top 1
ffmpeg_cbr m2n 655360 -c:v mpeg2video -bf 0
ffmpeg_cbr m1b 655360 -c:v mpeg1video -bf 2
ffmpeg_cbr m1n 655360 -c:v mpeg1video -bf 0
for s in m2p m2i m2n m1b m1n; do
  if "$PROBE" --vbv $s.m2v >$s.vbv 2>$s.err; then st=0; else st=$?; fi
  summary=$(tail -n1 $s.vbv)
  if [ $st -eq 0 ] && grep -q '^vbv mode=constant ' $s.vbv &&
    [ "$(grep -c '^vbv picture ' $s.vbv)" = 25 ] && [ ! -s $s.err ] &&
    [[ $summary == "vbv: 25 pictures, 0 violations, delivered rate "* ]]; then
    pass "$s: ffmpeg constant rate complies: $summary"
  else
    fail "$s: status $st, $summary $(grep -m3 '^violation' $s.vbv) $(head -c 200 $s.err)"
  fi
done
# The interlaced one really is: interlaced sequence, top field first.
if grep -q 'progressive_sequence=0' <("$PROBE" m2i.m2v) &&
  [ "$(field tff <("$PROBE" m2i.m2v) | sort -u)" = 1 ]; then
  pass "m2i: interlaced frames, top field first"
else
  fail "m2i is not an interlaced top-field-first stream"
fi

# 1835008 bits at 2 Mbit/s needs more than 65535 ticks: ffmpeg writes 0xFFFF.
ffmpeg_cbr vbr 1835008 -c:v mpeg2video -bf 2
if "$PROBE" --vbv vbr.m2v >vbr.vbv && grep -q '^vbv mode=variable ' vbr.vbv &&
  [ "$(field vbv_delay <("$PROBE" vbr.m2v) | sort -u)" = 65535 ]; then
  pass "vbr: every vbv_delay 0xFFFF, the variable-rate model finds no underflow"
else
  fail "vbr: $(head -n1 vbr.vbv) $(tail -n1 vbr.vbv)"
fi

# ---- the dump against ffprobe ----
for s in m2p m1b; do
  "$PROBE" $s.m2v >$s.dump
  # Display order: GOP by GOP, by temporal_reference.
  ours=$(awk "$AWK_V"' /^gop /{g++} /^picture /{print g * 1024 + v("tref"), v("type")}' $s.dump |
    sort -n | awk '{printf "%s", $2}')
  theirs=$(ffprobe -v error -show_frames -select_streams v $s.m2v | sed -n 's/^pict_type=//p' | tr -d '\n')
  [ -n "$ours" ] && [ "$ours" = "$theirs" ] && pass "$s: picture types in display order $ours" ||
    fail "$s: types $ours, ffprobe $theirs"
  # A packet holds the headers ahead of a picture and the picture itself.
  ours=$(awk "$AWK_V"' /^picture /{print (v("bits") + v("header_bits")) / 8}' $s.dump | tr '\n' ' ')
  theirs=$(ffprobe -v error -show_packets -select_streams v $s.m2v | sed -n 's/^size=//p' | tr '\n' ' ')
  [ "$ours" = "$theirs" ] && pass "$s: 25 picture sizes as ffprobe's packets" ||
    fail "$s: sizes $ours; ffprobe $theirs"
  ffprobe -v error -show_streams -select_streams v $s.m2v >$s.streams
  rate=$(sed -n 's/^r_frame_rate=//p' $s.streams)
  bitrate=$(sed -n 's/^bit_rate=//p' $s.streams)
  ours="$(field frame_rate $s.dump | head -n1) $(field bit_rate $s.dump | head -n1)"
  [ "$rate" = 25/1 ] && [ "$ours" = "25.000 $bitrate" ] && pass "$s: 25 Hz, $bitrate bit/s" ||
    fail "$s: frame rate and bit rate $ours, ffprobe $rate $bitrate"
done

# ---- altered streams ----
# put_bits FILE BYTE BIT WIDTH VALUE: overwrites WIDTH bits starting BIT bits
# into byte BYTE of FILE (at most 24 bits, within four bytes).
put_bits() {
  local file=$1 byte=$2 bit=$3 width=$4 value=$5 word shift mask i
  word=$((16#$(od -An -tx1 -j "$byte" -N4 "$file" | tr -d ' \n')))
  shift=$((32 - bit - width))
  mask=$((((1 << width) - 1) << shift))
  word=$(((word & ~mask) | ((value << shift) & mask)))
  for i in 0 1 2 3; do
    printf "\\x$(printf %02x $(((word >> (24 - 8 * i)) & 255)))"
  done | dd of="$file" bs=1 seek="$byte" conv=notrunc status=none
}
# In a sequence header, bit_rate_value starts 32 bits after the start code
# and vbv_buffer_size_value 51 bits after it; set them in every copy.
set_sequence() {
  local file=$1 bit=$2 width=$3 value=$4 off
  for off in $(field offset <(grep '^sequence ' m2p.dump)); do
    put_bits "$file" $((off + 4 + bit / 8)) $((bit % 8)) "$width" "$value"
  done
}
violations() { grep '^violation' "$1" | cut -d' ' -f3,4 | tr '\n' ';'; }

# vbv_delay of picture 5 raised by 1000 ticks: it follows the 10-bit
# temporal_reference and 3-bit picture_coding_type.
cp m2p.m2v delay.m2v
read -r off delay < <(awk "$AWK_V"' /^picture 5 /{print v("offset"), v("vbv_delay")}' m2p.dump)
put_bits delay.m2v $((off + 5)) 5 16 $((delay + 1000))
if "$PROBE" --vbv delay.m2v >delay.vbv; then st=0; else st=$?; fi
[ $st -eq 1 ] && [ "$(violations delay.vbv)" = "5 vbv_delay;" ] &&
  grep -q "^violation picture 5 vbv_delay written=$((delay + 1000)) " delay.vbv &&
  pass "vbv_delay of picture 5 raised by 1000: that one violation" ||
  fail "raised vbv_delay: status $st, $(violations delay.vbv)"

# A smaller buffer: at constant rate the fullness before a removal is the
# headers ahead of the picture, its 32-bit start code and vbv_delay * R /
# 90000 (the channel goes on after the stream's last byte); those above the
# new size, one tick of bits allowed, overflow. Sizes with a picture within
# 100 bits of the edge are passed over.
for units in 28 27 26 25 24; do
  expected=$(awk "$AWK_V"' /^picture /{ f = v("header_bits") + 32 + v("vbv_delay") * 2000000 / 90000
      d = f - B; if (d < 100 && d > -100) bad = 1; if (d > 2000000 / 90000) s = s $2 " overflow;" }
      END { print (bad ? "edge" : s) }' B=$((units * 16384)) m2p.dump)
  [ "$expected" != edge ] && break
done
cp m2p.m2v small.m2v
set_sequence small.m2v 51 10 "$units"
if "$PROBE" --vbv small.m2v >small.vbv; then st=0; else st=$?; fi
[ -n "$expected" ] && [ "$expected" != edge ] && [ $st -eq 1 ] &&
  [ "$(violations small.vbv)" = "$expected" ] &&
  pass "vbv_buffer_size $units units: overflow at exactly $expected" ||
  fail "vbv_buffer_size $units units: status $st, $(violations small.vbv), expected $expected"

# bit_rate doubled: bits come early, the buffer overflows, none is late.
# Halved: bits come late, pictures underflow, none overflows.
for case in "10000 overflow underflow" "2500 underflow overflow"; do
  read -r value want never <<<"$case"
  cp m2p.m2v rate.m2v
  set_sequence rate.m2v 32 18 "$value"
  if "$PROBE" --vbv rate.m2v >rate.vbv; then st=0; else st=$?; fi
  found=$(violations rate.vbv)
  [ $st -eq 1 ] && [[ $found == *" $want;"* ]] && [[ $found != *" $never;"* ]] &&
    pass "bit_rate_value $value: $want, no $never" ||
    fail "bit_rate_value $value: status $st, $found"
done

# Variable rate with a buffer of 8 units (131072 bits): the first picture,
# 139808 bits with its headers, can never be all in.
"$PROBE" vbr.m2v >vbr.dump
cp vbr.m2v vbrsmall.m2v
for off in $(field offset <(grep '^sequence ' vbr.dump)); do
  put_bits vbrsmall.m2v $((off + 10)) 3 10 8
done
if "$PROBE" --vbv vbrsmall.m2v >vbrsmall.vbv; then st=0; else st=$?; fi
found=$(violations vbrsmall.vbv)
[ $st -eq 1 ] && [[ $found == "0 underflow;"* ]] && [[ $found != *overflow* ]] &&
  [[ $found != *vbv_delay* ]] && pass "variable rate, 131072-bit buffer: picture 0 underflows" ||
  fail "variable rate, small buffer: status $st, $found"

# ---- display periods on our encoder's field pictures and repeated fields ----
# (timing only: whether these streams comply is the encoder's business)
# steps FILE: the distinct gaps between decoding times, in seconds.
steps() { awk "$AWK_V"' /^vbv picture /{ t = v("decode"); if (n++) printf "%.6f\n", t - last; last = t }' "$1" | sort -u; }
"$SEQGEN" --width 176 --height 144 --interlaced --frames 6 src%d >/dev/null
par_set "$EXAMPLES/mpeg2-mpml.par" fields.par 8=6 14=1 15=176 16=144 19=1000000.0 31=176 32=144
par_set "$EXAMPLES/mpeg2-mpml.par" repeat.par 8=6 15=176 16=144 19=1000000.0 31=176 32=144 40=1 41=1
for s in fields repeat; do
  "$QUELLPACK" $s.par $s.m2v >/dev/null 2>&1 || fail "quellpack $s.par"
  "$PROBE" $s.m2v >$s.dump
  "$PROBE" --vbv $s.m2v >$s.vbv || true
done
structures=$(field structure fields.dump | tr -d '\n')
[ "$structures" = 121212121212 ] && [ "$(steps fields.vbv)" = 0.020000 ] &&
  pass "field pictures: 12 fields, decoded one field period (20 ms) apart" ||
  fail "field pictures: structures $structures, steps $(steps fields.vbv | tr '\n' ' ')"
repeats=$(ffprobe -v error -show_frames repeat.m2v | grep -c '^repeat_pict=1') || true
[ "$(grep -c ' rff=1 ' repeat.dump)" = 6 ] && [ "$repeats" = 6 ] &&
  [ "$(steps repeat.vbv)" = 0.060000 ] &&
  pass "repeat_first_field on all 6 frames (ffprobe agrees): decoded 3 fields (60 ms) apart" ||
  fail "repeated fields: ffprobe $repeats, steps $(steps repeat.vbv | tr '\n' ' ')"

# ---- exit statuses ----
printf '\x00\x00\x01\xb3\x16\x01\x20\x13\x00\x00\x20\x18\x00\x00\x01\x00\x00\x0f\xff\xf8' >norate.m2v
for case in "0 --help" "0 --version" "0 m2p.m2v" "0 --vbv m2p.m2v" "1 --vbv delay.m2v" \
  "2 --vbv norate.m2v" "2 --bogus m2p.m2v" "2 m2p.m2v m1b.m2v" "2 missing.m2v" "2"; do
  read -r want args <<<"$case"
  st=0
  "$PROBE" $args >/dev/null 2>&1 || st=$?
  [ $st -eq "$want" ] && pass "quellprobe $args: status $st" || fail "quellprobe $args: status $st, expected $want"
done

# ---- damaged input: never a crash or a hang ----
crashes=0
for seed in $(seq 1 150); do
  "$CORRUPT" "$seed" m1b.m2v bad.m2v
  for mode in "" --vbv; do
    st=0
    timeout 10 "$PROBE" $mode bad.m2v >/dev/null 2>&1 || st=$?
    [ $st -le 2 ] || { crashes=$((crashes + 1)); cp bad.m2v "crash$seed.m2v"; }
  done
done
head -c 5 m2p.m2v >cut.m2v
st=0
timeout 10 "$PROBE" --vbv cut.m2v >/dev/null 2>&1 || st=$?
[ $crashes -eq 0 ] && [ $st -eq 2 ] && pass "150 damaged streams: statuses 0 to 2 only" ||
  fail "damaged streams: $crashes crashes or hangs, 5-byte stream status $st"

# ---- installed with the other programs ----
P=$T/prefix
if cmake --install "$QUELL_BIN_DIR" --prefix "$P" >install.log 2>&1; then
  version=$(sed -n 's/^project(quell VERSION \([0-9.]*\).*/\1/p' "$QUELL_SOURCE_DIR/CMakeLists.txt")
  [ "$("$P/bin/quellprobe" --version)" = "quellprobe V$version" ] &&
    cmp -s "$P/share/man/man1/quellprobe.1" "$QUELL_SOURCE_DIR/docs/quellprobe.1" &&
    pass "quellprobe and its manual page installed" || fail "quellprobe install in $P"
else
  fail "cmake --install: $(tail -c 300 install.log)"
fi
finish
