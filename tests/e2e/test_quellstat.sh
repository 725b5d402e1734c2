#!/usr/bin/env bash
# tools/quellstat.py on real reports: one CSV row per coded picture, bits
# that account for the stream's size, buffer fullness within the buffer,
# PSNR that agrees with an independent computation from the source and the
# reconstruction, an SVG chart that parses with its four panels and one mark
# per picture; a damaged report is refused with a message.
. "$(dirname "$0")/lib.sh"
need python3
export STAT=$QUELL_SOURCE_DIR/tools/quellstat.py

cif="--interlaced --width 352 --height 288 --frames 7"
size="15=352 16=288 31=352 32=288"
# name | parameter overrides | quellpack options. Interlaced MPEG-2 with I,
# P and B pictures as frame pictures, as field pictures, and the quality mode.
cases=(
  "frames|$size 8=7|"
  "fields|$size 8=7 14=1|"
  "quality|$size 8=7|--mode quality"
  "quality-fields|$size 8=7 14=1|--mode quality"
)
# check.py DIR YUVCMP: the checks of one case. Everything in it is worked
# out from the stream, the pictures and the parameter file, not from the
# tool's reading of the report.
cat >"$T/check.py" <<'PY'
import csv, math, os, subprocess, sys, xml.etree.ElementTree as ET
d, yuvcmp = sys.argv[1], sys.argv[2]
par = [l.split()[0] if l.split() else "" for l in open(f"{d}/in.par")]
w, h, nframes, fieldpic = int(par[14]), int(par[15]), int(par[7]), par[13] == "1"
bit_rate, vbv_bits, topfirst = float(par[18]), int(par[19]) * 16384, par[33] == "1"
rows = list(csv.DictReader(open(f"{d}/s.csv")))
report = open(f"{d}/stat.out").read()
bad = []

# One row per coded picture: every frame once, or twice as two fields.
want = sorted((f, k) for f in range(nframes) for k in ((1, 2) if fieldpic else (0,)))
got = sorted((int(r["picture"]), int(r["field"] or 0)) for r in rows)
if got != want:
    bad.append(f"rows {got}, expected {want}")
if report.count("rate control: start of picture") != len(rows):
    bad.append("row count differs from the report's pictures")
types = {r["type"] for r in rows}
if types != {"I", "P", "B"}:
    bad.append(f"picture types {types}")

# Bits: the pictures, the stuffing (before pictures and after the last) and
# the headers make up the stream; the headers are what precedes the first
# picture start code and the sequence end code, give or take each
# picture's alignment to a byte.
data = open(f"{d}/out.m2v", "rb").read()
headers = 8 * data.find(b"\x00\x00\x01\x00") + 32
tail = 0
for line in report.splitlines():
    if line.startswith("stuffing after the last picture: "):
        tail = int(line.split()[-2])
stuffing = 8 * (sum(int(r["stuffing_bytes"]) for r in rows) + tail)
bits = sum(int(r["bits"]) for r in rows)
rest = 8 * len(data) - bits - stuffing - headers
if abs(rest) > 8 * len(rows):
    bad.append(f"{8 * len(data)} stream bits = {bits} picture + {stuffing} stuffing + {headers} header bits + {rest}")

# The buffer never holds more than its size, nor less than nothing; the rate
# the tool works out agrees with the parameter file's.
full = [int(r["vbv_fullness_bits"]) for r in rows]
if not all(0 <= v <= vbv_bits for v in full):
    bad.append(f"fullness outside 0..{vbv_bits}: {full}")
given = subprocess.run([sys.executable, os.environ["STAT"],
                        f"{d}/stat.out", "--bit-rate", str(bit_rate)], capture_output=True, text=True)
exact = [int(r["vbv_fullness_bits"]) for r in csv.DictReader(given.stdout.splitlines())]
worst_vbv = max(abs(a - b) for a, b in zip(sorted(full), sorted(exact)))
if given.returncode != 0 or worst_vbv > 100:
    bad.append(f"fullness from the worked-out rate is {worst_vbv} bits off that from the given rate")

