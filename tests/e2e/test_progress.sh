#!/usr/bin/env bash
# The progress line: on a terminal (a pseudo-terminal made by script(1)) it
# takes the place of the per-frame notes and ends with "frame N of N"; the
# stream and the report stay the same; warnings and fatal messages start on
# a line of their own; off a terminal every byte of stdout and stderr is as
# it always was.
. "$(dirname "$0")/lib.sh"
need script

# 176x144 progressive, six frames in one group: coding order I0 P3 B1 B2 P5 B4.
D=$T/p
mkdir -p "$D"
par_set "$EXAMPLES/mpeg2-progressive.par" "$D/in.par" 8=6 15=176 16=144 31=176 32=144
(cd "$D" && "$SEQGEN" --width 176 --height 144 --frames 6 src%d >/dev/null)

# on_tty NAME ARGS... : quellpack ARGS in $D on a pseudo-terminal, its
# terminal output in NAME.tty (line feeds as the terminal shows them, \r\n),
# the stream NAME.m2v, the report copied to NAME.stat; the status is quellpack's.
on_tty() {
  local name=$1 cmd="" a
  shift
  for a in "$@" "$name.m2v"; do cmd+=" $(printf '%q' "$a")"; done
  (cd "$D" && script -qfec "$(printf '%q' "$QUELLPACK")$cmd" /dev/null </dev/null >"$name.tty")
  local rc=$?
  cp "$D/stat.out" "$D/$name.stat" 2>/dev/null || true
  return $rc
}
# off_tty NAME ARGS... : the same with stdout and stderr on files.
off_tty() {
  local name=$1
  shift
  (cd "$D" && "$QUELLPACK" "$@" "$name.m2v" >"$name.out" 2>"$name.err")
  local rc=$?
  cp "$D/stat.out" "$D/$name.stat"
  return $rc
}
# last_line FILE : the last state of the terminal's last line (the text
# after the last carriage return, line ends dropped, and the blanks that
# wipe out the end of a longer earlier state).
last_line() { tr -d '\n' <"$1" | sed 's/\r$//' | awk -v RS='\r' 'NF { l = $0 } END { sub(/ +$/, "", l); print l }'; }

# --- off a terminal: the notes, byte for byte as before ---
off_tty plain in.par || fail "quellpack failed off a terminal"
notes=""
for i in 0 1 2 3 4 5; do notes+="Encoding frame $i .........\n"; done
if [ "$(printf "$notes" | od -An -c)" = "$(od -An -c <"$D/plain.err")" ] && [ ! -s "$D/plain.out" ]; then
  pass "off a terminal: stderr holds exactly the per-frame notes, stdout nothing"
else
  fail "off a terminal: stderr '$(head -c 200 "$D/plain.err")', stdout '$(head -c 100 "$D/plain.out")'"
fi
off_tty quiet -q in.par && cmp -s "$D/plain.err" "$D/quiet.err" &&
  pass "off a terminal with -q: the same notes" || fail "off a terminal with -q: stderr differs"

