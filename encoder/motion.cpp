// Motion estimation and mode decision for frame and field pictures.
#include "encoder/motion.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/dualprime.h"
#include "common/parallel.h"

namespace quell::enc {

namespace {

// Error energy a mode must exceed (a mean squared error of 9 per sample)
// before intra coding is considered; also the floor of the zero-vector test.
constexpr int ENERGY_FLOOR = 9 * 256 - 1;

// Start value of the dual-prime searches: larger than any real error energy.
constexpr int DMV_NONE = 1 << 30;

inline const uint8_t *at(const uint8_t *plane, int lx, int x, int y) {
  return plane + (x >> 1) + lx * (y >> 1);
}

void measure(const MotionDsp &dsp, SadGrid &g, const uint8_t *org, const uint8_t *blk, int lx,
             int h) {
  for (int j = g.jlow; j <= g.jhigh; j++)
    g.rowmin[j - g.jlow] =
        static_cast<uint16_t>(dsp.sad_row(org + g.ilow + lx * j, blk, lx, h, g.nx, g.row(j)));
}

// The first (last) set bit of lo..hi in a row's bit set, or -1; lo and hi
// are positions of the row or one beyond its ends.
int first_set(const uint64_t *bits, int lo, int hi) {
  for (unsigned k = static_cast<unsigned>(lo); lo <= hi;
       k = (k | 63) + 1, lo = static_cast<int>(k)) {
    const uint64_t m = bits[k / 64] >> (k % 64);
    if (m) return lo + __builtin_ctzll(m) <= hi ? lo + __builtin_ctzll(m) : -1;
  }
  return -1;
}

int last_set(const uint64_t *bits, int lo, int hi) {
  for (; hi >= lo; hi = (hi | 63) - 64) {
    const unsigned k = static_cast<unsigned>(hi);
    const uint64_t m = bits[k / 64] << (63 - k % 64);
    if (m) return hi - __builtin_clzll(m) >= lo ? hi - __builtin_clzll(m) : -1;
  }
  return -1;
}

// The best integer position on the rows jlow..jhigh of a measured grid.
// Of the positions at the smallest distance, keep the first of a walk over
// square rings of growing Chebyshev distance l around the centre (the
// centre first), each ring walked from its top-left corner: right along the
// top, down the right side, left along the bottom, up the left side. rank()
// is a position's place in that walk; ring l is preceded by (2l - 1)^2
// positions.
struct FullPosition {
  int i, j;
};

FullPosition first_in_walk(const MotionDsp &dsp, SadGrid &g, int jlow, int jhigh, int i0, int j0,
                           uint16_t dbest) {
  auto rank = [&](int i, int j) {
    const int di = i - i0, dj = j - j0;
    const int l = std::max(std::abs(di), std::abs(dj));
    if (l == 0) return 0;
    const int before = (2 * l - 1) * (2 * l - 1);
    if (dj == -l && di < l) return before + di + l;          // top side
    if (di == l && dj < l) return before + 2 * l + dj + l;   // right side
    if (dj == l && di > -l) return before + 4 * l + l - di;  // bottom side
    return before + 6 * l + l - dj;                          // left side
  };
  int imin = i0, jmin = j0, rmin = -1, lmin = INT_MAX;
  auto consider = [&](int k, int j) {
    if (k < 0) return;
    const int i = g.ilow + k, r = rank(i, j);
    if (rmin < 0 || r < rmin) {
      rmin = r, imin = i, jmin = j;
      lmin = std::max(std::abs(i - i0), std::abs(j - j0));
    }
  };
  // Rows by their distance l from the centre row; a row holds no position
  // of a ring below l, so none beyond the best ring found can win. In a row
  // the walk passes the columns within l of the centre first, all in ring
  // l: rightwards on the top side (and in the centre row), leftwards on the
  // bottom side. Beyond them every column is a ring of its own, an inner one
  // before an outer: the nearest on each side.
  const int reach = std::max(j0 - jlow, jhigh - j0);
  uint64_t *bits = g.ties.data();
  for (int l = 0; l <= reach && l <= lmin; l++)
    for (int j = j0 - l; j <= j0 + l; j += l ? 2 * l : 1) {
      if (j < jlow || j > jhigh || g.rowmin[j - g.jlow] != dbest) continue;
      dsp.equal_mask(g.row(j), g.nx, dbest, bits);
      const int lo = std::clamp(i0 - l - g.ilow, 0, g.nx);
      const int hi = std::clamp(i0 + l - g.ilow, -1, g.nx - 1);
      const int inner = j > j0 ? last_set(bits, lo, hi) : first_set(bits, lo, hi);
      if (inner >= 0) {
        consider(inner, j);
        continue;
      }
      consider(first_set(bits, hi + 1, g.nx - 1), j);
      consider(last_set(bits, 0, lo - 1), j);
    }
  return {imin, jmin};
}

FullPosition pick_integer(const MotionDsp &dsp, SadGrid &g, int jlow, int jhigh, int i0, int j0) {
  uint16_t dbest = UINT16_MAX;
  int jbest = j0, nbest = 0;  // the first row at the smallest distance; rows there
  for (int j = jlow; j <= jhigh; j++) {
    const uint16_t d = g.rowmin[j - g.jlow];
    if (d < dbest)
      dbest = d, jbest = j, nbest = 1;
    else if (d == dbest)
      nbest++;
  }
  // A position alone at the smallest distance needs no walk.
  if (nbest == 1 && g.nx <= 64) {
    const uint64_t *bits = g.ties.data();
    dsp.equal_mask(g.row(jbest), g.nx, dbest, g.ties.data());
    if (!(bits[0] & (bits[0] - 1))) return {g.ilow + __builtin_ctzll(bits[0]), jbest};
  }
  return first_in_walk(dsp, g, jlow, jhigh, i0, j0, dbest);
}

// Half-sample refinement around the full-sample position (imin, jmin), on
// the reconstruction the decoder will predict from.
int refine_half(const MotionDsp &dsp, const uint8_t *ref, const BlockSearch &b, int imin, int jmin,
                int *iminp, int *jminp) {
  const int lx = b.lx, h = b.h;
  int dmin = DIST_UNLIMITED;
  imin <<= 1;
  jmin <<= 1;
  const int hilow = imin - (imin > 0 ? 1 : 0);
  const int hihigh = imin + (imin < 2 * (b.xmax - 16) ? 1 : 0);
  const int hjlow = jmin - (jmin > 0 ? 1 : 0);
  const int hjhigh = jmin + (jmin < 2 * (b.ymax - h) ? 1 : 0);
  int ibest = imin, jbest = jmin;
  if (hilow < imin && hihigh > imin && hjlow < jmin && hjhigh > jmin) {
    // All nine positions inside the picture: measured together, then the
    // first smallest in the same order as below.
    int d9[9];
    dsp.half_sad9(ref + (imin >> 1) + lx * (jmin >> 1), b.blk, lx, h, d9);
    for (int k = 0; k < 9; k++)
      if (d9[k] < dmin) {
        dmin = d9[k];
        ibest = imin - 1 + k % 3;
        jbest = jmin - 1 + k / 3;
      }
    *iminp = ibest;
    *jminp = jbest;
    return dmin;
  }
  for (int j = hjlow; j <= hjhigh; j++)
    for (int i = hilow; i <= hihigh; i++) {
      const int d = dsp.dist1(at(ref, lx, i, j), b.blk, lx, i & 1, j & 1, h, dmin);
      if (d < dmin) {
        dmin = d;
        ibest = i;
        jbest = j;
      }
    }
  *iminp = ibest;
  *jminp = jbest;
  return dmin;
}

// The search proper on the rows jlow..jhigh of a measured grid whose columns
// are the window's.
int pick_and_refine(const MotionDsp &dsp, SadGrid &g, int jlow, int jhigh, const uint8_t *ref,
                    const BlockSearch &b, int *iminp, int *jminp) {
  const FullPosition best = pick_integer(dsp, g, jlow, jhigh, b.i0, b.j0);
  return refine_half(dsp, ref, b, best.i, best.j, iminp, jminp);
}

}  // namespace

void SadGrid::grow(size_t ny) {
  if (sads.size() < ny * nx) sads.resize(ny * nx);
  if (rowmin.size() < ny) rowmin.resize(ny);
  if (ties.size() * 64 < size_t(nx)) ties.resize((nx + 63) / 64);
}

int fullsearch(const MotionDsp &dsp, SadGrid &grid, const uint8_t *org, const uint8_t *ref,
               const BlockSearch &b, int *iminp, int *jminp) {
  const int ilow = std::max(b.i0 - b.sx, 0), ihigh = std::min(b.i0 + b.sx, b.xmax - 16);
  const int jlow = std::max(b.j0 - b.sy, 0), jhigh = std::min(b.j0 + b.sy, b.ymax - b.h);
  grid.shape(ilow, ihigh, jlow, jhigh);
  measure(dsp, grid, org, b.blk, b.lx, b.h);
  return pick_and_refine(dsp, grid, jlow, jhigh, ref, b, iminp, jminp);
}

FrameEstimate frame_estimate(const Encoder &e, SearchGrids &grids, const uint8_t *org,
                             const uint8_t *ref, const uint8_t *mb, int i, int j, int sx, int sy) {
  FrameEstimate r{};
  const int w = e.geom.width, w2 = 2 * e.geom.width, hf = e.geom.height / 2;
  const int fsy = sy >> 1, fj = j >> 1;
  const int ilow = std::max(i - sx, 0), ihigh = std::min(i + sx, w - 16);

  // A frame block at an even row 2m is the top-field block at row m over the
  // macroblock's top field plus the bottom-field block at row m over its
  // bottom field; at an odd row 2m + 1 the bottom-field block at m over the
  // top field plus the top-field block at m + 1 over the bottom field. So
  // the four field searches, each measured over its own rows and those the
  // frame search takes from it, give every frame distance by one addition:
  // rows m for the even frame rows 2m (searches 0 and 3), rows m (search 2)
  // and m + 1 (search 1) for the odd ones 2m + 1.
  const int jlow = std::max(j - sy, 0), jhigh = std::min(j + sy, e.geom.height - 16);
  const int fjlow = std::max(fj - fsy, 0), fjhigh = std::min(fj + fsy, hf - 8);
  auto with_field = [&](int lo, int hi) {
    return lo > hi ? std::pair{fjlow, fjhigh}
                   : std::pair{std::min(fjlow, lo), std::max(fjhigh, hi)};
  };
  const int even = (jlow + 1) >> 1, even_end = jhigh >> 1;              // m of 2m
  const int odd = jlow >> 1, odd_end = (jhigh - 1 + (jhigh & 1)) >> 1;  // m of 2m + 1
  const std::pair<int, int> rows[4] = {with_field(even, even_end), with_field(odd + 1, odd_end + 1),
                                       with_field(odd, odd_end), with_field(even, even_end)};
  SadGrid *fg = grids.field, &frame = grids.single;
  const uint8_t *mbf[2] = {mb, mb + w};
  for (int k = 0; k < 4; k++) {
    fg[k].shape(ilow, ihigh, rows[k].first, rows[k].second);
    measure(e.dsp.motion, fg[k], org + (k >> 1) * w, mbf[k & 1], w2, 8);
  }
  frame.shape(ilow, ihigh, jlow, jhigh);
  for (int jf = jlow; jf <= jhigh; jf++) {
    const int m = jf >> 1;
    const uint16_t *a = (jf & 1) ? fg[2].row(m) : fg[0].row(m);
    const uint16_t *b = (jf & 1) ? fg[1].row(m + 1) : fg[3].row(m);
    frame.rowmin[jf - jlow] = e.dsp.motion.add_rows(a, b, frame.row(jf), frame.nx);
  }
  r.dframe =
      pick_and_refine(e.dsp.motion, frame, jlow, jhigh, ref,
                      BlockSearch{mb, w, i, j, sx, sy, 16, w, e.geom.height}, &r.iminf, &r.jminf);

  // Field searches, on their own rows of the grids.
  int d[4];
  for (int k = 0; k < 4; k++)
    d[k] = pick_and_refine(e.dsp.motion, fg[k], fjlow, fjhigh, ref + (k >> 1) * w,
                           BlockSearch{mbf[k & 1], w2, i, fj, sx, fsy, 8, w, hf}, &r.imins[k],
                           &r.jmins[k]);
  const int dt0 = d[0], db0 = d[1], dt1 = d[2], db1 = d[3];

  // A tie keeps the field of the same parity.
  r.tsel = dt1 < dt0 ? 1 : 0;
  r.bsel = db0 < db1 ? 0 : 1;
  r.imintf = r.imins[2 * r.tsel];
  r.jmintf = r.jmins[2 * r.tsel];
  r.iminbf = r.imins[2 * r.bsel + 1];
  r.jminbf = r.jmins[2 * r.bsel + 1];
  r.dfield = std::min(dt0, dt1) + std::min(db0, db1);
  return r;
}

FieldEstimate field_estimate(const Encoder &e, SearchGrids &grids, const FieldRefs &refs,
                             const uint8_t *mb, int i, int j, int sx, int sy, int ipflag,
                             int pict_struct) {
  FieldEstimate r{};
  const int w = e.geom.width, w2 = 2 * e.geom.width, hf = e.geom.height / 2;
  // The second field of an I frame may only refer to the first field.
  const bool notop = ipflag && pict_struct == TOP_FIELD;
  const bool nobot = ipflag && pict_struct == BOTTOM_FIELD;

  struct Pos {
    int d, x, y;
  };
  auto search = [&](bool excluded, const uint8_t *org, const uint8_t *ref, const uint8_t *blk,
                    int jc, int h) {
    Pos p{DIST_UNLIMITED, 2 * i, 2 * jc};
    if (!excluded)
      p.d = fullsearch(e.dsp.motion, grids.single, org, ref,
                       BlockSearch{blk, w2, i, jc, sx, sy >> 1, h, w, hf}, &p.x, &p.y);
    return p;
  };

  // Whole field macroblock; a tie selects the top field.
  Pos t = search(notop, refs.toporg, refs.topref, mb, j, 16);
  Pos b = search(nobot, refs.botorg, refs.botref, mb, j, 16);
  r.sel = t.d > b.d ? 1 : 0;
  const Pos &f = r.sel ? b : t;
  r.dfield = f.d;
  r.iminf = f.x;
  r.jminf = f.y;
  const Pos &sp = pict_struct == TOP_FIELD ? t : b;
  r.dsp = sp.d;
  r.iminsp = sp.x;
  r.jminsp = sp.y;

  // 16x8: upper and lower halves, each with its own reference field.
  t = search(notop, refs.toporg, refs.topref, mb, j, 8);
  b = search(nobot, refs.botorg, refs.botref, mb, j, 8);
  r.sel8u = t.d > b.d ? 1 : 0;
  const Pos u = r.sel8u ? b : t;
  r.imin8u = u.x;
  r.jmin8u = u.y;

  const uint8_t *mbl = mb + 8 * w2;
  t = search(notop, refs.toporg, refs.topref, mbl, j + 8, 8);
  b = search(nobot, refs.botorg, refs.botref, mbl, j + 8, 8);
  r.sel8l = t.d > b.d ? 1 : 0;
  const Pos lo = r.sel8l ? b : t;
  r.imin8l = lo.x;
  r.jmin8l = lo.y;
  r.d8 = u.d + lo.d;
  return r;
}

namespace {

// Result of a dual-prime search. found is false when no candidate kept every
// prediction inside the picture; dual prime is then not offered at all.
struct DualPrime {
  bool found = false;
  int d = 0, energy = DMV_NONE;
  int x = 0, y = 0;  // absolute same-parity position (half samples, field units)
  int dmv[2] = {0, 0};
  int vec[2] = {0, 0};  // the vector mbinfo keeps: x, y relative to the macroblock
};

// Two thirds, rounded to nearest, symmetric about zero.
inline int two_thirds(int v) { return v >= 0 ? (2 * v + 1) / 3 : -((1 - 2 * v) / 3); }

// The searches try the differentials around the vectors derived without one.
constexpr int no_differential[2] = {0, 0};

// Dual prime in a frame picture: starting vectors from the four field
// searches, each tried with the nine differentials.
DualPrime dpframe_estimate(const Encoder &e, const uint8_t *ref, const uint8_t *mb, int i, int j,
                           const FrameEstimate &fe) {
  const MotionDsp &dsp = e.dsp.motion;
  const int w = e.geom.width, w2 = 2 * e.geom.width;
  const int xlim = 2 * (w - 16), ylim = e.geom.height - 16;
  auto inside = [&](int x, int y) { return x >= 0 && x <= xlim && y >= 0 && y <= ylim; };

  DualPrime best;
  int bt[2] = {0, 0}, bb[2] = {0, 0};  // opposite-parity positions of the best
  for (int ppred = 0; ppred < 2; ppred++)
    for (int pcur = 0; pcur < 2; pcur++) {
      const int k = 2 * ppred + pcur;
      int mvxs = fe.imins[k] - 2 * i;
      int mvys = fe.jmins[k] - j;
      if (ppred != pcur) {
        // Bring the opposite-parity vector to the same-parity distance; only
        // the field predicted across the longer distance is used.
        if (pcur != e.param.topfirst) continue;
        mvys += pcur == 0 ? 1 : -1;
        mvxs = two_thirds(mvxs);
        mvys = two_thirds(mvys);
      }
      const int is = mvxs + 2 * i, js = mvys + j;
      if (!inside(is, js)) continue;

      // The derived vectors of the zero differential, top field then bottom.
      int dmv[2][2];
      dual_prime_vectors(dmv, no_differential, mvxs, mvys, FRAME_PICTURE, e.param.topfirst);
      const int mvxt = dmv[0][0], mvyt = dmv[0][1];
      const int mvxb = dmv[1][0], mvyb = dmv[1][1];
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
          const int it = mvxt + dx + 2 * i, jt = mvyt + dy + j;
          const int ib = mvxb + dx + 2 * i, jb = mvyb + dy + j;
          if (!inside(it, jt) || !inside(ib, jb)) continue;
          // top field: top reference at the base vector, bottom reference
          // at the derived one; bottom field the other way round.
          int v = dsp.bdist2(at(ref, w2, is, js), at(ref + w, w2, it, jt), mb, w2, is & 1, js & 1,
                             it & 1, jt & 1, 8);
          v += dsp.bdist2(at(ref + w, w2, is, js), at(ref, w2, ib, jb), mb + w, w2, is & 1, js & 1,
                          ib & 1, jb & 1, 8);
          if (v < best.energy) {
            best.found = true;
            best.energy = v;
            best.x = is;
            best.y = js;
            best.dmv[0] = dx;
            best.dmv[1] = dy;
            bt[0] = it, bt[1] = jt, bb[0] = ib, bb[1] = jb;
          }
        }
    }
  if (best.found) {
    const int is = best.x, js = best.y;
    // Kept at frame scale vertically, as field vectors of frame pictures are.
    best.vec[0] = is - 2 * i;
    best.vec[1] = 2 * js - 2 * j;
    best.d = dsp.bdist1(at(ref, w2, is, js), at(ref + w, w2, bt[0], bt[1]), mb, w2, is & 1, js & 1,
                        bt[0] & 1, bt[1] & 1, 8) +
             dsp.bdist1(at(ref + w, w2, is, js), at(ref, w2, bb[0], bb[1]), mb + w, w2, is & 1,
                        js & 1, bb[0] & 1, bb[1] & 1, 8);
  }
  return best;
}

// Dual prime in a field picture: the same-parity vector of the field search,
// the opposite-parity field at half of it plus each differential.
DualPrime dpfield_estimate(const Encoder &e, int pict_struct, const uint8_t *sameref,
                           const uint8_t *oppref, const uint8_t *mb, int i, int j, int is, int js) {
  const MotionDsp &dsp = e.dsp.motion;
  const int w2 = 2 * e.geom.width;
  const int xlim = 2 * (e.geom.width - 16), ylim = 2 * (e.geom.height2 - 16);
  const int mvxs = is - 2 * i, mvys = js - 2 * j;
  int dmv[2][2];  // dmv[0]: the opposite-parity vector of the zero differential
  dual_prime_vectors(dmv, no_differential, mvxs, mvys, pict_struct, e.param.topfirst);
  const int mvxo = dmv[0][0], mvyo = dmv[0][1];
  const uint8_t *ps = at(sameref, w2, is, js);

  DualPrime best;
  int bo[2] = {0, 0};
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++) {
      const int io = mvxo + dx + 2 * i, jo = mvyo + dy + 2 * j;
      if (io < 0 || io > xlim || jo < 0 || jo > ylim) continue;
      const int v =
          dsp.bdist2(ps, at(oppref, w2, io, jo), mb, w2, is & 1, js & 1, io & 1, jo & 1, 16);
      if (v < best.energy) {
        best.found = true;
        best.energy = v;
        best.dmv[0] = dx;
        best.dmv[1] = dy;
        bo[0] = io, bo[1] = jo;
      }
    }
  best.x = is;
  best.y = js;
  best.vec[0] = is - 2 * i;
  best.vec[1] = js - 2 * j;
  if (best.found)
    best.d = dsp.bdist1(ps, at(oppref, w2, bo[0], bo[1]), mb, w2, is & 1, js & 1, bo[0] & 1,
                        bo[1] & 1, 16);
  return best;
}

