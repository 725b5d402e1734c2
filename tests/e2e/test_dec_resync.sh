# quellunpack resumes after damaged slice data at the next start code, never
# behind it: a stream whose last slice is cut short, followed at once by a
# sequence of another size and chroma format (cat a.m2v b.m2v with a cut),
# must decode the second sequence exactly as that sequence alone, at its own
# size, with as many pictures of each size as ffmpeg finds; with 1, 2 and 7
# threads alike.
source "$QUELL_SOURCE_DIR/tests/e2e/lib.sh"
need ffmpeg ffprobe
cd "$T"

gen() { # gen NAME SIZE PIXEL-FORMAT
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$2:rate=25" -frames:v 6 -pix_fmt "$3" \
    -c:v mpeg2video -bf 0 -g 3 -f mpeg2video "$1" || fail "ffmpeg could not make $1"
}
gen a.m2v 176x144 yuv420p
gen b.m2v 352x288 yuv422p
mkdir b.d
"$QUELLUNPACK" -q -b b.m2v -o0 b.d/f%d || fail "b.m2v does not decode"

# Frames of each size as "count WxH" lines, from our files and from ffmpeg.
ours() { for f in "$1"/f*.Y; do stat -c %s "$f"; done | sed 's/^25344$/176x144/; s/^101376$/352x288/' | sort | uniq -c; }
theirs() { ffprobe -v error -select_streams v -show_entries frame=width,height -of csv=p=0 "$1" | grep , | sed 's/,$//' | tr , x | sort | uniq -c; }

# Cuts of the last bytes of a.m2v: 5 is left out, where what remains of
# a's last slice start code and b's first start code overlap into a
# picture start code (a stream of its own then, for ffmpeg as for us).
size=$(stat -c %s a.m2v)
for cut in 1 2 3 4 6 9 10 14 20 34 51 80; do
  head -c $((size - cut)) a.m2v >x.m2v
  cat b.m2v >>x.m2v
  sums=()
  for j in 1 2 7; do
    rm -rf x$j.d && mkdir x$j.d
    "$QUELLUNPACK" -j$j -b x.m2v -o0 x$j.d/f%d >x$j.out 2>x$j.err || fail "cut $cut -j$j: status $?"
    # The messages name the output files, which differ by directory.
    sums+=("$(sed "s/x$j\.d/x.d/g" x$j.out x$j.err | cat - x$j.d/f* | md5sum)")
  done
  if [ "${sums[0]}" = "${sums[1]}" ] && [ "${sums[0]}" = "${sums[2]}" ]; then
    pass "cut $cut: the same with 1, 2 and 7 threads"
  else
    fail "cut $cut: threads differ"
  fi
  n=$(ls x1.d/*.Y | wc -l)
  same=1
  for i in 0 1 2 3 4 5; do
    for c in Y U V; do cmp -s "x1.d/f$((n - 6 + i)).$c" "b.d/f$i.$c" || same=0; done
  done
  got=$(ours x1.d | grep 352x288) want=$(theirs x.m2v | grep 352x288)
  if [ $same = 1 ] && [ "$got" = "$want" ]; then
    pass "cut $cut: the second sequence decodes as alone, $(echo $got) as ffmpeg"
  else
    fail "cut $cut: second sequence $([ $same = 1 ] && echo intact || echo damaged); ours: $(ours x1.d | tr '\n' ' '), ffmpeg: $(theirs x.m2v | tr '\n' ' ')"
  fi
  # Nothing of the first sequence is lost but what the cut took.
  got=$(ours x1.d | awk '$2 == "176x144" { print $1 }') want=$(theirs x.m2v | awk '$2 == "176x144" { print $1 }')
  if [ "${got:-0}" -ge "${want:-0}" ]; then
    pass "cut $cut: $got pictures of the first sequence (ffmpeg: $want)"
  else
    fail "cut $cut: $got pictures of the first sequence, ffmpeg finds $want"
  fi
done

finish