# --- on a terminal: the progress line instead of the notes ---
cases=(
  # name | options | the last state of the line
  "tty||frame 6 of 6, [0-9.]+ fps, [0-9]+ kbit/s, 0:00 left"
  "tty-quiet|-q|frame 6 of 6, [0-9.]+ fps, [0-9]+ kbit/s, 0:00 left"
  "tty-threads1|--threads 1|frame 6 of 6, [0-9.]+ fps, [0-9]+ kbit/s, 0:00 left"
  "tty-threads4|--threads 4|frame 6 of 6, [0-9.]+ fps, [0-9]+ kbit/s, 0:00 left"
  "tty-quality|--mode quality|frame 6 of 6, [0-9.]+ fps, [0-9]+ kbit/s, 0:00 left"
)
off_tty plain-quality --mode quality in.par || fail "quellpack --mode quality failed off a terminal"
for c in "${cases[@]}"; do
  IFS='|' read -r name opts want <<<"$c"
  ref=plain
  [ "$opts" = "--mode quality" ] && ref=plain-quality
  # shellcheck disable=SC2086
  if ! on_tty "$name" $opts in.par; then
    fail "$name: quellpack failed: $(head -c 300 "$D/$name.tty")"
    continue
  fi
  got=$(last_line "$D/$name.tty")
  [[ $got =~ ^$want$ ]] && pass "$name: the line ends as '$got'" || fail "$name: the line ends as '$got'"
  tail -c 2 "$D/$name.tty" | od -An -c | grep -q '\\r  *\\n' && pass "$name: the line is ended" ||
    fail "$name: no line end after the progress line"
  grep -q "Encoding frame" "$D/$name.tty" && fail "$name: the per-frame notes are still written" ||
    pass "$name: no per-frame notes"
  cmp -s "$D/$ref.m2v" "$D/$name.m2v" && cmp -s "$D/$ref.stat" "$D/$name.stat" &&
    pass "$name: the stream and the report as off a terminal" || fail "$name: the stream or report differs"
done

# --no-progress on a terminal: the notes as ever (the terminal shows \n as \r\n).
on_tty tty-none --no-progress in.par || fail "--no-progress on a terminal: quellpack failed"
tr -d '\r' <"$D/tty-none.tty" | cmp -s - "$D/plain.err" && pass "--no-progress on a terminal: the notes" ||
  fail "--no-progress on a terminal: '$(head -c 200 "$D/tty-none.tty")'"
# --progress off a terminal: the line on the file, and nothing else.
off_tty forced --progress in.par || fail "--progress off a terminal: quellpack failed"
got=$(last_line "$D/forced.err")
if [[ $got =~ ^frame\ 6\ of\ 6,\ .*0:00\ left$ ]] && [ "$(tail -c 1 "$D/forced.err" | od -An -c | tr -d ' ')" = '\n' ] &&
  [ "$(tr -cd '\n' <"$D/forced.err" | wc -c)" -eq 1 ] && ! grep -q Encoding "$D/forced.err" &&
  cmp -s "$D/plain.m2v" "$D/forced.m2v"; then
  pass "--progress off a terminal: one line drawn in place, ending '$got'"
else
  fail "--progress off a terminal: '$(head -c 300 "$D/forced.err")'"
fi

# --- messages while the line is shown start on a line of their own ---
# A warning: the reconstruction of frame 3, the second frame coded, cannot be
# written (its luminance file is /dev/full).
rm -f "$D/rec3.Y"
ln -s /dev/full "$D/rec3.Y"
if on_tty warn in.par; then
  tr -d '\r' <"$D/warn.tty" >"$D/warn.txt"
  if grep -qx "Warning: write error on rec3.Y" "$D/warn.txt" && [ "$(last_line "$D/warn.tty" | cut -d, -f1)" = "frame 6 of 6" ]; then
    pass "a warning mid-run stands on a line of its own; the line goes on to frame 6 of 6"
  else
    fail "warning mid-run: $(od -c "$D/warn.tty" | head -20)"
  fi
else
  fail "warning mid-run: quellpack failed"
fi
rm "$D/rec3.Y"
# A fatal error: the fifth frame's source is missing.
mv "$D/src4.Y" "$D/src4.hidden"
if on_tty fatal in.par; then
  fail "a missing source: quellpack succeeded"
else
  tr -d '\r' <"$D/fatal.tty" >"$D/fatal.txt"
  grep -qx "Couldn't open src4.Y" "$D/fatal.txt" && grep -q "^frame " "$D/fatal.txt" &&
    pass "a fatal error mid-run stands on a line of its own" ||
    fail "fatal error mid-run: $(od -c "$D/fatal.tty" | head -20)"
fi
mv "$D/src4.hidden" "$D/src4.Y"

finish
