#!/usr/bin/env python3
"""quellstat: quellpack's statistics report as a CSV table and an SVG chart.

usage: quellstat.py REPORT [--csv OUT.csv] [--svg OUT.svg] [--bit-rate BPS]

REPORT is the file named on line 6 of the parameter file. Without --csv or
--svg the table goes to the standard output; "-" names the standard output.

One row per coded picture (a frame, or each field of a frame coded as two
field pictures), in display order:

  picture           display number of the frame
  type              I, P or B as coded (the second field of an I frame is a
                    P field; a quality-mode scene cut is an I picture)
  bits              bits of the picture (the report's S)
  target_bits       the rate control's target (T)
  avg_quant         average quantiser (Q, one decimal in the report)
  vbv_fullness_bits bits in the decoder's buffer just before the picture is
                    taken out: decoding_time * bit_rate / 90000 - bitcount,
                    from the report's vbv_delay line; empty when the bit rate
                    is neither given (--bit-rate) nor found (see below)
  psnr_y, psnr_u, psnr_v
                    10 log10(255^2 / MSE) from the report's MSE, which has
                    three significant digits (so up to 0.02 dB off the exact
                    figure); a picture equal to its source has the report's
                    MSE floor 0.00001, 98.131 dB
  coding            the picture's coding index (the report's "Frame" number)
  field             1 or 2 for the first and second field picture of a frame,
                    empty for a frame picture
  vbv_delay         as the report gives it (90 kHz ticks)
  stuffing_bytes    zero bytes written before the picture to keep the
                    buffer from overflowing

The report does not name the bit rate. Unless --bit-rate gives it, it is
worked out from the vbv_delay lines not clamped (0 < vbv_delay < 65535):
each says floor(decoding_time - bitcount * 90000 / bit_rate), which bounds
the rate from both sides; the middle of what all of them leave is taken
(within a few parts in a million after a few pictures). A variable-rate
report, whose lines no single rate explains, leaves the column empty.

The chart has four panels over the picture number: bits per picture coloured
by type with the target, average quantiser, buffer fullness, and PSNR of Y,
U and V. Each panel is a <g class="panel" id="panel-..."> whose data points
are elements of class "mark" (the PSNR panel: "mark y", "mark u", "mark v").

A file that is no statistics report, or one cut short inside a picture, ends
the program with a message on the standard error stream and status 1.
"""

import math
import re
import sys
from xml.sax.saxutils import escape

COLUMNS = ["picture", "type", "bits", "target_bits", "avg_quant", "vbv_fullness_bits",
           "psnr_y", "psnr_u", "psnr_v", "coding", "field", "vbv_delay", "stuffing_bytes"]
TYPE_COLOURS = {"I": "#d62728", "P": "#1f77b4", "B": "#2ca02c"}
COMPONENT_COLOURS = {"y": "#333333", "u": "#1f77b4", "v": "#d62728"}


class ReportError(Exception):
    pass


# ---- reading the report ----

RE_FRAME = re.compile(r"^Frame (\d+) \(#(\d+) in display order\):$")
RE_TYPE = re.compile(r"^ picture_type=([IPB])$")
RE_TARGET = re.compile(r"^ target number of bits: T=(-?\d+)$")
RE_VBV = re.compile(r"^vbv_delay=(-?\d+) \(bitcount=(\d+), decoding_time=([0-9.]+), "
                    r"bitcnt_EOP=(\d+)\)$")
RE_STUFF = re.compile(r"^ stuffing after the previous picture: (\d+) bytes$")
RE_BITS = re.compile(r"^ actual number of bits: S=(\d+)$")
RE_QUANT = re.compile(r"^ average quantization parameter Q=([0-9.]+)$")
RE_SNR = re.compile(r"^([YUV]): variance=\s*[-0-9.e+]+, MSE=\s*([0-9.e+-]+) \(")
# What every picture's block must give, and how the message names it.
NEEDED = {"target_bits": "target (T=)", "vbv": "vbv_delay line", "bits": "bits (S=)",
          "avg_quant": "average quantiser (Q=)", "mse_y": "Y line", "mse_u": "U line",
          "mse_v": "V line"}


def name_of(pic):
    field = " (its second picture)" if pic["index"] == 2 else ""
    return f"the picture at coding index {pic['coding']}{field}"


