# quellunpack's command line: each case lists the arguments and the exact
# standard output, standard error and exit code expected of them.
source "$QUELL_SOURCE_DIR/tests/e2e/lib.sh"
cd "$T"

# A sequence header (176x144, 25 Hz, default matrices) and a sequence end:
# a valid stream without pictures.
printf '\x00\x00\x01\xB3\x0B\x00\x90\x13\xFF\xFF\xE0\x00\x00\x00\x01\xB7' >seq.m2v
# The same behind an MPEG-1 pack header and a video packet.
printf '\x00\x00\x01\xBA\x21\x00\x01\x00\x01\x80\x1B\x91' >seq.mpg
printf '\x00\x00\x01\xE0\x00\x11\x0F' >>seq.mpg
cat seq.m2v >>seq.mpg
printf '\x00\x00\x01\xB9' >>seq.mpg
# Leading garbage before the first start code is skipped.
{ printf '\x12\x34\x00\x00'; cat seq.m2v; } >late.m2v
# A sequence header, one I picture header without slices, the end code.
printf '\x00\x00\x01\xB3\x0B\x00\x90\x13\xFF\xFF\xE0\x00\x00\x00\x01\x00\x00\x0F\xFF\xF8\x00\x00\x01\xB7' >pic.m2v
printf '\x47\x40\x00\x10\x00\x00\x01\xB3' >ts.ts
: >empty.m2v
printf '\x00\x00\x01\x00\x00\x0F\xFF\xF8' >picture_first.m2v
# pic.m2v with one slice whose first macroblock_address_increment is invalid.
{ head -c 20 pic.m2v; printf '\x00\x00\x01\x01\x08\x01\xFF\xFF\x00\x00\x01\xB7'; } >badslice.m2v

USAGE='Usage:  quellunpack {options}
Options: -b  file  main bitstream (base or spatial enhancement layer)
         -cn file  conformance report (n: level)
         -e  file  enhancement layer bitstream (SNR or Data Partitioning)
         -f        store/display interlaced video in frame format
         -g        concatenated file format for substitution method (-x)
         -h        print this text (also --help)
         -in file  information & statistics report  (n: level)
         -jn       decode slices on n threads (1..256, default: all cores)
         -l  file  file name pattern for lower layer sequence
                   (for spatial scalability)
         -on file  output format (0:YUV 1:SIF 2:TGA 3:PPM 4:X11 5:X11HiQ)
         -q        disable warnings to stderr
         -r        use double precision reference IDCT
         -t        enable low level tracing to stdout
         -u  file  print user_data to stdio or file
         -vn       verbose output (n: level)
         -x  file  filename pattern of picture substitution sequence
         --max-size WxH  accept pictures up to W by H (default: the
                   largest size of the stream profile)
         --version print the version and exit

File patterns:  for sequential filenames, "printf" style, e.g. rec%d
                 or rec%d%c for fieldwise storage
Levels:        0:none 1:sequence 2:picture 3:slice 4:macroblock 5:block

Example:       quellunpack -b bitstream.mpg -f -r -o0 rec%d
         '

# run NAME RC STDOUT STDERR ARGS... : STDOUT and STDERR take backslash
# escapes (printf %b), so \n and \0 can be spelled out. Standard input is
# the file $STDIN names (default: none).
run() {
  local name=$1 rc=$2 out=$3 err=$4 got=0
  shift 4
  printf '%b' "$out" >want.out
  printf '%b' "$err" >want.err
  "$QUELLUNPACK" "$@" <"${STDIN:-/dev/null}" >got.out 2>got.err || got=$?
  local ok=1
  [ "$got" = "$rc" ] || { ok=0; fail "$name: exit code $got, expected $rc"; }
  cmp -s got.out want.out || { ok=0; fail "$name: stdout $(od -c got.out | head -5), expected $(od -c want.out | head -5)"; }
  cmp -s got.err want.err || { ok=0; fail "$name: stderr $(od -c got.err | head -5), expected $(od -c want.err | head -5)"; }
  [ $ok = 1 ] && pass "$name"
  return 0
}