inline bool intra_wins(int energy, int var) { return energy > ENERGY_FLOOR && energy > var; }

// Motion compensation in a P picture is worth it only when it beats the zero
// vector by a clear margin (4Z > 5E) and the zero vector is not already good.
inline bool mc_wins(int zero, int energy) {
  return 4LL * zero > 5LL * energy && zero > ENERGY_FLOOR;
}

inline void set_vec(int *v, int x, int y) {
  v[0] = x;
  v[1] = y;
}

// One part of a motion-compensated prediction: the h rows of the macroblock
// at blk (row stride lx) predicted from the half-sample position (x, y) of
// the reference plane ref. vec and sel are what mbinfo keeps for the part;
// sel is -1 for a frame prediction, which has no reference field.
struct PredPart {
  const uint8_t *ref = nullptr;
  int x = 0, y = 0;
  const uint8_t *blk = nullptr;
  int lx = 0, h = 0;
  int vec[2] = {0, 0};
  int sel = -1;
  const uint8_t *pel() const { return at(ref, lx, x, y); }
};

// A candidate of one motion type from one reference: one part (frame or
// field prediction) or two (field prediction of a frame picture, 16x8),
// with the distance its search found.
struct Prediction {
  int motion_type = 0;
  int parts = 0;
  PredPart part[2];
  int d = 0;
};

