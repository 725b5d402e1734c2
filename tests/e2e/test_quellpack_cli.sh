#!/usr/bin/env bash
# quellpack's command line: usage and options, fatal messages and their exit
# status, where the statistics go, and the example parameter files.
set -uo pipefail

: "${QUELL_BIN_DIR:?QUELL_BIN_DIR must point at the build directory}"
: "${QUELL_SOURCE_DIR:?QUELL_SOURCE_DIR must point at the source directory}"
QUELLPACK=$(cd "$QUELL_BIN_DIR" && pwd)/encoder/quellpack
EXAMPLES=$(cd "$QUELL_SOURCE_DIR" && pwd)/examples

T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
ok() { echo "ok: $*"; }

# setline IN OUT LINE TEXT: copy of a parameter file with one line replaced.
setline() { awk -v n="$3" -v t="$4" 'NR == n { print t; next } { print }' "$1" >"$2"; }

# run DIR ARGS...: runs quellpack in DIR; sets $status, $out, $err.
run() {
  local dir=$1
  shift
  (cd "$dir" && "$QUELLPACK" "$@" >"$T/stdout" 2>"$T/stderr")
  status=$?
  out=$(cat "$T/stdout")
  err=$(cat "$T/stderr")
}

expect_status() { # what expected
  [ "$status" -eq "$2" ] && ok "$1: status $2" || fail "$1: status $status, expected $2"
}

# --- conventions: --help and --version on stdout with status 0; a wrong
# argument count or option: the usage on stderr, status 1; nothing created ---
banner=$(printf '\nquellpack V0.1.0, (C) the Quell authors\nUsage: quellpack in.par out.m2v\n')
hdr=$EXAMPLES/header-only.par
# args | status | where the usage goes (out, err or -) | text the other stream must hold
cli_cases=(
  "--help|0|out|"
  "-h|0|out|"
  "$hdr out.m2v --help|0|out|"
  "--version|0|-|"
  "|1|err|"
  "$hdr|1|err|"
  "$hdr out.m2v extra|1|err|"
  "--bogus $hdr out.m2v|1|err|quellpack: unknown option '--bogus'"
  "-x $hdr out.m2v|1|err|quellpack: unknown option '-x'"
  "$hdr out.m2v --threads|1|err|quellpack: option --threads needs a value"
  "--threads 0 $hdr out.m2v|1|-|quellpack: bad option '--threads 0'"
  "--mode best $hdr out.m2v|1|-|quellpack: bad option '--mode best'"
)
for row in "${cli_cases[@]}"; do
  IFS='|' read -r args want where text <<<"$row"
  d=$(mktemp -d -p "$T")
  # shellcheck disable=SC2086
  run "$d" $args
  expect_status "quellpack ${args:-(no arguments)}" "$want"
  case $where in
    out) [ "$(head -3 "$T/stdout")" = "$banner" ] && [ -z "$err" ] && grep -q -- '--threads N' "$T/stdout" ;;
    err) [ -z "$out" ] && grep -qxF -- "Usage: quellpack in.par out.m2v" "$T/stderr" ;;
    -) ! grep -q Usage "$T/stdout" "$T/stderr" ;;
  esac && ok "usage where it belongs for ${args:-no arguments}" ||
    fail "usage for '${args}': stdout '$out' / stderr '$err'"
  [ -z "$text" ] || grep -qF -- "$text" "$T/stderr" && ok "message for ${args:-no arguments}" ||
    fail "message for '$args': '$err' lacks '$text'"
  [ -z "$(ls -A "$d")" ] && ok "nothing created for ${args:-no arguments}" || fail "created: $(ls -A "$d")"
done
d=$(mktemp -d -p "$T")
run "$d" --version
[ "$out" = "quellpack V0.1.0" ] && [ -z "$err" ] && ok "version text" || fail "version: '$out' / '$err'"
(cd "$d" && "$QUELLPACK" --help | od -An -c | head -1 | grep -q '^ *\\n *q') &&
  ok "usage starts with a blank line" || fail "usage does not start with a line feed"