# The banner's version and author texts are ours; the rest is fixed, down to
# the last line of nine blanks and its line feed.
"$QUELLUNPACK" >usage.out 2>usage.err && rc=0 || rc=$?
printf '%s\n' "$USAGE" >usage.want
if [ $rc = 0 ] && [ ! -s usage.err ] && [ -z "$(sed -n 1p usage.out)" ] &&
  sed -n 2p usage.out | grep -q '^quellunpack .*, .' && tail -n +3 usage.out | cmp -s - usage.want; then
  pass "no arguments: banner and usage"
else
  fail "no arguments: exit $rc, output: $(head -c 400 usage.out)"
fi

HINT="Try 'quellunpack --help' for the options.\n"
NOB="There must be a main bitstream specified (-b filename)\n$HINT"
run "plain stream" 0 '' '' -b seq.m2v
run "system stream" 0 '' '' -b seq.mpg
run "garbage before the first start code" 0 '' '' -b late.m2v
run "options in upper case, with trailing text" 0 '' '' -Bitstream seq.m2v -Quiet -F -G -R -U
run "-o4 takes no file name: the next word is skipped" 0 '' '' -o4 word -b seq.m2v
run "-o5 likewise" 0 '' '' -b seq.m2v -o5 word
run "-o without digits selects format 0" 0 '' '' -o out%d -b seq.m2v
run "-o with a pattern holding conversions is refused up front" 1 '' \
  "invalid file name pattern \"%s%n%d%99999d\": unsupported conversion '%s'\n" -b seq.m2v -o0 '%s%n%d%99999d'
run "notices for facilities not built" 0 \
  'This program not compiled for Verify_Flag option\nWARNING: This program not compiled for -i option\nWARNING: This program not compiled for -t option\nThis program not compiled for -v option\n' \
  '' -c2 report.txt -i3 info.txt -t -v4 -b seq.m2v
run "missing main bitstream" 1 '' 'Base layer input file nothere.m2v not found\n' -b nothere.m2v
run "file name with conversions is printed as it is" 1 '' \
  'Base layer input file %s%n%d%x not found\n' -b '%s%n%d%x'
long=$(printf 'n%.0s' $(seq 1 5000))
run "very long file name" 1 '' "Base layer input file $long not found\n" -b "$long"

# Option errors: status 255, the error line and a hint on stderr, nothing on
# stdout but the notices of options read before.
BERR="ERROR: -b must be followed the main bitstream filename\n$HINT"
FERR() { printf 'ERROR: -%s must be followed by filename\\n%s' "$1" "$HINT"; }
JERR="ERROR: -j must be followed by a number of threads from 1 to 256\n$HINT"
SERR="ERROR: --max-size must be followed by a size WxH, each from 1 to 16383\n$HINT"
while IFS='|' read -r name err args; do
  # shellcheck disable=SC2086 # the arguments are words
  run "$name" 255 '' "$err" $args
done <<CASES
-b without a file name|$BERR|-b
-b followed by an option|$BERR|-b -q seq.m2v
no -b at all|$NOB|-q
-e without a file name|$(FERR e)|-b seq.m2v -e
-e followed by an option|$(FERR e)|-e -b seq.m2v
-l without a file name|$(FERR l)|-b seq.m2v -l
-x without a file name|$(FERR x)|-b seq.m2v -x
-o0 without a file name|$(FERR o)|-b seq.m2v -o0
-o without a file name|$(FERR o)|-o
--max-size without a size|$SERR|-b seq.m2v --max-size
--max-size of one number|$SERR|-b seq.m2v --max-size 720
--max-size of zero width|$SERR|-b seq.m2v --max-size 0x576
--max-size beyond a header's sizes|$SERR|-b seq.m2v --max-size=16384x16
--max-size with trailing text|$SERR|-b seq.m2v --max-size 720x576p
undefined word option|undefined option --frobnicate ignored. Exiting program\n|-b seq.m2v --frobnicate
a lone dash|undefined option - ignored. Exiting program\n|-b seq.m2v -
undefined option with more text|undefined option -k ignored. Exiting program\n|-kitten
undefined option stops before the main bitstream check|undefined option -s ignored. Exiting program\n|-s
CASES
run "notice before an option error" 255 \
  'This program not compiled for Verify_Flag option\n' "$(FERR e)" -c -e
