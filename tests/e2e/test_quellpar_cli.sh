#!/usr/bin/env bash
# quellpar's command line: the examples/preset-*.par files are exactly what
# it prints today, --list names every preset once, each option changes only
# its own lines, and every wrong command line is refused with a message, the
# usage and status 1, writing nothing to the standard output.
. "$(dirname "$0")/lib.sh"
QUELLPAR=$QUELL_BIN_DIR/par/quellpar

# --- the examples cannot drift from the program ---
mapfile -t names < <("$QUELLPAR" --list | awk '{print $1}')
[ "${#names[@]}" -ge 10 ] && pass "--list names ${#names[@]} presets" ||
  fail "--list names ${#names[@]} presets"
for name in "${names[@]}"; do
  if "$QUELLPAR" "$name" | cmp -s - "$EXAMPLES/preset-$name.par"; then
    pass "examples/preset-$name.par is what quellpar $name prints"
  else
    fail "examples/preset-$name.par differs from quellpar $name (or is missing)"
  fi
done
for f in "$EXAMPLES"/preset-*.par; do
  name=$(basename "$f" .par)
  name=${name#preset-}
  printf '%s\n' "${names[@]}" | grep -qxF -- "$name" || fail "$f: no preset $name in --list"
done
dupes=$(printf '%s\n' "${names[@]}" | sort | uniq -d)
[ -z "$dupes" ] || fail "--list names twice: $dupes"
if "$QUELLPAR" --list | awk 'NF < 3 { bad = 1 } END { exit bad }'; then
  pass "--list gives each preset a description"
else
  fail "--list: a preset without a description"
fi

# --- every line is a value and its remark, the title names the preset ---
for name in "${names[@]}"; do
  bad=$(sed 1d "$EXAMPLES/preset-$name.par" | grep -nvE '^[^ ]+( [^ ]+)* +/\* [^*]+ \*/$' || true)
  [ -z "$bad" ] || fail "preset-$name.par: lines without a remark: $bad"
  head -1 "$EXAMPLES/preset-$name.par" | grep -q "^quellpar $name: " ||
    fail "preset-$name.par: the title does not name the preset"
  [ "$(wc -l <"$EXAMPLES/preset-$name.par")" -ge 55 ] || fail "preset-$name.par: fewer than 55 lines"
done

# --- options change exactly their lines: line=value ... ---
# args | the lines that differ from the default file, as LINE=VALUE
accepted=(
  "--bitrate 5M|19=5000000.0"
  "--bitrate 5000k|19=5000000.0"
  "--bitrate 4.2M|19=4200000.0"
  "--bitrate 9800000|19=9800000.0"
  "--bitrate 2.5M|19=2500000.0"
  "--frames 250 --input -|8=250"
  "--input movie.y4m|2=movie.y4m"
  "--input src%03d --frames 7|2=src%03d 7=1 8=7"
)
"$QUELLPAR" dvd-pal >"$T/default.par"
for row in "${accepted[@]}"; do
  IFS='|' read -r args want <<<"$row"
  # shellcheck disable=SC2086
  if ! "$QUELLPAR" dvd-pal $args >"$T/got.par" 2>"$T/err"; then
    fail "dvd-pal $args refused: $(cat "$T/err")"
    continue
  fi
  got=$(diff <(awk '{print NR "=" $1}' "$T/default.par") <(awk '{print NR "=" $1}' "$T/got.par") |
    sed -n 's/^> //p' | tr '\n' ' ' || true)
  if [ "$got" = "$want " ]; then
    pass "dvd-pal $args: $want"
  else
    fail "dvd-pal $args: changed '$got', expected '$want'"
  fi
done

# --output writes the same text to the file, nothing to stdout.
if "$QUELLPAR" hd-720p50 --output "$T/out.par" >"$T/stdout" && [ ! -s "$T/stdout" ] &&
  cmp -s "$T/out.par" "$EXAMPLES/preset-hd-720p50.par"; then
  pass "--output writes the file"
else
  fail "--output: stdout $(wc -c <"$T/stdout") bytes, file differs"
fi

# --- refusals: args | a piece of the message ---
refused=(
  "|no preset named"
  "nosuch|unknown preset 'nosuch'"
  "dvd-pal hd-720p50|one preset only"
  "dvd-pal --bogus|unknown option '--bogus'"
  "dvd-pal --frames|option --frames needs a value"
  "dvd-pal --bitrate|option --bitrate needs a value"
  "dvd-pal --frames x|--frames 'x' is not a whole number"
  "dvd-pal --frames -1|--frames '-1' is not a whole number"
  "dvd-pal --frames 99999999999|--frames '99999999999' is not a whole number"
  "dvd-pal --bitrate 6G|--bitrate '6G' is not a bit rate"
  "dvd-pal --bitrate 6.5.1M|--bitrate '6.5.1M' is not a bit rate"
  "dvd-pal --bitrate M|--bitrate 'M' is not a bit rate"
  "dvd-pal --bitrate 0|--bitrate '0' is not a bit rate"
  "dvd-pal --bitrate 0.5|--bitrate '0.5' is not a bit rate"
  "dvd-pal --bitrate -6M|--bitrate '-6M' is not a bit rate"
  "dvd-pal --bitrate 6000100|bit rate 6000100 is not a multiple of 400 bit/s"
  "dvd-pal --bitrate 9.8004M|bit rate 9800400 exceeds 9800000 bit/s"
  "dvd-ntsc --bitrate 10M|exceeds 9800000 bit/s"
  "vcd --bitrate 1150400|exceeds 1150000 bit/s"
  "svcd --bitrate 2.6M|exceeds 2520000 bit/s"
  "hd-1080i25 --bitrate 80.4M|exceeds 80000000 bit/s, the MP@HL maximum"
  "xdcam-hd422 --bitrate 300.4M|exceeds 300000000 bit/s, the 422P@HL maximum"
  "dvd-pal --input src%d|needs --frames N"
  "dvd-pal --input src%s --frames 3|input pattern \"src%s\""
  "dvd-pal --input src%d%d --frames 3|input pattern \"src%d%d\""
  "dvd-pal --input|option --input needs a value"
)
for row in "${refused[@]}"; do
  IFS='|' read -r args want <<<"$row"
  # shellcheck disable=SC2086
  "$QUELLPAR" $args >"$T/stdout" 2>"$T/stderr" && status=0 || status=$?
  if [ "$status" -eq 1 ] && [ ! -s "$T/stdout" ] && grep -qF -- "$want" "$T/stderr" &&
    grep -q '^Usage: quellpar PRESET' "$T/stderr"; then
    pass "'$args' refused: $(head -1 "$T/stderr")"
  else
    fail "'$args': status $status, stdout $(wc -c <"$T/stdout") bytes, stderr '$(head -1 "$T/stderr")'"
  fi
done
# A name with a blank cannot be one word of the parameter file.
if ! "$QUELLPAR" dvd-pal --input "my film.y4m" >"$T/stdout" 2>"$T/stderr" &&
  grep -q "must not contain blanks" "$T/stderr" && [ ! -s "$T/stdout" ]; then
  pass "an input name with a blank is refused"
else
  fail "input name with a blank: $(head -1 "$T/stderr")"
fi

# --- help and version ---
version=$(sed -n 's/^project(quell VERSION \([0-9.]*\).*/\1/p' "$QUELL_SOURCE_DIR/CMakeLists.txt")
[ "$("$QUELLPAR" --version)" = "quellpar V$version" ] && pass "--version" ||
  fail "--version: $("$QUELLPAR" --version)"
for h in -h --help; do
  if "$QUELLPAR" "$h" 2>"$T/stderr" | grep -q '^Usage: quellpar PRESET' && [ ! -s "$T/stderr" ]; then
    pass "$h on stdout"
  else
    fail "$h"
  fi
done
finish