// The two motion types a picture structure offers per reference: the whole
// macroblock at once (frame prediction in frame pictures, field prediction
// in field pictures) or split in two (field prediction, 16x8).
struct Modes {
  Prediction whole, split;
  const Prediction &operator[](int k) const { return k ? split : whole; }
};

// Error energy of a prediction.
int energy(const MotionDsp &dsp, const Prediction &p) {
  int v = 0;
  for (int r = 0; r < p.parts; r++) {
    const PredPart &q = p.part[r];
    v += dsp.dist2(q.pel(), q.blk, q.lx, q.x & 1, q.y & 1, q.h);
  }
  return v;
}

// Distance (kernel bdist1) or error energy (bdist2) of the average of two
// predictions of the same motion type.
int interpolated(bdist_fn kernel, const Prediction &f, const Prediction &b) {
  int v = 0;
  for (int r = 0; r < f.parts; r++) {
    const PredPart &p = f.part[r], &q = b.part[r];
    v += kernel(p.pel(), q.pel(), p.blk, p.lx, p.x & 1, p.y & 1, q.x & 1, q.y & 1, p.h);
  }
  return v;
}

void store_vectors(macroblock_info *mbi, int s, const Prediction &p) {
  for (int r = 0; r < p.parts; r++) {
    set_vec(mbi->vectors[r][s], p.part[r].vec[0], p.part[r].vec[1]);
    if (p.part[r].sel >= 0) mbi->field_select[r][s] = p.part[r].sel;
  }
}

