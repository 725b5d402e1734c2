# Streams made by ffmpeg (elementary, MPEG-1 system, MPEG-2 PES in VOB and
# DVD programs) are typed correctly by quellunpack's reader, and the headers
# its parser reads (hdrdump) agree with what ffprobe reports: size, frame
# rate, aspect ratio, chroma format, interlacing, picture types in display
# order and picture count. quellunpack itself must run through each stream.
source "$QUELL_SOURCE_DIR/tests/e2e/lib.sh"
need ffmpeg ffprobe
HDRDUMP=$QUELL_BIN_DIR/tools/hdrdump

# frame_rate_code -> frame rate as ffprobe writes it
rate_of() {
  case $1 in
    1) echo 24000/1001 ;; 2) echo 24/1 ;; 3) echo 25/1 ;; 4) echo 30000/1001 ;;
    5) echo 30/1 ;; 6) echo 50/1 ;; 7) echo 60000/1001 ;; 8) echo 60/1 ;; *) echo "?" ;;
  esac
}

# field FILE KEY: the value of KEY=... on the first sequence line
field() { sed -n 's/^sequence .*\b'"$2"'=\([^ ]*\).*/\1/p' "$1" | head -1; }

# check NAME SYSTEM MPEG2 SOURCE-OPTIONS -- FFMPEG-OUTPUT-OPTIONS
check() {
  local name=$1 system=$2 mpeg2=$3 src=$4
  shift 4
  local f=$T/$name
  if ! ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=$src" "$@" "$f" 2>"$f.err"; then
    fail "$name: ffmpeg could not make the stream: $(head -c 300 "$f.err")"
    return
  fi
  if ! "$HDRDUMP" "$f" >"$f.hdr" 2>"$f.hdrerr"; then
    fail "$name: hdrdump failed: $(head -c 300 "$f.hdrerr")"
    return
  fi
  local probe
  probe=$(ffprobe -v error -select_streams v:0 \
    -show_entries stream=width,height,r_frame_rate,sample_aspect_ratio,display_aspect_ratio,pix_fmt \
    -of default=nw=1 "$f")
  pv() { sed -n "s/^$1=//p" <<<"$probe"; }

  local got want
  got=$(sed -n 's/^stream system=//p' "$f.hdr")
  [ "$got" = "$system" ] && pass "$name: system=$got" || fail "$name: system=$got, expected $system"

  got=$(sed -n 's/^sequence \([0-9]*x[0-9]*\) .*/\1/p' "$f.hdr" | head -1)
  want="$(pv width)x$(pv height)"
  [ "$got" = "$want" ] && pass "$name: size $got" || fail "$name: size $got, ffprobe $want"

  got=$(rate_of "$(field "$f.hdr" frame_rate_code)")
  want=$(pv r_frame_rate)
  [ "$got" = "$want" ] && pass "$name: rate $got" || fail "$name: rate $got, ffprobe $want"

  got=$(field "$f.hdr" mpeg2)
  [ "$got" = "$mpeg2" ] && pass "$name: mpeg2=$got" || fail "$name: mpeg2=$got, expected $mpeg2"

  # aspect_ratio_information: MPEG-1 codes sample shapes (1 = square);
  # MPEG-2 codes 1 square samples, 2 4:3, 3 16:9, 4 2.21:1 display.
  local code sar dar ok=0
  code=$(field "$f.hdr" aspect)
  sar=$(pv sample_aspect_ratio)
  dar=$(pv display_aspect_ratio)
  case "$mpeg2:$code" in
    0:1 | 1:1) [ "$sar" = "1:1" ] && ok=1 ;;
    1:2) [ "$dar" = "4:3" ] && ok=1 ;;
    1:3) [ "$dar" = "16:9" ] && ok=1 ;;
  esac
  [ $ok = 1 ] && pass "$name: aspect code $code" || fail "$name: aspect code $code, ffprobe sar $sar dar $dar"

  got=$(field "$f.hdr" chroma_format)
  case $(pv pix_fmt) in yuv420p) want=1 ;; yuv422p) want=2 ;; yuv444p) want=3 ;; *) want="?" ;; esac
  [ "$got" = "$want" ] && pass "$name: chroma_format $got" || fail "$name: chroma_format $got, ffprobe $(pv pix_fmt)"

  # Picture types and interlacing in display order: hdrdump lists pictures
  # in coding order with their frame numbers, ffprobe lists decoded frames.
  got=$(awk '/^picture /{ for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
                          print v["framenum"], v["type"], 1 - v["progressive_frame"], v["top_field_first"] }' \
          "$f.hdr" | sort -n | awk '{ printf "%s%s%s ", $2, $3, $4 }')
  want=$(ffprobe -v error -select_streams v:0 -show_entries frame=pict_type,interlaced_frame,top_field_first \
          -of csv=p=0 "$f" | grep -v '^$' | awk -F, '{ printf "%s%s%s ", $1, $2, $3 }')
  [ "$got" = "$want" ] && pass "$name: $(wc -w <<<"$got") pictures: $got" ||
    fail "$name: pictures (type, interlaced, top first) '$got', ffprobe '$want'"

  if "$QUELLUNPACK" -b "$f" -q >"$f.out" 2>"$f.derr"; then
    pass "$name: quellunpack runs through the stream"
  else
    fail "$name: quellunpack exit $?: $(head -c 300 "$f.derr")"
  fi
}

S=size=176x144:rate=25
check es_mpeg1 0 0 $S -frames:v 12 -c:v mpeg1video -bf 2 -g 6 -f mpeg1video
check es_mpeg2 0 1 $S -frames:v 12 -c:v mpeg2video -bf 2 -g 6 -aspect 4:3 -f mpeg2video
check es_mpeg2_ntsc 0 1 size=176x120:rate=30000/1001 -frames:v 9 -c:v mpeg2video -bf 1 -g 4 \
  -aspect 16:9 -f mpeg2video
check es_mpeg2_422_interlaced 0 1 size=176x144:rate=25 -frames:v 8 -c:v mpeg2video -pix_fmt yuv422p \
  -flags +ildct+ilme -top 1 -bf 2 -g 8 -f mpeg2video
check es_mpeg2_large 0 1 size=720x576:rate=24 -frames:v 3 -c:v mpeg2video -bf 0 -f mpeg2video
check sys_mpeg1 1 0 $S -frames:v 12 -c:v mpeg1video -bf 2 -g 6 -f mpeg
check pes_vob 1 1 $S -frames:v 12 -c:v mpeg2video -bf 2 -g 6 -f vob
check pes_dvd 1 1 $S -frames:v 12 -c:v mpeg2video -bf 2 -g 12 -aspect 4:3 -f dvd
# A program stream with audio beside the video: audio packets are skipped.
check pes_vob_audio 1 1 $S -f lavfi -i sine=frequency=440:duration=1 -map 0:v -map 1:a -frames:v 12 \
  -c:v mpeg2video -bf 2 -g 6 -c:a mp2 -shortest -f vob

finish