def read_report(path):
    """The report's coded pictures, in report (coding) order, as dicts."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as err:
        raise ReportError(f"cannot read {path}: {err.strerror}")
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        raise ReportError(f"{path} is not a statistics report (it is not plain text)")
    if "\nrate control: sequence initialization\n" not in "\n" + text:
        raise ReportError(f"{path} is not a quellpack statistics report "
                          "(no rate control sequence initialization)")

    pictures = []
    frame = None  # (coding, display, type) of the current frame heading
    pic = None
    map_rows = None  # rows of a picture's maps, from the first one
    in_map = None
    rows_seen = 0

    def close_picture(where):
        nonlocal pic, in_map
        if pic is None:
            return
        missing = [text for k, text in NEEDED.items() if k not in pic]
        if in_map is not None:
            end_map(where)
        if missing or not pic.get("mquant_map"):
            raise ReportError(f"{path}: the report ends or breaks off inside {name_of(pic)} "
                              f"({where}): no {', '.join(missing) or 'mquant map'}")
        pictures.append(pic)
        pic = None

    def end_map(where):
        nonlocal in_map, map_rows
        if map_rows is None:
            map_rows = rows_seen
        elif rows_seen != map_rows:
            raise ReportError(f"{path}: the {in_map} of {name_of(pic)} has {rows_seen} rows, "
                              f"the first picture's {map_rows} ({where})")
        if in_map == "mquant map":
            pic["mquant_map"] = True
        in_map = None

    lines = text.split("\n")
    for number, line in enumerate(lines, 1):
        where = f"line {number}"
        if in_map is not None:
            if line.strip() == "":
                if rows_seen:
                    end_map(where)
                continue
            if line[:1] in (" ", "I", "P", "B", "F", "f", "D", "d", "b", "S", "0", "p") and \
                    re.fullmatch(r"[ A-Za-z0-9]*", line):
                rows_seen += 1
                continue
            end_map(where)
        m = RE_FRAME.match(line)
        if m:
            close_picture(where)
            frame = {"coding": int(m.group(1)), "picture": int(m.group(2)), "type": None,
                     "count": 0, "scene_cut": False}
            continue
        if line == "rate control: start of picture":
            close_picture(where)
            if frame is None or frame["type"] is None:
                raise ReportError(f"{path}: a picture without its heading ({where})")
            frame["count"] += 1
            if frame["count"] > 2:
                raise ReportError(f"{path}: more than two pictures under one heading ({where})")
            kind = frame["type"]
            if frame["count"] == 2 and kind == "I":
                kind = "P"  # the second field of an I frame is predicted from the first
            if frame["scene_cut"] and frame["count"] == 1:
                kind = "I"
            pic = {"coding": frame["coding"], "picture": frame["picture"], "type": kind,
                   "frame": frame, "index": frame["count"], "stuffing_bytes": 0}
            continue
        if line in ("macroblock_type map:", "mquant map:"):
            if pic is None:
                raise ReportError(f"{path}: a map outside a picture ({where})")
            in_map, rows_seen = line[:-1], 0
            continue
        m = RE_TYPE.match(line)
        if m and frame is not None and pic is None:
            frame["type"] = m.group(1)
            continue
        if line == " quality mode: scene cut, coded as an I picture" and frame is not None:
            frame["scene_cut"] = True
            continue
        if pic is None:
            continue
        m = RE_TARGET.match(line)
        if m:
            pic["target_bits"] = int(m.group(1))
            continue
        m = RE_VBV.match(line)
        if m:
            pic["vbv"] = (int(m.group(1)), int(m.group(2)), float(m.group(3)))
            continue
        m = RE_STUFF.match(line)
        if m:
            pic["stuffing_bytes"] = int(m.group(1))
            continue
        m = RE_BITS.match(line)
        if m:
            pic["bits"] = int(m.group(1))
            continue
        m = RE_QUANT.match(line)
        if m:
            pic["avg_quant"] = float(m.group(1))
            continue
        m = RE_SNR.match(line)
        if m:
            try:
                mse = float(m.group(2))
            except ValueError:
                raise ReportError(f"{path}: bad MSE '{m.group(2)}' ({where})")
            if not mse > 0:
                raise ReportError(f"{path}: bad MSE '{m.group(2)}' ({where})")
            pic["mse_" + m.group(1).lower()] = mse
            continue
    close_picture("at its end")
    if not pictures:
        raise ReportError(f"{path}: the report holds no coded picture")
    for p in pictures:  # a frame with two pictures was coded as two fields
        p["field"] = p["index"] if p["frame"]["count"] == 2 else None
    return pictures


def bit_rate_of(pictures):
    """The constant bit rate the vbv_delay lines imply, or None.

    vbv_delay = floor(decoding_time - bitcount * 90000 / bit_rate) where it is
    not clamped, so each such line bounds the rate from both sides (the
    decoding time is printed to 0.01 ticks); the rate is the middle of what
    all the lines leave. None when no line bounds it or the lines disagree
    (a variable rate).
    """
    lo, hi = 0.0, math.inf
    for p in pictures:
        delay, bitcount, decoding_time = p["vbv"]
        if not 0 < delay < 65535 or bitcount == 0:
            continue
        lo = max(lo, bitcount * 90000.0 / (decoding_time + 0.005 - delay))
        span = decoding_time - 0.005 - delay - 1
        if span > 0:
            hi = min(hi, bitcount * 90000.0 / span)
    if lo == 0.0 or math.isinf(hi) or lo > hi:
        return None
    return (lo + hi) / 2


def table(pictures, bit_rate):
    rows = []
    for p in pictures:
        delay, bitcount, decoding_time = p["vbv"]
        fullness = "" if bit_rate is None else \
            str(round(decoding_time * bit_rate / 90000.0 - bitcount))
        rows.append({
            "picture": p["picture"], "type": p["type"], "bits": p["bits"],
            "target_bits": p["target_bits"], "avg_quant": f"{p['avg_quant']:.1f}",
            "vbv_fullness_bits": fullness,
            "psnr_y": f"{10 * math.log10(65025.0 / p['mse_y']):.3f}",
            "psnr_u": f"{10 * math.log10(65025.0 / p['mse_u']):.3f}",
            "psnr_v": f"{10 * math.log10(65025.0 / p['mse_v']):.3f}",
            "coding": p["coding"], "field": "" if p["field"] is None else p["field"],
            "vbv_delay": delay, "stuffing_bytes": p["stuffing_bytes"],
        })
    rows.sort(key=lambda r: (r["picture"], r["field"] or 0))
    return rows


def write_csv(rows, out):
    out.write(",".join(COLUMNS) + "\n")
    for r in rows:
        out.write(",".join(str(r[c]) for c in COLUMNS) + "\n")


# ---- the chart ----

def nice_ticks(lo, hi, count=5):
    """Round tick values covering [lo, hi]."""
    if hi <= lo:
        hi = lo + 1
    raw = (hi - lo) / count
    mag = 10 ** math.floor(math.log10(raw))
    step = next(s * mag for s in (1, 2, 2.5, 5, 10) if s * mag >= raw)
    ticks = [math.floor(lo / step) * step]
    while ticks[-1] < hi - step * 1e-9:
        ticks.append(round(ticks[0] + step * len(ticks), 10))
    return ticks


def fmt_tick(v):
    if abs(v) >= 1e6:
        return f"{v / 1e6:g}M"
    if abs(v) >= 1e4:
        return f"{v / 1e3:g}k"
    return f"{v:g}"


class Panel:
    def __init__(self, ident, title, unit, top, x_of, width, height=165):
        self.ident, self.title, self.unit = ident, title, unit
        self.top, self.x_of, self.width, self.height = top, x_of, width, height
        self.parts = []

    def scale(self, lo, hi):
        self.ticks = nice_ticks(lo, hi)
        self.lo, self.hi = self.ticks[0], self.ticks[-1]
        if self.hi == self.lo:
            self.hi = self.lo + 1

    def y_of(self, v):
        return self.top + self.height * (1 - (v - self.lo) / (self.hi - self.lo))


def chart(rows, bit_rate, title):
    left, right, width = 80, 150, 1180
    plot_w = width - left - right
    n_pics = max(r["picture"] for r in rows) + 1
    fields = any(r["field"] != "" for r in rows)

    def x_of(r):  # the centre of the picture's slot; fields share their frame's
        slot = plot_w / n_pics
        off = 0.5 if not fields else (0.25 if r["field"] in ("", 1) else 0.75)
        return left + slot * (r["picture"] + off)

    bar_w = max(1.0, plot_w / n_pics * (0.4 if fields else 0.75))
    out = []
    panels = []
    top = 50
    gap = 55
    specs = [
        ("bits", "bits per picture (bars) and target (ticks)", "bits"),
        ("quant", "average quantiser", "Q"),
        ("vbv", "VBV buffer fullness before the picture is decoded", "bits"),
        ("psnr", "PSNR", "dB"),
    ]
    for ident, ptitle, unit in specs:
        panels.append(Panel(ident, ptitle, unit, top, x_of, plot_w))
        top += panels[-1].height + gap
    x_label_y = top - gap + 38
    height = x_label_y + 14

    out.append(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
               f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">')
    out.append(f'<rect width="{width}" height="{height}" fill="white"/>')
    out.append(f'<text x="{width / 2}" y="24" text-anchor="middle" font-size="16" '
               f'font-weight="bold">{escape(title)}</text>')

    def frame_of(p, legend):
        g = [f'<g class="panel" id="panel-{p.ident}">']
        g.append(f'<text x="{left}" y="{p.top - 8}" font-weight="bold">{escape(p.title)}</text>')
        g.append(f'<rect x="{left}" y="{p.top}" width="{plot_w}" height="{p.height}" '
                 f'fill="none" stroke="#888"/>')
        for t in p.ticks:
            y = p.y_of(t)
            g.append(f'<line x1="{left - 5}" y1="{y:.1f}" x2="{left + plot_w}" y2="{y:.1f}" '
                     f'stroke="#e4e4e4"/>')
            g.append(f'<line x1="{left - 5}" y1="{y:.1f}" x2="{left}" y2="{y:.1f}" '
                     f'stroke="#444"/>')
            g.append(f'<text x="{left - 8}" y="{y + 4:.1f}" text-anchor="end">'
                     f'{fmt_tick(t)}</text>')
        g.append(f'<text transform="translate({left - 58},{p.top + p.height / 2}) rotate(-90)" '
                 f'text-anchor="middle">{escape(p.unit)}</text>')
        step = max(1, nice_ticks(0, n_pics, 10)[1] - nice_ticks(0, n_pics, 10)[0])
        bottom = p.top + p.height
        k = 0
        while k < n_pics:
            x = left + plot_w / n_pics * (k + 0.5)
            g.append(f'<line x1="{x:.1f}" y1="{bottom}" x2="{x:.1f}" y2="{bottom + 5}" '
                     f'stroke="#444"/>')
            g.append(f'<text x="{x:.1f}" y="{bottom + 18}" text-anchor="middle">{k}</text>')
            k += int(step)
        ly = p.top + 12
        for label, colour, shape in legend:
            lx = left + plot_w + 15
            if shape == "rect":
                g.append(f'<rect x="{lx}" y="{ly - 9}" width="12" height="10" fill="{colour}"/>')
            else:
                g.append(f'<line x1="{lx}" y1="{ly - 4}" x2="{lx + 12}" y2="{ly - 4}" '
                         f'stroke="{colour}" stroke-width="2"/>')
            g.append(f'<text x="{lx + 18}" y="{ly}">{escape(label)}</text>')
            ly += 18
        return g

    types = [t for t in "IPB" if any(r["type"] == t for r in rows)]
    type_legend = [(f"{t} picture", TYPE_COLOURS[t], "rect") for t in types]

    # Bits and target.
    p = panels[0]
    p.scale(0, max(max(r["bits"] for r in rows), max(r["target_bits"] for r in rows)))
    g = frame_of(p, type_legend + [("target", "#000", "line")])
    for r in rows:
        x, y = x_of(r), p.y_of(r["bits"])
        g.append(f'<rect class="mark" data-picture="{r["picture"]}" x="{x - bar_w / 2:.1f}" '
                 f'y="{y:.1f}" width="{bar_w:.1f}" height="{p.top + p.height - y:.1f}" '
                 f'fill="{TYPE_COLOURS[r["type"]]}"><title>picture {r["picture"]} '
                 f'{r["type"]}: {r["bits"]} bits, target {r["target_bits"]}</title></rect>')
        yt = p.y_of(r["target_bits"])
        g.append(f'<line class="target" x1="{x - bar_w / 2 - 2:.1f}" y1="{yt:.1f}" '
                 f'x2="{x + bar_w / 2 + 2:.1f}" y2="{yt:.1f}" stroke="#000" stroke-width="2"/>')
    out += g + ["</g>"]

    def series(p, rows, value, colour_of, cls, label):
        pts = [(x_of(r), p.y_of(value(r)), r) for r in rows]
        g = []
        if len(pts) > 1:
            path = " ".join(f"{x:.1f},{y:.1f}" for x, y, _ in pts)
            g.append(f'<polyline points="{path}" fill="none" stroke="{colour_of(None)}" '
                     f'stroke-width="1" stroke-opacity="0.6"/>')
        for x, y, r in pts:
            g.append(f'<circle class="{cls}" data-picture="{r["picture"]}" cx="{x:.1f}" '
                     f'cy="{y:.1f}" r="3.5" fill="{colour_of(r)}"><title>picture '
                     f'{r["picture"]} {r["type"]}: {label(r)}</title></circle>')
        return g

    # Quantiser.
    p = panels[1]
    p.scale(0, max(float(r["avg_quant"]) for r in rows))
    g = frame_of(p, [(f"{t} picture", TYPE_COLOURS[t], "rect") for t in types])
    g += series(p, rows, lambda r: float(r["avg_quant"]),
                lambda r: "#666" if r is None else TYPE_COLOURS[r["type"]], "mark",
                lambda r: f"Q {r['avg_quant']}")
    out += g + ["</g>"]

    # Buffer fullness.
    p = panels[2]
    if bit_rate is None:
        p.scale(0, 1)
        g = frame_of(p, [])
        g.append(f'<text x="{left + plot_w / 2}" y="{p.top + p.height / 2}" '
                 f'text-anchor="middle">no bit rate: give --bit-rate</text>')
    else:
        vals = [int(r["vbv_fullness_bits"]) for r in rows]
        p.scale(min(0, min(vals)), max(vals))
        p.title += f" (bit rate {bit_rate / 1000:.1f} kbit/s)"
        g = frame_of(p, [(f"{t} picture", TYPE_COLOURS[t], "rect") for t in types])
        g += series(p, rows, lambda r: int(r["vbv_fullness_bits"]),
                    lambda r: "#666" if r is None else TYPE_COLOURS[r["type"]], "mark",
                    lambda r: f"{r['vbv_fullness_bits']} bits")
    out += g + ["</g>"]

    # PSNR.
    p = panels[3]
    vals = [float(r[f"psnr_{c}"]) for r in rows for c in "yuv"]
    p.scale(math.floor(min(vals)) - 1, math.ceil(max(vals)) + 1)
    g = frame_of(p, [(c.upper(), COMPONENT_COLOURS[c], "line") for c in "yuv"])
    for c in "yuv":
        g += series(p, rows, lambda r, c=c: float(r[f"psnr_{c}"]),
                    lambda r, c=c: COMPONENT_COLOURS[c], f"mark {c}",
                    lambda r, c=c: f"{c.upper()} {r['psnr_' + c]} dB")
    out += g + ["</g>"]

    out.append(f'<text x="{left + plot_w / 2}" y="{x_label_y}" text-anchor="middle">'
               f'picture (display order{", two fields each" if fields else ""})</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


# ---- command line ----

def usage(out):
    out.write(__doc__.split("\n\n", 2)[1] + "\n")


def main(argv):
    report, csv_out, svg_out, bit_rate = None, None, None, None
    args = list(argv)
    if any(a in ("-h", "--help") for a in args):
        sys.stdout.write(__doc__)
        return 0
    while args:
        a = args.pop(0)
        if a in ("--csv", "--svg", "--bit-rate"):
            if not args:
                sys.stderr.write(f"quellstat: option {a} needs a value\n")
                return 1
            v = args.pop(0)
            if a == "--csv":
                csv_out = v
            elif a == "--svg":
                svg_out = v
            else:
                try:
                    bit_rate = float(v)
                except ValueError:
                    bit_rate = -1
                if not bit_rate > 0 or math.isinf(bit_rate):
                    sys.stderr.write(f"quellstat: bad bit rate '{v}'\n")
                    return 1
        elif a.startswith("-") and a != "-":
            sys.stderr.write(f"quellstat: unknown option '{a}'\n")
            usage(sys.stderr)
            return 1
        elif report is None:
            report = a
        else:
            usage(sys.stderr)
            return 1
    if report is None:
        usage(sys.stderr)
        return 1
    if csv_out is None and svg_out is None:
        csv_out = "-"
    try:
        pictures = read_report(report)
    except ReportError as err:
        sys.stderr.write(f"quellstat: {err}\n")
        return 1
    if bit_rate is None:
        bit_rate = bit_rate_of(pictures)
    rows = table(pictures, bit_rate)
    try:
        if csv_out is not None:
            if csv_out == "-":
                write_csv(rows, sys.stdout)
            else:
                with open(csv_out, "w") as f:
                    write_csv(rows, f)
        if svg_out is not None:
            svg = chart(rows, bit_rate, f"quellpack statistics: {report}")
            if svg_out == "-":
                sys.stdout.write(svg)
            else:
                with open(svg_out, "w") as f:
                    f.write(svg)
    except OSError as err:
        sys.stderr.write(f"quellstat: cannot write {err.filename}: {err.strerror}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