# PSNR of each picture from the component files. The report's MSE has three
# significant digits: the tool can be no closer than that rounding allows
# (0.01 dB where the rounding is finer).
def plane(name, c):
    cw, ch = (w, h) if c == "Y" else (w // 2, h // 2)
    b = open(f"{name}.{c}", "rb").read()
    return [b[y * cw:(y + 1) * cw] for y in range(ch)]
worst, within = 0.0, 0
for r in rows:
    f, k = int(r["picture"]), int(r["field"] or 0)
    for c in "YUV":
        a, b = plane(f"{d}/src{f}", c), plane(f"{d}/rec{f}", c)
        if k:
            parity = 0 if (k == 1) == topfirst else 1
            a, b = a[parity::2], b[parity::2]
        n = sum(len(x) for x in a)
        se = sum((p - q) ** 2 for x, y in zip(a, b) for p, q in zip(x, y))
        mse = max(se / n, 0.00001)
        psnr = 10 * math.log10(65025 / mse)
        half = 0.5 * 10 ** (math.floor(math.log10(mse)) - 2)
        tol = max(0.01, 10 * math.log10((mse + half) / (mse - half)) / 2 + 0.001)
        diff = abs(float(r["psnr_" + c.lower()]) - psnr)
        worst = max(worst, diff)
        within += diff <= 0.01
        if diff > tol:
            bad.append(f"picture {f} field {k} {c}: {r['psnr_' + c.lower()]} dB, computed {psnr:.4f}")
# And frame pictures against yuvcmp (two decimals).
if not fieldpic:
    out = subprocess.run([yuvcmp, "--width", str(w), "--height", str(h), "--frames", str(nframes),
                          f"{d}/src%d", f"{d}/rec%d"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("frame ") and ":" in line:
            f = int(line.split()[1].rstrip(":"))
            v = line.split()
            r = next(r for r in rows if int(r["picture"]) == f)
            for c, dv in zip("yuv", (v[3], v[5], v[7])):
                if abs(float(r["psnr_" + c]) - float(dv)) > 0.03:
                    bad.append(f"picture {f} {c}: {r['psnr_' + c]} dB, yuvcmp {dv}")

# The chart: XML with four panels and one mark per picture in each.
svg = ET.parse(f"{d}/s.svg").getroot()
ns = "{http://www.w3.org/2000/svg}"
panels = {g.get("id"): g for g in svg.iter(ns + "g") if g.get("class") == "panel"}
if sorted(panels) != ["panel-bits", "panel-psnr", "panel-quant", "panel-vbv"]:
    bad.append(f"panels {sorted(panels)}")
for ident, g in panels.items():
    classes = [e.get("class") for e in g.iter() if (e.get("class") or "").startswith("mark")]
    groups = ["mark y", "mark u", "mark v"] if ident == "panel-psnr" else ["mark"]
    for cls in groups:
        if classes.count(cls) != len(rows):
            bad.append(f"{ident}: {classes.count(cls)} marks '{cls}' for {len(rows)} pictures")
    if len([t for t in g.iter(ns + "text")]) < 5:
        bad.append(f"{ident}: no axis labels")
if bad:
    print("; ".join(bad[:6]))
    sys.exit(1)
print(f"{len(rows)} rows, bits account for the stream ({rest:+d}), fullness within the buffer, "
      f"PSNR within {worst:.3f} dB ({within} of {3 * len(rows)} within 0.01 dB), chart with four panels")
PY
for c in "${cases[@]}"; do
  IFS='|' read -r name sets opts <<<"$c"
  D=$T/$name
  mkdir -p "$D"
  # shellcheck disable=SC2086
  par_set "$EXAMPLES/mpeg2-mpml.par" "$D/in.par" $sets
  # shellcheck disable=SC2086
  if ! (cd "$D" && "$SEQGEN" $cif src%d >/dev/null && "$QUELLPACK" $opts in.par out.m2v >/dev/null 2>&1); then
    fail "$name: quellpack failed"
    continue
  fi
  if ! python3 "$STAT" "$D/stat.out" --csv "$D/s.csv" --svg "$D/s.svg" 2>"$D/stat.err" || [ -s "$D/stat.err" ]; then
    fail "$name: quellstat: $(cat "$D/stat.err")"
    continue
  fi
  if out=$(python3 "$T/check.py" "$D" "$YUVCMP" 2>&1); then pass "$name: $out"; else fail "$name: $out"; fi
done

# --- damaged or wrong input: a message, status 1, no output files ---
R=$T/frames/stat.out
lines=$(wc -l <"$R")
head -n $((lines / 2)) "$R" >"$T/half.out"   # cut inside a picture
head -n 30 "$R" >"$T/first.out"              # cut inside the first picture
grep -v "actual number of bits" "$R" >"$T/nobits.out"
head -c 3000 /dev/urandom >"$T/random.out"
printf 'hello\nworld\n' >"$T/text.out"
: >"$T/empty.out"
sed 's/MSE=[0-9.]*/MSE=x/' "$R" >"$T/badmse.out"
bad_cases=(
  "half.out|inside the picture at coding index"
  "first.out|inside the picture at coding index 0"
  "nobits.out|no bits (S=)"
  "random.out|not"
  "text.out|is not a quellpack statistics report"
  "empty.out|is not a quellpack statistics report"
  "badmse.out|no Y line, U line, V line"
  "missing.out|cannot read"
)
for c in "${bad_cases[@]}"; do
  IFS='|' read -r file want <<<"$c"
  rm -f "$T/bad.csv" "$T/bad.svg"
  if python3 "$STAT" "$T/$file" --csv "$T/bad.csv" --svg "$T/bad.svg" >"$T/bad.out" 2>"$T/bad.err"; then
    fail "$file: accepted"
  elif grep -q "^quellstat: .*$want" "$T/bad.err" && [ ! -e "$T/bad.csv" ] && [ ! -e "$T/bad.svg" ] &&
    [ "$(wc -l <"$T/bad.err")" -eq 1 ]; then
    pass "$file: refused: $(cat "$T/bad.err")"
  else
    fail "$file: '$(cat "$T/bad.err")', expected '$want'"
  fi
done
# Command-line faults.
for args in "" "--csv" "$R --bit-rate 0" "$R --bit-rate x" "$R --frob" "$R $R"; do
  # shellcheck disable=SC2086
  if python3 "$STAT" $args >/dev/null 2>"$T/cli.err"; then fail "'$args' accepted"
  elif [ -s "$T/cli.err" ]; then pass "'$args' refused: $(head -1 "$T/cli.err")"
  else fail "'$args' refused without a message"; fi
done

finish