void set_intra(macroblock_info *mbi, int var) {
  mbi->macroblock_type = MB_INTRA;
  mbi->distortion = var;
}

Prediction single_part(int motion_type, const PredPart &part, int d) {
  Prediction p;
  p.motion_type = motion_type;
  p.parts = 1;
  p.part[0] = part;
  p.d = d;
  return p;
}

// The zero vector of macroblock (i, j) from ref (row stride lx).
Prediction zero_vector(int motion_type, const uint8_t *ref, const uint8_t *mb, int lx, int i, int j,
                       int sel) {
  return single_part(motion_type, PredPart{ref, 2 * i, 2 * j, mb, lx, 16, {0, 0}, sel}, 0);
}

// A P macroblock: dual prime when it beats both other modes, else the split
// mode when it beats the whole one; then intra, the zero vector (when
// offered) or forward prediction, in that order.
void decide_p(const MotionDsp &dsp, const Modes &m, const DualPrime &dp, const Prediction *zero,
              int var, macroblock_info *mbi) {
  const Prediction *chosen = nullptr;
  int vmc;
  if (dp.found && dp.d < m.whole.d && dp.d < m.split.d) {
    mbi->motion_type = MC_DMV;
    vmc = dp.energy;
  } else {
    chosen = m.split.parts && m.split.d < m.whole.d ? &m.split : &m.whole;
    mbi->motion_type = chosen->motion_type;
    vmc = energy(dsp, *chosen);
  }
  if (intra_wins(vmc, var)) return set_intra(mbi, var);
  if (zero) {
    const int v0 = energy(dsp, *zero);
    if (!mc_wins(v0, vmc)) {
      mbi->macroblock_type = 0;
      mbi->motion_type = zero->motion_type;
      store_vectors(mbi, 0, *zero);
      mbi->distortion = v0;
      return;
    }
  }
  mbi->macroblock_type = MB_FORWARD;
  mbi->distortion = vmc;
  if (chosen) return store_vectors(mbi, 0, *chosen);
  set_vec(mbi->vectors[0][0], dp.vec[0], dp.vec[1]);
  mbi->dmvector[0] = dp.dmv[0];
  mbi->dmvector[1] = dp.dmv[1];
}