for arg in -j -j0 -j257 -j1000000000000 -j4x -j-2 -j+3 '-j 4'; do
  run "thread count $arg refused" 255 '' "$JERR" -b seq.m2v "$arg"
done
run "thread counts 1 and 256, in either case" 0 '' '' -j1 -b seq.m2v -J256
for letter in a d k m n p s w z D Z 1; do
  run "undefined option -$letter" 255 '' "undefined option -$letter ignored. Exiting program\n" -b seq.m2v -$letter
done

# Help and version: on stdout, status 0, acted on where they stand (the
# faulty -e after them is never reached). Help is the usage with the output
# formats beyond the classic ones.
banner=$(sed -n 2p usage.out)
sed '/^         -on file/a\                   6:YUV4MPEG2, one file or - for stdout' usage.out >help.want
for help in -h -H --help; do
  "$QUELLUNPACK" -b nothere.m2v "$help" -e >help.out 2>help.err && rc=0 || rc=$?
  if [ $rc = 0 ] && [ ! -s help.err ] && cmp -s help.out help.want; then
    pass "$help: the usage on stdout, status 0"
  else
    fail "$help: status $rc, $(head -c 200 help.out help.err)"
  fi
done
run "--version" 0 "${banner%, *}\n" '' --version -e
case "$banner" in "quellunpack V"*", "*) pass "version line from the banner" ;; *) fail "banner: $banner" ;; esac

# Decoder diagnostics go to stderr, and -q silences them there as well.
DIAG='Invalid macroblock_address_increment code\nstart_of_slice(): MBAinc unsuccessful\nstart_of_slice(): Premature end of picture\n'
for j in -j1 -j2; do
  run "damaged slice $j: diagnostics on stderr" 0 '' "$DIAG" $j -b badslice.m2v
  run "damaged slice $j: -q silences them" 0 '' '' $j -q -b badslice.m2v
done
run "a picture without slices is skipped" 0 '' 'picture without slices skipped\n' -b pic.m2v
run "-q silences that too" 0 '' '' -q -b pic.m2v
run "missing enhancement bitstream" 1 '' 'enhancment layer bitstream file nothere.m2v not found\n' \
  -b seq.m2v -e nothere.m2v
run "two streams without a scalable layer" 1 '' 'unsupported scalability mode\n' -q -b pic.m2v -e pic.m2v
run "transport stream" 1 '' 'Decoder currently does not parse transport streams\n' -b ts.ts
run "empty stream" 1 '' 'Unable to recognize stream type\n' -b empty.m2v
run "stream starting with a picture" 1 '' 'Unable to recognize stream type\n' -b picture_first.m2v

# The stream type is told from bytes kept for decoding, so a named pipe and
# the standard input (a file or a pipe) are read as files are.
mkfifo pipe.m2v
for f in seq.m2v seq.mpg late.m2v; do
  timeout 10 sh -c "cat $f >pipe.m2v" 2>/dev/null &
  run "main bitstream $f from a named pipe" 0 '' '' -b pipe.m2v
  wait || true
  STDIN=$f run "main bitstream $f on standard input" 0 '' '' -b -
done
STDIN=ts.ts run "a transport stream on standard input" 1 '' \
  'Decoder currently does not parse transport streams\n' -b -
STDIN=/dev/null run "empty standard input" 1 '' 'Unable to recognize stream type\n' -b -
run "-e - stays refused" 255 '' "$(FERR e)" -b seq.m2v -e -

# A stream without pictures writes no picture.
run "no pictures, no output files" 0 '' '' -b seq.m2v -o0 rec%d
if ls rec* >/dev/null 2>&1; then fail "files written for a stream without pictures"; else pass "nothing written"; fi

finish
