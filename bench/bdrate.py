#!/usr/bin/env python3
"""Bjontegaard delta rate (BD-rate) of rate/quality curves.

For each curve the natural log of the bit rate is fitted, by least squares,
with a cubic polynomial of the quality (PSNR in dB, or SSIM turned into dB as
-10 log10(1 - SSIM)). Both polynomials are integrated over the quality range
the two curves share; the mean difference of the log rates over that range,
d, gives the BD-rate exp(d) - 1: the change in bit rate the test curve needs
for the same quality as the anchor, in percent (negative: fewer bits).

Standard library only. Two commands:

  bdrate.py pair ANCHOR TEST [--metric psnr|ssim|dpsnr]
      ANCHOR and TEST are lists of points RATE:QUALITY separated by commas
      (QUALITY in dB, or an SSIM value between 0 and 1 with --metric ssim).
      Prints the BD-rate in percent with three decimals; with dpsnr the
      BD-PSNR instead: the mean quality difference in dB over the log rate
      range both curves share (quality fitted as a cubic of the log rate).

  bdrate.py report RESULTS [--anchor NAME] [--cpu-base NAME]
      RESULTS holds one encode per line, separated by tabs:
        source encoder target_mbps kbps psnr_y ssim_y cpu_seconds
      (a field "-" marks an encode that failed or could not be measured).
      Prints the table of all encodes, then per source and on average the
      BD-rate of every encoder against the anchor (default ffmpeg-hq), on
      PSNR-Y and on SSIM-Y, its BD-PSNR-Y, and each encoder's CPU time
      divided by that of --cpu-base (default ffmpeg) over the same rates.
      A value that cannot be computed (curves apart, fewer than 4 distinct
      points) is "-", with the reason below the table.

Exit status: 0; 1 with a message on standard error when the curves do not
share a range or cannot be fitted (pair), or the file is unreadable; 2 after
printing this text for any other command line.
"""

import math
import sys


class BDError(Exception):
    pass


def solve(m, v):
    """Solves m x = v by Gaussian elimination with partial pivoting."""
    n = len(v)
    a = [list(m[i]) + [v[i]] for i in range(n)]
    for col in range(n):
        piv = max(range(col, n), key=lambda r: abs(a[r][col]))
        if abs(a[piv][col]) < 1e-12:
            raise BDError("the points do not determine a cubic (fewer than 4 distinct qualities?)")
        a[col], a[piv] = a[piv], a[col]
        for r in range(col + 1, n):
            f = a[r][col] / a[col][col]
            for c in range(col, n + 1):
                a[r][c] -= f * a[col][c]
    x = [0.0] * n
    for r in range(n - 1, -1, -1):
        s = a[r][n] - sum(a[r][c] * x[c] for c in range(r + 1, n))
        x[r] = s / a[r][r]
    return x


class Cubic:
    """Least-squares cubic y(x). x is centred and scaled to [-1, 1] before
    the fit so that the normal equations stay well conditioned."""

    def __init__(self, xs, ys):
        n = len(set(zip(xs, ys)))
        if n < 4:
            raise BDError("a curve needs at least 4 distinct points, it has %d" % n)
        lo, hi = min(xs), max(xs)
        self.mid = (lo + hi) / 2
        self.half = (hi - lo) / 2
        if self.half <= 0:
            raise BDError("the points of a curve all have the same quality")
        us = [(x - self.mid) / self.half for x in xs]
        # normal equations: sum u^(i+j) c_j = sum u^i y
        m = [[sum(u ** (i + j) for u in us) for j in range(4)] for i in range(4)]
        v = [sum(u**i * y for u, y in zip(us, ys)) for i in range(4)]
        self.c = solve(m, v)

    def integral(self, a, b):
        """The integral of y(x) dx from a to b, exactly."""
        ua, ub = (a - self.mid) / self.half, (b - self.mid) / self.half
        prim = lambda u: sum(c * u ** (k + 1) / (k + 1) for k, c in enumerate(self.c))
        return self.half * (prim(ub) - prim(ua))


def ssim_db(s):
    if not 0 <= s < 1:
        raise BDError("SSIM %g is outside [0, 1)" % s)
    return -10 * math.log10(1 - s)


