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

USAGE='Usage:  quellunpack {options}
Options: -b  file  main bitstream (base or spatial enhancement layer)
         -cn file  conformance report (n: level)
         -e  file  enhancement layer bitstream (SNR or Data Partitioning)
         -f        store/display interlaced video in frame format
         -g        concatenated file format for substitution method (-x)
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

File patterns:  for sequential filenames, "printf" style, e.g. rec%d
                 or rec%d%c for fieldwise storage
Levels:        0:none 1:sequence 2:picture 3:slice 4:macroblock 5:block

Example:       quellunpack -b bitstream.mpg -f -r -o0 rec%d
         '

# run NAME RC STDOUT STDERR ARGS... : STDOUT and STDERR take backslash
# escapes (printf %b), so \n and \0 can be spelled out.
run() {
  local name=$1 rc=$2 out=$3 err=$4 got=0
  shift 4
  printf '%b' "$out" >want.out
  printf '%b' "$err" >want.err
  "$QUELLUNPACK" "$@" >got.out 2>got.err || got=$?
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

NOB='There must be a main bitstream specified (-b filename)\n'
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
run "-b without a file name goes on" 1 \
  "ERROR: -b must be followed the main bitstream filename\n$NOB" 'Base layer input file   not found\n' -b
run "-b followed by an option" 0 \
  'ERROR: -b must be followed the main bitstream filename\n' '' -b -b seq.m2v
run "no -b at all" 1 "$NOB" 'Base layer input file   not found\n' -q
run "missing main bitstream" 1 '' 'Base layer input file nothere.m2v not found\n' -b nothere.m2v
run "file name with conversions is printed as it is" 1 '' \
  'Base layer input file %s%n%d%x not found\n' -b '%s%n%d%x'
long=$(printf 'n%.0s' $(seq 1 5000))
run "very long file name" 1 '' "Base layer input file $long not found\n" -b "$long"
run "-e without a file name" 255 'ERROR: -e must be followed by filename\n' '' -b seq.m2v -e
run "-e followed by an option" 255 'ERROR: -e must be followed by filename\n' '' -e -b seq.m2v
run "-l without a file name" 255 'ERROR: -l must be followed by filename\n' '' -b seq.m2v -l
run "-x without a file name" 255 'ERROR: -x must be followed by filename\n' '' -b seq.m2v -x
run "-o0 without a file name" 255 'ERROR: -o must be followed by filename\n' '' -b seq.m2v -o0
run "-o without a file name" 255 'ERROR: -o must be followed by filename\n' '' -o
run "notice before an option error" 255 \
  'This program not compiled for Verify_Flag option\nERROR: -e must be followed by filename\n' '' -c -e
JERR='ERROR: -j must be followed by a number of threads from 1 to 256\n'
for arg in -j -j0 -j257 -j1000000000000 -j4x -j-2 -j+3 '-j 4'; do
  run "thread count $arg refused" 255 "$JERR" '' -b seq.m2v "$arg"
done
run "thread counts 1 and 256, in either case" 0 '' '' -j1 -b seq.m2v -J256
for letter in a d h k m n p s w z D Z 1; do
  run "undefined option -$letter" 255 '' "undefined option -$letter ignored. Exiting program\n" -b seq.m2v -$letter
done
run "undefined option with more text" 255 '' 'undefined option -k ignored. Exiting program\n' -kitten
run "a lone dash" 255 '' 'undefined option -\0 ignored. Exiting program\n' -b seq.m2v -
run "undefined option stops before the main bitstream check" 255 '' \
  'undefined option -s ignored. Exiting program\n' -s
run "missing enhancement bitstream" 1 '' 'enhancment layer bitstream file nothere.m2v not found\n' \
  -b seq.m2v -e nothere.m2v
run "two streams without a scalable layer" 1 '' 'unsupported scalability mode\n' -q -b pic.m2v -e pic.m2v
run "transport stream" 1 '' 'Decoder currently does not parse transport streams\n' -b ts.ts
run "empty stream" 1 '' 'Unable to recognize stream type\n' -b empty.m2v
run "stream starting with a picture" 1 '' 'Unable to recognize stream type\n' -b picture_first.m2v

# A pipe cannot be rewound after the stream type has been read from it.
mkfifo pipe.m2v
timeout 10 sh -c 'cat seq.m2v >pipe.m2v' 2>/dev/null &
run "main bitstream from a pipe" 1 '' \
  'Base layer input file pipe.m2v cannot be read again from its start\n' -b pipe.m2v
wait || true

# A stream without pictures writes no picture.
run "no pictures, no output files" 0 '' '' -b seq.m2v -o0 rec%d
if ls rec* >/dev/null 2>&1; then fail "files written for a stream without pictures"; else pass "nothing written"; fi

finish