// A B macroblock from the modes of both references: six candidates in a
// fixed order (interpolated, forward, backward; whole before split); on
// equal distances the later one wins.
void decide_b(const MotionDsp &dsp, const Modes &f, const Modes &b, int var, macroblock_info *mbi) {
  constexpr int BOTH = MB_FORWARD | MB_BACKWARD;
  int dmc = interpolated(dsp.bdist1, f.whole, b.whole), type = BOTH, k = 0;
  auto consider = [&](int d, int t, int split) {
    if (d <= dmc) {
      dmc = d;
      type = t;
      k = split;
    }
  };
  consider(interpolated(dsp.bdist1, f.split, b.split), BOTH, 1);
  consider(f.whole.d, MB_FORWARD, 0);
  consider(f.split.d, MB_FORWARD, 1);
  consider(b.whole.d, MB_BACKWARD, 0);
  consider(b.split.d, MB_BACKWARD, 1);

  const Prediction &pf = f[k], &pb = b[k];
  const int vmc = type == BOTH         ? interpolated(dsp.bdist2, pf, pb)
                  : type == MB_FORWARD ? energy(dsp, pf)
                                       : energy(dsp, pb);
  mbi->motion_type = pf.motion_type;
  if (intra_wins(vmc, var)) return set_intra(mbi, var);
  mbi->macroblock_type = type;
  mbi->distortion = vmc;
  store_vectors(mbi, 0, pf);
  store_vectors(mbi, 1, pb);
}