def check_points(*curves):
    for name, pts in zip(("anchor", "test"), curves):
        if not pts:
            raise BDError("the %s curve has no points" % name)
        if any(r <= 0 for r, _ in pts):
            raise BDError("the %s curve has a bit rate of 0 or less" % name)


def bd_rate(anchor, test, metric="psnr"):
    """BD-rate in percent of test against anchor; each a list of
    (rate, quality) pairs, quality in dB (psnr) or as SSIM (ssim)."""
    check_points(anchor, test)
    curves = []
    for name, pts in (("anchor", anchor), ("test", test)):
        # log rate as a function of quality exists only where the quality
        # rises with the rate; elsewhere the cubic swings wildly
        pts = sorted(pts)
        for (r0, q0), (r1, q1) in zip(pts, pts[1:]):
            if r1 > r0 and q1 <= q0:
                raise BDError(
                    "the %s curve's quality does not rise with the rate (%g at %g, %g at %g)" % (name, q0, r0, q1, r1)
                )
        qs = [ssim_db(q) if metric == "ssim" else float(q) for _, q in pts]
        curves.append((qs, [math.log(r) for r, _ in pts]))
    lo = max(min(curves[0][0]), min(curves[1][0]))
    hi = min(max(curves[0][0]), max(curves[1][0]))
    if lo >= hi:
        raise BDError(
            "the curves share no quality range (anchor %.3f..%.3f, test %.3f..%.3f)"
            % (min(curves[0][0]), max(curves[0][0]), min(curves[1][0]), max(curves[1][0]))
        )
    fa, ft = Cubic(*curves[0]), Cubic(*curves[1])
    d = (ft.integral(lo, hi) - fa.integral(lo, hi)) / (hi - lo)
    return (math.exp(d) - 1) * 100


def bd_quality(anchor, test):
    """The mean PSNR difference in dB of test against anchor over the range
    of log rates both share (the quality is fitted as a cubic of the log
    rate); defined where BD-rate is not, when the quality ranges are apart."""
    check_points(anchor, test)
    curves = []
    for pts in (anchor, test):
        curves.append(([math.log(r) for r, _ in pts], [float(q) for _, q in pts]))
    lo = max(min(curves[0][0]), min(curves[1][0]))
    hi = min(max(curves[0][0]), max(curves[1][0]))
    if lo >= hi:
        raise BDError("the curves share no bit rate range")
    fa, ft = Cubic(*curves[0]), Cubic(*curves[1])
    return (ft.integral(lo, hi) - fa.integral(lo, hi)) / (hi - lo)


def parse_points(text):
    pts = []
    for item in text.split(","):
        r, sep, q = item.partition(":")
        if not sep:
            raise BDError("bad point '%s' (RATE:QUALITY)" % item)
        try:
            pts.append((float(r), float(q)))
        except ValueError:
            raise BDError("bad point '%s' (RATE:QUALITY)" % item)
    return pts


def read_results(path):
    rows = []
    with open(path) as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fs = line.split("\t")
            if len(fs) != 7:
                raise BDError("%s:%d: expected 7 fields, found %d" % (path, n, len(fs)))
            num = lambda s: None if s == "-" else float(s)
            try:
                rows.append((fs[0], fs[1], fs[2]) + tuple(num(s) for s in fs[3:]))
            except ValueError:
                raise BDError("%s:%d: a field is not a number" % (path, n))
    return rows


def fmt(v, spec, width):
    if v is None:
        return "-".rjust(width)
    return ("%" + spec) % (round(v, 6) + 0.0)  # no "-0.00"


