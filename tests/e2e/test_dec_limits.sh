# quellunpack on tiny streams that declare huge pictures: a size beyond the
# largest the stream's profile allows is refused with a message naming both
# sizes (status 1) unless --max-size allows it, and no frame store is
# allocated for a picture before its first slice, so a header alone commits
# no memory either way.
source "$QUELL_SOURCE_DIR/tests/e2e/lib.sh"
need /usr/bin/time
cd "$T"

# Bits, most significant first, appended to B; bytes() writes B out.
B=
put() {
  local v=$1 n=$2 i
  for ((i = n - 1; i >= 0; i--)); do B+=$(((v >> i) & 1)); done
}
code() { # byte-aligned start code
  while ((${#B} % 8)); do B+=0; done
  put 0x000001 24
  put "$1" 8
}
bytes() {
  while ((${#B} % 8)); do B+=0; done
  local out='' i
  for ((i = 0; i < ${#B}; i += 8)); do out+=$(printf '\\x%02x' $((2#${B:i:8}))); done
  printf '%b' "$out"
}

# stream FILE WIDTH HEIGHT [PROFILE_AND_LEVEL CHROMA]: a sequence header (with
# a sequence extension when a profile is given), one I picture header without
# slices, the end code.
stream() {
  local f=$1 w=$2 h=$3 pl=${4:-} chroma=${5:-1}
  B=
  code 0xB3
  put $((w & 4095)) 12
  put $((h & 4095)) 12
  put 1 4 && put 3 4 && put 0x3FFFF 18 && put 1 1 && put 112 10 && put 0 3
  if [ -n "$pl" ]; then
    code 0xB5
    put 1 4 && put "$pl" 8 && put 1 1 && put "$chroma" 2
    put $((w >> 12)) 2 && put $((h >> 12)) 2
    put 0 12 && put 1 1 && put 0 8 && put 0 8
  fi
  code 0x00
  put 0 10 && put 1 3 && put 0xFFFF 16 && put 0 1
  if [ -n "$pl" ]; then
    code 0xB5
    put 8 4 && put 0xFFFF 16 && put 0 2 && put 3 2 && put 0x1 10 && put 0 1
  fi
  code 0xB7
  bytes >"$f"
}

# spatial FILE LOWER_WIDTH LOWER_HEIGHT: a 352x288 Main profile sequence whose
# scalable extension declares a spatial lower layer of the given size, one I
# picture header without slices, the end code.
spatial() {
  local f=$1 w=$2 h=$3
  B=
  code 0xB3
  put 352 12 && put 288 12
  put 1 4 && put 3 4 && put 0x3FFFF 18 && put 1 1 && put 112 10 && put 0 3
  code 0xB5
  put 1 4 && put 0x48 8 && put 1 1 && put 1 2 && put 0 4
  put 0 12 && put 1 1 && put 0 8 && put 0 8
  code 0xB5
  put 5 4 && put 1 2 && put 0 4 && put "$w" 14 && put 1 1 && put "$h" 14
  put 1 5 && put 2 5 && put 1 5 && put 2 5
  code 0x00
  put 0 10 && put 1 3 && put 0xFFFF 16 && put 0 1
  code 0xB5
  put 8 4 && put 0xFFFF 16 && put 0 2 && put 3 2 && put 0x1 10 && put 0 1
  code 0xB7
  bytes >"$f"
}

# A run: its status in $rc, its peak resident memory in kB in $kb, its
# output in run.out and run.err.
peak() {
  rc=0
  /usr/bin/time -o run.kb -f %M "$QUELLUNPACK" "$@" >run.out 2>run.err || rc=$?
  kb=$(tail -n 1 run.kb)
}

# name | width | height | profile_and_level (empty: MPEG-1) | chroma | limit text
while IFS='|' read -r name w h pl chroma limit; do
  stream s.m2v "$w" "$h" "$pl" "$chroma"
  size=$(stat -c %s s.m2v)
  want="picture size ${w}x${h} exceeds the limit $limit (--max-size WxH raises it)"
  peak -b s.m2v -o0 f%d
  if [ "$rc" = 1 ] && [ "$(cat run.err)" = "$want" ] && [ ! -s run.out ] && [ ! -e f0.Y ]; then
    pass "$name ($size bytes): refused, $kb kB"
  else
    fail "$name: status $rc, stderr '$(head -c 300 run.err)', expected '$want'"
  fi
  # Allowed by --max-size, the picture without slices commits no store.
  peak -q --max-size "${w}x${h}" -b s.m2v -o0 f%d
  if [ "$rc" = 0 ] && [ ! -s run.err ] && [ "$kb" -lt 100000 ] && [ ! -e f0.Y ]; then
    pass "$name: allowed by --max-size, $kb kB"
  else
    fail "$name with --max-size: status $rc, $kb kB, $(head -c 300 run.err)"
  fi
done <<CASES
MPEG-2 4:2:0 16383x16383|16383|16383|0x48|1|1920x1152 of the Main profile
MPEG-2 4:4:4 16383x16383|16383|16383|0x14|3|1920x1152 of the High profile
MPEG-1 4095x4095|4095|4095|||1920x1152 of MPEG-1 streams
Simple profile one column too wide|721|576|0x58|1|720x576 of the Simple profile
4:2:2 profile one row too high|1920|1089|0x85|2|1920x1088 of the 4:2:2 profile
multiview 2000x16|2000|16|0x8D|1|1920x1152 of the multiview profile
reserved profile 16x1153|16|1153|0x70|1|1920x1152 of a reserved profile and level
CASES

# A spatial lower layer is bound by the same limit: its stores and its
# up-sampled plane are made at the declared size.
spatial s.m2v 16383 16383
want="lower layer size 16383x16383 exceeds the limit 1920x1152 of the Main profile (--max-size WxH raises it)"
peak -b s.m2v -o0 f%d
if [ "$rc" = 1 ] && [ "$(cat run.err)" = "$want" ] && [ "$kb" -lt 100000 ]; then
  pass "spatial lower layer 16383x16383: refused, $kb kB"
else
  fail "spatial lower layer: status $rc, $kb kB, stderr '$(head -c 300 run.err)'"
fi
spatial s.m2v 176 144
peak -b s.m2v
if [ "$rc" = 0 ] && [ "$(cat run.err)" = "picture without slices skipped" ]; then
  pass "spatial lower layer 176x144: accepted"
else
  fail "spatial lower layer 176x144: status $rc, $(head -c 300 run.err)"
fi

# The largest sizes allowed decode (as a picture without slices, skipped).
while IFS='|' read -r name w h pl chroma; do
  stream s.m2v "$w" "$h" "$pl" "$chroma"
  peak -b s.m2v
  if [ "$rc" = 0 ] && [ "$(cat run.err)" = "picture without slices skipped" ]; then
    pass "$name: accepted, $kb kB"
  else
    fail "$name: status $rc, $(head -c 300 run.err)"
  fi
done <<CASES
Main profile 1920x1152|1920|1152|0x48|1
Simple profile 720x576|720|576|0x58|1
4:2:2 profile 1920x1088|1920|1088|0x82|2
MPEG-1 1920x1152|1920|1152||
CASES

finish