// A B macroblock with frame prediction only: forward unless another is
// strictly better, interpolated before backward on equal energies.
void decide_b_frame_only(const MotionDsp &dsp, const Prediction &pf, const Prediction &pb, int var,
                         macroblock_info *mbi) {
  const int vmcf = energy(dsp, pf);
  const int vmcr = energy(dsp, pb);
  const int vmci = interpolated(dsp.bdist2, pf, pb);
  int vmc;
  if (vmcf <= vmci && vmcf <= vmcr) {
    vmc = vmcf;
    mbi->macroblock_type = MB_FORWARD;
  } else if (vmci < vmcr) {
    vmc = vmci;
    mbi->macroblock_type = MB_FORWARD | MB_BACKWARD;
  } else {
    vmc = vmcr;
    mbi->macroblock_type = MB_BACKWARD;
  }
  mbi->motion_type = MC_FRAME;
  if (intra_wins(vmc, var)) return set_intra(mbi, var);
  mbi->distortion = vmc;
  store_vectors(mbi, 0, pf);
  store_vectors(mbi, 1, pb);
}

// What the estimation of every macroblock of one picture shares.
struct PictureSearch {
  const Encoder &e;
  const CurrentPicture &pic;  // pict_type, pict_struct, frame_pred_dct
  const MotionPlanes &planes;
  const SearchRanges &range;
  int secondfield, ipflag;
  SearchGrids &grids;
};