# Options may follow the names, and -- ends them.
d=$(mktemp -d -p "$T")
run "$d" "$hdr" a.m2v --threads 2
expect_status "options after the names" 0
run "$d" --threads 2 -- "$hdr" b.m2v
expect_status "-- before the names" 0
cmp -s "$d/a.m2v" "$d/b.m2v" && ok "same stream either way" || fail "streams differ"

# --quiet silences the warnings about the parameter file and nothing else.
d=$(mktemp -d -p "$T")
setline "$hdr" "$d/p.par" 22 "1   /* constrained_parameters_flag: forced to 0 in MPEG-2 */"
run "$d" p.par loud.m2v
cp "$T/stderr" "$d/loud.err"
case $err in *"Warning: setting constrained_parameters_flag = 0"*) ok "the forcing warns" ;; *) fail "no warning: '$err'" ;; esac
for q in -q --quiet; do
  run "$d" "$q" p.par quiet.m2v
  expect_status "$q" 0
  [ -z "$err" ] && cmp -s "$d/loud.m2v" "$d/quiet.m2v" && ok "$q: no warning, the same stream" ||
    fail "$q: '$err'"
done

# --- a parameter file that does not exist ---
d=$(mktemp -d -p "$T")
run "$d" nosuch.par out.m2v
expect_status "missing parameter file" 1
[ "$(cat "$T/stderr")" = "Couldn't open parameter file nosuch.par" ] && [ -z "$out" ] &&
  ok "missing parameter file message" || fail "missing parameter file message: '$err'"
[ ! -e "$d/out.m2v" ] && ok "no output file after a parameter error" || fail "output file created"
printf 'Couldn'\''t open parameter file nosuch.par\n' | cmp -s - "$T/stderr" &&
  ok "message ends in one line feed" || fail "message bytes differ: $(od -c "$T/stderr")"

# --- an output file that cannot be created ---
d=$(mktemp -d -p "$T")
run "$d" "$EXAMPLES/header-only.par" /nonexistent-dir/out.m2v
expect_status "uncreatable output" 1
[ "$err" = "Couldn't create output file /nonexistent-dir/out.m2v" ] && ok "uncreatable output message" ||
  fail "uncreatable output message: '$err'"

# --- a checked value: fatal, before any output exists ---
d=$(mktemp -d -p "$T")
setline "$EXAMPLES/header-only.par" "$d/p.par" 20 "113   /* vbv_buffer_size */"
run "$d" p.par out.m2v
expect_status "level limit" 1
[ "$err" = "vbv_buffer_size exceeds High Level limit" ] && [ ! -e "$d/out.m2v" ] &&
  ok "level limit message, no output" || fail "level limit: '$err'"

# --- hostile name templates are refused before any output ---
for tpl in '%s' '%n' '%d%d' '%99999d'; do
  d=$(mktemp -d -p "$T")
  setline "$EXAMPLES/header-only.par" "$d/p.par" 3 "$tpl   /* reconstructed */"
  run "$d" p.par out.m2v
  expect_status "template $tpl" 1
  case $err in
    "invalid reconstructed picture name template \"$tpl\": "?*) ok "template $tpl refused" ;;
    *) fail "template $tpl: '$err'" ;;
  esac
  [ ! -e "$d/out.m2v" ] && [ ! -e "$d/stat.out" ] && ok "no output for template $tpl" ||
    fail "output created for template $tpl"
done

# --- a long name does not overflow anything ---
long=$(printf 'n%.0s' $(seq 1 240))
d=$(mktemp -d -p "$T")
run "$d" "$long.par" "/nonexistent-dir/$long"
expect_status "long parameter file name" 1
[ "$err" = "Couldn't open parameter file $long.par" ] && ok "long name message intact" ||
  fail "long name message: '$err'"