def report(path, anchor, cpu_base):
    rows = read_results(path)
    sources, encoders = [], []
    for r in rows:
        if r[0] not in sources:
            sources.append(r[0])
        if r[1] not in encoders:
            encoders.append(r[1])

    print("%-16s %-14s %6s %9s %7s %8s %8s" % ("source", "encoder", "Mbit/s", "kbit/s", "PSNR-Y", "SSIM-Y", "CPU s"))
    for s, e, rate, kbps, psnr, ssim, cpu in rows:
        print(
            "%-16s %-14s %6s %9s %7s %8s %8s"
            % (s, e, rate, fmt(kbps, "9.1f", 9), fmt(psnr, "7.3f", 7), fmt(ssim, "8.5f", 8), fmt(cpu, "8.2f", 8))
        )

    def curve(s, e, col):
        return [(r[3], r[col]) for r in rows if r[0] == s and r[1] == e and r[3] is not None and r[col] is not None]

    def cpu_total(s, e):
        sel = [r for r in rows if r[0] == s and r[1] == e]
        if not sel or any(r[6] is None for r in sel):
            return None
        return sum(r[6] for r in sel)

    print()
    print("BD-rate against %s (negative: fewer bits for the same quality), BD-PSNR-Y in dB" % anchor)
    print("(positive: better at the same rate), CPU time against %s over the same rates" % cpu_base)
    head = ("source", "encoder", "PSNR-Y %", "SSIM-Y %", "dPSNR dB", "CPU x")
    line = "%-16s %-14s %10s %10s %9s %7s"
    print(line % head)
    sums = {e: ([], [], [], []) for e in encoders}
    notes = []
    mean = lambda xs: sum(xs) / len(xs) if xs else None
    for s in sources:
        for e in encoders:
            vals = []
            for k, (col, metric) in enumerate(((4, "psnr"), (5, "ssim"), (4, "dpsnr"))):
                try:
                    if metric == "dpsnr":
                        v = bd_quality(curve(s, anchor, col), curve(s, e, col))
                    else:
                        v = bd_rate(curve(s, anchor, col), curve(s, e, col), metric)
                    sums[e][k].append(v)
                except BDError as err:
                    v = None
                    notes.append("%s %s %s: %s" % (s, e, metric, err))
                vals.append(v)
            ca, cb = cpu_total(s, e), cpu_total(s, cpu_base)
            ratio = ca / cb if ca is not None and cb else None
            if ratio is not None:
                sums[e][3].append(ratio)
            vals.append(ratio)
            print(line % (s, e, fmt(vals[0], "+10.2f", 10), fmt(vals[1], "+10.2f", 10), fmt(vals[2], "+9.3f", 9), fmt(vals[3], "7.2f", 7)))
    partial = False
    for e in encoders:
        p, q, d, c = sums[e]
        gmean = math.exp(sum(math.log(x) for x in c) / len(c)) if c and all(x > 0 for x in c) else None
        cells = []
        for v, xs, spec, width in ((mean(p), p, "+9.2f", 10), (mean(q), q, "+9.2f", 10), (mean(d), d, "+8.3f", 9), (gmean, c, "6.2f", 7)):
            mark = "*" if xs and len(xs) < len(sources) else " "
            partial = partial or mark == "*"
            cells.append(fmt(v, spec, width) + mark if v is not None else "-".rjust(width))
        print(line % tuple(["average", e] + cells))
    print("(average: mean over the sources; CPU: geometric mean of the ratios", end="")
    print("; *: over the sources where it is defined)" if partial else ")")
    for n in notes:
        print("n/a: " + n)


def main(argv):
    args = argv[1:]
    opts = {}
    pos = []
    i = 0
    while i < len(args):
        if args[i].startswith("--") and i + 1 < len(args):
            opts[args[i][2:]] = args[i + 1]
            i += 2
        else:
            pos.append(args[i])
            i += 1
    try:
        if len(pos) == 3 and pos[0] == "pair":
            metric = opts.get("metric", "psnr")
            a, b = parse_points(pos[1]), parse_points(pos[2])
            if metric == "dpsnr":
                print("%.3f" % bd_quality(a, b))
            elif metric in ("psnr", "ssim"):
                print("%.3f" % bd_rate(a, b, metric))
            else:
                raise BDError("--metric must be psnr, ssim or dpsnr")
        elif len(pos) == 2 and pos[0] == "report":
            report(pos[1], opts.get("anchor", "ffmpeg-hq"), opts.get("cpu-base", "ffmpeg"))
        else:
            sys.stderr.write(__doc__)
            return 2
    except (BDError, OSError) as err:
        sys.stderr.write("bdrate: %s\n" % err)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