// Frame-picture modes of macroblock (i, j) from one reference.
Modes frame_modes(const FrameEstimate &fe, const uint8_t *ref, const uint8_t *mb, int w, int i,
                  int j) {
  const PredPart frame{ref, fe.iminf, fe.jminf, mb, w, 16, {fe.iminf - 2 * i, fe.jminf - 2 * j},
                       -1};
  // Field vectors are kept at frame scale (twice the field value).
  const int top[2] = {fe.imintf - 2 * i, 2 * fe.jmintf - 2 * j};
  const int bot[2] = {fe.iminbf - 2 * i, 2 * fe.jminbf - 2 * j};
  const PredPart top_field{ref + (fe.tsel ? w : 0), fe.imintf, fe.jmintf, mb, 2 * w, 8,
                           {top[0], top[1]},        fe.tsel};
  const PredPart bottom_field{ref + (fe.bsel ? w : 0), fe.iminbf, fe.jminbf, mb + w, 2 * w, 8,
                              {bot[0], bot[1]},        fe.bsel};
  return Modes{Prediction{MC_FRAME, 1, {frame, {}}, fe.dframe},
               Prediction{MC_FIELD, 2, {top_field, bottom_field}, fe.dfield}};
}

// Frame prediction alone (frame_pred_frame_dct): one full search.
Prediction frame_search(PictureSearch &ps, const uint8_t *org, const uint8_t *ref,
                        const uint8_t *mb, int i, int j, int sx, int sy) {
  const Encoder &e = ps.e;
  const int w = e.geom.width;
  int x, y;
  const int d = fullsearch(e.dsp.motion, ps.grids.single, org, ref,
                           BlockSearch{mb, w, i, j, sx, sy, 16, w, e.geom.height}, &x, &y);
  return single_part(MC_FRAME, PredPart{ref, x, y, mb, w, 16, {x - 2 * i, y - 2 * j}, -1}, d);
}

void frame_ME(PictureSearch &ps, int i, int j, macroblock_info *mbi) {
  const Encoder &e = ps.e;
  const MotionDsp &dsp = e.dsp.motion;
  const MotionPlanes &pl = ps.planes;
  const SearchRanges &s = ps.range;
  const int w = e.geom.width;
  const uint8_t *mb = pl.cur + i + w * j;
  const int var = dsp.variance(mb, w);

  if (ps.pic.pict_type == I_TYPE) return set_intra(mbi, var);

  if (ps.pic.pict_type == P_TYPE) {
    Modes m;
    DualPrime dp;
    if (ps.pic.frame_pred_dct) {
      m.whole = frame_search(ps, pl.oldorg, pl.oldref, mb, i, j, s.sxf, s.syf);
    } else {
      const FrameEstimate fe =
          frame_estimate(e, ps.grids, pl.oldorg, pl.oldref, mb, i, j, s.sxf, s.syf);
      m = frame_modes(fe, pl.oldref, mb, w, i, j);
      if (e.param.M == 1) dp = dpframe_estimate(e, pl.oldref, mb, i, j, fe);
    }
    const Prediction zero = zero_vector(MC_FRAME, pl.oldref, mb, w, i, j, -1);
    return decide_p(dsp, m, dp, &zero, var, mbi);
  }

  if (ps.pic.frame_pred_dct) {
    const Prediction pf = frame_search(ps, pl.oldorg, pl.oldref, mb, i, j, s.sxf, s.syf);
    const Prediction pb = frame_search(ps, pl.neworg, pl.newref, mb, i, j, s.sxb, s.syb);
    return decide_b_frame_only(dsp, pf, pb, var, mbi);
  }
  const FrameEstimate ff =
      frame_estimate(e, ps.grids, pl.oldorg, pl.oldref, mb, i, j, s.sxf, s.syf);
  const FrameEstimate fb =
      frame_estimate(e, ps.grids, pl.neworg, pl.newref, mb, i, j, s.sxb, s.syb);
  decide_b(dsp, frame_modes(ff, pl.oldref, mb, w, i, j), frame_modes(fb, pl.newref, mb, w, i, j),
           var, mbi);
}

// Field-picture modes of field macroblock (i, j) from two reference fields
// (row stride w2).
Modes field_modes(const FieldEstimate &f, const uint8_t *topref, const uint8_t *botref,
                  const uint8_t *mb, int w2, int i, int j) {
  auto pick = [&](int sel) { return sel ? botref : topref; };
  const int whole[2] = {f.iminf - 2 * i, f.jminf - 2 * j};
  const int upper[2] = {f.imin8u - 2 * i, f.jmin8u - 2 * j};
  const int lower[2] = {f.imin8l - 2 * i, f.jmin8l - 2 * (j + 8)};
  const PredPart field{pick(f.sel), f.iminf, f.jminf, mb, w2, 16, {whole[0], whole[1]}, f.sel};
  const PredPart upper_half{pick(f.sel8u),        f.imin8u, f.jmin8u, mb, w2, 8,
                            {upper[0], upper[1]}, f.sel8u};
  const PredPart lower_half{pick(f.sel8l),        f.imin8l, f.jmin8l, mb + 8 * w2, w2, 8,
                            {lower[0], lower[1]}, f.sel8l};
  return Modes{Prediction{MC_FIELD, 1, {field, {}}, f.dfield},
               Prediction{MC_16X8, 2, {upper_half, lower_half}, f.d8}};
}