# --- statistics: "-" means the standard output, a name means that file ---
d=$(mktemp -d -p "$T")
setline "$EXAMPLES/header-only.par" "$d/file.par" 6 "stat.txt   /* statistics file */"
setline "$EXAMPLES/header-only.par" "$d/dash.par" 6 "-   /* statistics file */"
run "$d" file.par a.m2v
expect_status "statistics to a file" 0
[ -e "$d/stat.txt" ] && [ -z "$out" ] && ok "statistics file written, stdout quiet" ||
  fail "statistics file missing or stdout used: '$out'"
run "$d" dash.par b.m2v
expect_status "statistics to stdout" 0
cmp -s "$T/stdout" "$d/stat.txt" && ok "stdout carries the same report as the file" ||
  fail "stdout report differs from the file report"
[ ! -e "$d/-" ] && ok "no file named -" || fail "a file named - was created"
cmp -s "$d/a.m2v" "$d/b.m2v" && ok "same stream either way" || fail "streams differ"
if [ -s "$d/stat.txt" ] && [ -w /dev/full ]; then
  (cd "$d" && "$QUELLPACK" dash.par e.m2v >/dev/full 2>"$T/stderr")
  status=$?
  expect_status "statistics to a full standard output" 1
  [ "$(cat "$T/stderr")" = "Couldn't write statistics to the standard output" ] &&
    ok "full standard output message" || fail "full standard output: '$(cat "$T/stderr")'"
else
  echo "NOTE: empty statistics report (or no /dev/full): full-stdout check not reachable yet"
fi
setline "$EXAMPLES/header-only.par" "$d/bad.par" 6 "/nonexistent-dir/stat.out"
run "$d" bad.par c.m2v
expect_status "uncreatable statistics file" 1
[ "$err" = "Couldn't create statistics output file /nonexistent-dir/stat.out" ] &&
  ok "statistics file message" || fail "statistics file message: '$err'"

# --- the example files need no forcing and pass every check ---
# (quellpar's preset-*.par files are encoded by test_presets.)
for par in "$EXAMPLES"/*.par; do
  case $par in */preset-*.par) continue ;; esac
  d=$(mktemp -d -p "$T")
  setline "$par" "$d/p.par" 8 "0   /* nframes */"
  run "$d" p.par out.m2v
  expect_status "example $(basename "$par")" 0
  case $err in *Warning*) fail "example $(basename "$par") warns: $err" ;; esac
  [ -e "$d/out.m2v" ] || fail "example $(basename "$par"): no output file"
done
cmp -s <(sed 8d "$EXAMPLES/header-only.par") <(sed 8d "$EXAMPLES/mpeg2-mpml.par") &&
  ok "header-only.par differs from the MP@ML file only in nframes" ||
  fail "header-only.par and mpeg2-mpml.par differ beyond line 8"

# --- the first line of the parameter file travels as user data ---
d=$(mktemp -d -p "$T")
run "$d" "$EXAMPLES/header-only.par" out.m2v
hex() { od -An -v -tx1 | tr -d ' \n'; }
want=$({ printf '\0\0\1\262'; head -1 "$EXAMPLES/header-only.par"; } | hex)
case $(hex <"$d/out.m2v") in
  *"$want"*) ok "user data carries line 1 with its line end" ;;
  *) fail "user data with line 1 not found in the stream" ;;
esac

# --- a full disk is an error, not a success ---
d=$(mktemp -d -p "$T")
run "$d" "$EXAMPLES/header-only.par" out.m2v
if [ -s "$d/out.m2v" ] && [ -w /dev/full ]; then
  run "$d" "$EXAMPLES/header-only.par" /dev/full
  expect_status "write to a full device" 1
  [ "$err" = "Couldn't write output file /dev/full: No space left on device" ] && ok "full device message" ||
    fail "full device message: '$err'"
else
  echo "NOTE: header-only run wrote no bytes (or no /dev/full): full-device check not reachable yet"
fi

echo "$fails failure(s)"
[ "$fails" -eq 0 ]