// Reference fields of a P field. The second field of a P frame may refer to
// the first field of its own frame, which is already reconstructed.
FieldRefs p_field_refs(const PictureSearch &ps, bool bottom) {
  const MotionPlanes &pl = ps.planes;
  const int w = ps.e.geom.width;
  FieldRefs r{pl.oldorg, pl.oldref, pl.oldorg + w, pl.oldref + w};
  if (ps.secondfield) {
    if (bottom) {
      r.toporg = pl.cur;
      r.topref = pl.curref;
    } else {
      r.botorg = pl.cur + w;
      r.botref = pl.curref + w;
    }
  }
  return r;
}

void field_P(PictureSearch &ps, const uint8_t *mb, int i, int j, int var, macroblock_info *mbi) {
  const Encoder &e = ps.e;
  const int w = e.geom.width, w2 = 2 * w;
  const bool bottom = ps.pic.pict_struct == BOTTOM_FIELD;
  const FieldRefs refs = p_field_refs(ps, bottom);
  const FieldEstimate f = field_estimate(e, ps.grids, refs, mb, i, j, ps.range.sxf, ps.range.syf,
                                         ps.ipflag, ps.pic.pict_struct);

  DualPrime dp;
  if (e.param.M == 1 && !ps.ipflag)
    dp = dpfield_estimate(e, ps.pic.pict_struct, bottom ? refs.botref : refs.topref,
                          bottom ? refs.topref : refs.botref, mb, i, j, f.iminsp, f.jminsp);

  // Zero vector from the past reference's field of the same parity.
  const Prediction zero =
      zero_vector(MC_FIELD, ps.planes.oldref + (bottom ? w : 0), mb, w2, i, j, bottom ? 1 : 0);
  decide_p(e.dsp.motion, field_modes(f, refs.topref, refs.botref, mb, w2, i, j), dp,
           ps.ipflag ? nullptr : &zero, var, mbi);
}

void field_ME(PictureSearch &ps, int i, int j, macroblock_info *mbi) {
  const Encoder &e = ps.e;
  const MotionPlanes &pl = ps.planes;
  const SearchRanges &s = ps.range;
  const int w = e.geom.width, w2 = 2 * w;
  const bool bottom = ps.pic.pict_struct == BOTTOM_FIELD;
  const uint8_t *mb = pl.cur + i + w2 * j + (bottom ? w : 0);
  const int var = e.dsp.motion.variance(mb, w2);

  if (ps.pic.pict_type == I_TYPE) return set_intra(mbi, var);
  if (ps.pic.pict_type == P_TYPE) return field_P(ps, mb, i, j, var, mbi);

  const FieldRefs past{pl.oldorg, pl.oldref, pl.oldorg + w, pl.oldref + w};
  const FieldRefs future{pl.neworg, pl.newref, pl.neworg + w, pl.newref + w};
  const FieldEstimate ff =
      field_estimate(e, ps.grids, past, mb, i, j, s.sxf, s.syf, 0, ps.pic.pict_struct);
  const FieldEstimate fb =
      field_estimate(e, ps.grids, future, mb, i, j, s.sxb, s.syb, 0, ps.pic.pict_struct);
  decide_b(e.dsp.motion, field_modes(ff, past.topref, past.botref, mb, w2, i, j),
           field_modes(fb, future.topref, future.botref, mb, w2, i, j), var, mbi);
}

}  // namespace

void estimate_motion(const Encoder &e, const CurrentPicture &pic, const MotionPlanes &planes,
                     const SearchRanges &range, macroblock_info *mbi, int secondfield, int ipflag,
                     int threads) {
  // Every macroblock's search is its own: the rows run in parallel, each
  // thread with its own scratch (kept from one picture to the next), and
  // give the same records on any count.
  const int rows = e.geom.mb_height2;
  threads = std::min(threads, rows);
  quell::parallel_for(rows, threads, [&](int row, int) {
    static thread_local SearchGrids grids;
    PictureSearch search{e, pic, planes, range, secondfield, ipflag, grids};
    macroblock_info *mb = mbi + row * e.geom.mb_width;
    for (int i = 0; i < e.geom.width; i += 16, mb++) {
      if (pic.pict_struct == FRAME_PICTURE)
        frame_ME(search, i, 16 * row, mb);
      else
        field_ME(search, i, 16 * row, mb);
    }
  });
}

void report_motion_rows(const Encoder &e) {
  if (e.io.progress.on()) return;  // the progress line stands for the notes
  for (int row = 0; row < e.geom.mb_height2; row++) std::fputc('.', stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void motion_estimation(const Encoder &e, const MotionPlanes &planes, const SearchRanges &range,
                       macroblock_info *mbi, int secondfield, int ipflag) {
  estimate_motion(e, e.pic, planes, range, mbi, secondfield, ipflag, e.param.threads);
  report_motion_rows(e);
}

}  // namespace quell::enc
