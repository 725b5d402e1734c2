// Motion estimation and mode decision for frame and field pictures.
#include "encoder/motion.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/dualprime.h"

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

// Distances of the integer positions ilow..ihigh x jlow..jhigh of a search,
// row by row, with the smallest distance of each row. The storage grows to
// the largest window once and is then reused.
struct SadGrid {
  int ilow = 0, ihigh = 0, jlow = 0, jhigh = 0, nx = 0;
  std::vector<uint16_t> sads, rowmin;
  void shape(int il, int ih, int jl, int jh) {
    ilow = il, ihigh = ih, jlow = jl, jhigh = jh, nx = ih - il + 1;
    const size_t ny = static_cast<size_t>(jh - jl + 1);
    if (sads.size() < ny * nx) sads.resize(ny * nx);
    if (rowmin.size() < ny) rowmin.resize(ny);
  }
  uint16_t *row(int j) { return sads.data() + static_cast<size_t>(j - jlow) * nx; }
  const uint16_t *row(int j) const { return sads.data() + static_cast<size_t>(j - jlow) * nx; }
};

void measure(const MotionDsp &dsp, SadGrid &g, const uint8_t *org, const uint8_t *blk, int lx,
             int h) {
  for (int j = g.jlow; j <= g.jhigh; j++)
    g.rowmin[j - g.jlow] =
        static_cast<uint16_t>(dsp.sad_row(org + g.ilow + lx * j, blk, lx, h, g.nx, g.row(j)));
}

// The search proper on the rows jlow..jhigh of a measured grid whose columns
// are the window's: the best integer position, then its half-sample
// refinement on ref.
int pick_and_refine(const MotionDsp &dsp, const SadGrid &g, int jlow, int jhigh, const uint8_t *ref,
                    const uint8_t *blk, int lx, int i0, int j0, int h, int xmax, int ymax,
                    int *iminp, int *jminp) {
  uint16_t dbest = UINT16_MAX;
  for (int j = jlow; j <= jhigh; j++) dbest = std::min(dbest, g.rowmin[j - g.jlow]);

  // Of the positions at that distance, keep the first of a walk over square
  // rings of growing Chebyshev distance l around the centre (the centre
  // first), each ring walked from its top-left corner: right along the top,
  // down the right side, left along the bottom, up the left side. rank() is
  // a position's place in that walk; ring l is preceded by (2l - 1)^2
  // positions.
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
  int imin = i0, jmin = j0, rmin = -1;
  for (int j = jlow; j <= jhigh; j++) {
    if (g.rowmin[j - g.jlow] != dbest) continue;
    const uint16_t *row = g.row(j);
    for (int k = 0; k < g.nx; k++)
      if (row[k] == dbest) {
        const int r = rank(g.ilow + k, j);
        if (rmin < 0 || r < rmin) {
          rmin = r;
          imin = g.ilow + k;
          jmin = j;
        }
      }
  }

  // Half-sample refinement around the best integer position, on the
  // reconstruction the decoder will predict from.
  int dmin = DIST_UNLIMITED;
  imin <<= 1;
  jmin <<= 1;
  const int hilow = imin - (imin > 0 ? 1 : 0);
  const int hihigh = imin + (imin < 2 * (xmax - 16) ? 1 : 0);
  const int hjlow = jmin - (jmin > 0 ? 1 : 0);
  const int hjhigh = jmin + (jmin < 2 * (ymax - h) ? 1 : 0);
  int ibest = imin, jbest = jmin;
  if (hilow < imin && hihigh > imin && hjlow < jmin && hjhigh > jmin) {
    // All nine positions inside the picture: measured together, then the
    // first smallest in the same order as below.
    int d9[9];
    dsp.half_sad9(ref + (imin >> 1) + lx * (jmin >> 1), blk, lx, h, d9);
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
      const int d = dsp.dist1(at(ref, lx, i, j), blk, lx, i & 1, j & 1, h, dmin);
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

}  // namespace

int fullsearch(const MotionDsp &dsp, const uint8_t *org, const uint8_t *ref, const uint8_t *blk,
               int lx, int i0, int j0, int sx, int sy, int h, int xmax, int ymax, int *iminp,
               int *jminp) {
  const int ilow = std::max(i0 - sx, 0), ihigh = std::min(i0 + sx, xmax - 16);
  const int jlow = std::max(j0 - sy, 0), jhigh = std::min(j0 + sy, ymax - h);
  thread_local SadGrid g;
  g.shape(ilow, ihigh, jlow, jhigh);
  measure(dsp, g, org, blk, lx, h);
  return pick_and_refine(dsp, g, jlow, jhigh, ref, blk, lx, i0, j0, h, xmax, ymax, iminp, jminp);
}

FrameEstimate frame_estimate(const Encoder &e, const uint8_t *org, const uint8_t *ref,
                             const uint8_t *mb, int i, int j, int sx, int sy) {
  FrameEstimate r{};
  const int w = e.geom.width, w2 = 2 * e.geom.width, hf = e.geom.height / 2;
  const int fsy = sy >> 1, fj = j >> 1;
  const int ilow = std::max(i - sx, 0), ihigh = std::min(i + sx, w - 16);

  // A frame block at an even row 2m is the top-field block at row m over the
  // macroblock's top field plus the bottom-field block at row m over its
  // bottom field; at an odd row 2m + 1 the bottom-field block at m over the
  // top field plus the top-field block at m + 1 over the bottom field. So
  // the four field searches, measured over the rows the frame search needs
  // as well as their own, give every frame distance by one addition.
  const int jlow = std::max(j - sy, 0), jhigh = std::min(j + sy, e.geom.height - 16);
  const int fjlow = std::max(fj - fsy, 0), fjhigh = std::min(fj + fsy, hf - 8);
  const int mlow = std::min(fjlow, jlow >> 1), mhigh = std::max(fjhigh, (jhigh + 1) >> 1);
  // Index 2 * reference parity + macroblock field parity.
  thread_local SadGrid fg[4], frame;
  const uint8_t *mbf[2] = {mb, mb + w};
  for (int k = 0; k < 4; k++) {
    fg[k].shape(ilow, ihigh, mlow, mhigh);
    measure(e.dsp.motion, fg[k], org + (k >> 1) * w, mbf[k & 1], w2, 8);
  }
  frame.shape(ilow, ihigh, jlow, jhigh);
  for (int jf = jlow; jf <= jhigh; jf++) {
    const int m = jf >> 1;
    const uint16_t *a = (jf & 1) ? fg[2].row(m) : fg[0].row(m);
    const uint16_t *b = (jf & 1) ? fg[1].row(m + 1) : fg[3].row(m);
    frame.rowmin[jf - jlow] = e.dsp.motion.add_rows(a, b, frame.row(jf), frame.nx);
  }
  r.dframe = pick_and_refine(e.dsp.motion, frame, jlow, jhigh, ref, mb, w, i, j, 16, w,
                             e.geom.height, &r.iminf, &r.jminf);

  // Field searches, on their own rows of the grids.
  int d[4];
  for (int k = 0; k < 4; k++)
    d[k] = pick_and_refine(e.dsp.motion, fg[k], fjlow, fjhigh, ref + (k >> 1) * w, mbf[k & 1], w2,
                           i, fj, 8, w, hf, &r.imins[k], &r.jmins[k]);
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

FieldEstimate field_estimate(const Encoder &e, const uint8_t *toporg, const uint8_t *topref,
                             const uint8_t *botorg, const uint8_t *botref, const uint8_t *mb, int i,
                             int j, int sx, int sy, int ipflag) {
  FieldEstimate r{};
  const int w = e.geom.width, w2 = 2 * e.geom.width, hf = e.geom.height / 2;
  // The second field of an I frame may only refer to the first field.
  const bool notop = ipflag && e.pic.pict_struct == TOP_FIELD;
  const bool nobot = ipflag && e.pic.pict_struct == BOTTOM_FIELD;

  struct Pos {
    int d, x, y;
  };
  auto search = [&](bool excluded, const uint8_t *org, const uint8_t *ref, const uint8_t *blk,
                    int jc, int h) {
    Pos p{DIST_UNLIMITED, 2 * i, 2 * jc};
    if (!excluded)
      p.d = fullsearch(e.dsp.motion, org, ref, blk, w2, i, jc, sx, sy >> 1, h, w, hf, &p.x, &p.y);
    return p;
  };

  // Whole field macroblock; a tie selects the top field.
  Pos t = search(notop, toporg, topref, mb, j, 16);
  Pos b = search(nobot, botorg, botref, mb, j, 16);
  r.sel = t.d > b.d ? 1 : 0;
  const Pos &f = r.sel ? b : t;
  r.dfield = f.d;
  r.iminf = f.x;
  r.jminf = f.y;
  const Pos &sp = e.pic.pict_struct == TOP_FIELD ? t : b;
  r.dsp = sp.d;
  r.iminsp = sp.x;
  r.jminsp = sp.y;

  // 16x8: upper and lower halves, each with its own reference field.
  t = search(notop, toporg, topref, mb, j, 8);
  b = search(nobot, botorg, botref, mb, j, 8);
  r.sel8u = t.d > b.d ? 1 : 0;
  const Pos u = r.sel8u ? b : t;
  r.imin8u = u.x;
  r.jmin8u = u.y;

  const uint8_t *mbl = mb + 8 * w2;
  t = search(notop, toporg, topref, mbl, j + 8, 8);
  b = search(nobot, botorg, botref, mbl, j + 8, 8);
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
    best.d = dsp.bdist1(at(ref, w2, is, js), at(ref + w, w2, bt[0], bt[1]), mb, w2, is & 1, js & 1,
                        bt[0] & 1, bt[1] & 1, 8) +
             dsp.bdist1(at(ref + w, w2, is, js), at(ref, w2, bb[0], bb[1]), mb + w, w2, is & 1,
                        js & 1, bb[0] & 1, bb[1] & 1, 8);
  }
  return best;
}

// Dual prime in a field picture: the same-parity vector of the field search,
// the opposite-parity field at half of it plus each differential.
DualPrime dpfield_estimate(const Encoder &e, const uint8_t *sameref, const uint8_t *oppref,
                           const uint8_t *mb, int i, int j, int is, int js) {
  const MotionDsp &dsp = e.dsp.motion;
  const int w2 = 2 * e.geom.width;
  const int xlim = 2 * (e.geom.width - 16), ylim = 2 * (e.geom.height2 - 16);
  const int mvxs = is - 2 * i, mvys = js - 2 * j;
  int dmv[2][2];  // dmv[0]: the opposite-parity vector of the zero differential
  dual_prime_vectors(dmv, no_differential, mvxs, mvys, e.pic.pict_struct, e.param.topfirst);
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

void frame_ME(const Encoder &e, const uint8_t *oldorg, const uint8_t *neworg, const uint8_t *oldref,
              const uint8_t *newref, const uint8_t *cur, int i, int j, int sxf, int syf, int sxb,
              int syb, macroblock_info *mbi) {
  const MotionDsp &dsp = e.dsp.motion;
  const int w = e.geom.width, w2 = 2 * e.geom.width;
  const uint8_t *mb = cur + i + w * j;
  const int var = dsp.variance(mb, w);

  if (e.pic.pict_type == I_TYPE) {
    mbi->macroblock_type = MB_INTRA;
    mbi->distortion = var;
    return;
  }

  if (e.pic.pict_type == P_TYPE) {
    int vmc;
    int imin = 0, jmin = 0;
    FrameEstimate fe{};
    DualPrime dp;
    if (e.pic.frame_pred_dct) {
      fullsearch(dsp, oldorg, oldref, mb, w, i, j, sxf, syf, 16, w, e.geom.height, &imin, &jmin);
      vmc = dsp.dist2(at(oldref, w, imin, jmin), mb, w, imin & 1, jmin & 1, 16);
      mbi->motion_type = MC_FRAME;
    } else {
      fe = frame_estimate(e, oldorg, oldref, mb, i, j, sxf, syf);
      if (e.param.M == 1) dp = dpframe_estimate(e, oldref, mb, i, j, fe);
      if (dp.found && dp.d < fe.dframe && dp.d < fe.dfield) {
        mbi->motion_type = MC_DMV;
        vmc = dp.energy;
      } else if (fe.dfield < fe.dframe) {
        mbi->motion_type = MC_FIELD;
        vmc = dsp.dist2(at(oldref + (fe.tsel ? w : 0), w2, fe.imintf, fe.jmintf), mb, w2,
                        fe.imintf & 1, fe.jmintf & 1, 8);
        vmc += dsp.dist2(at(oldref + (fe.bsel ? w : 0), w2, fe.iminbf, fe.jminbf), mb + w, w2,
                         fe.iminbf & 1, fe.jminbf & 1, 8);
      } else {
        mbi->motion_type = MC_FRAME;
        imin = fe.iminf;
        jmin = fe.jminf;
        vmc = dsp.dist2(at(oldref, w, imin, jmin), mb, w, imin & 1, jmin & 1, 16);
      }
    }

    if (intra_wins(vmc, var)) {
      mbi->macroblock_type = MB_INTRA;
      mbi->distortion = var;
      return;
    }
    const int v0 = dsp.dist2(oldref + i + w * j, mb, w, 0, 0, 16);
    if (!mc_wins(v0, vmc)) {
      mbi->macroblock_type = 0;
      mbi->motion_type = MC_FRAME;
      set_vec(mbi->vectors[0][0], 0, 0);
      mbi->distortion = v0;
      return;
    }
    mbi->macroblock_type = MB_FORWARD;
    mbi->distortion = vmc;
    if (mbi->motion_type == MC_FRAME) {
      set_vec(mbi->vectors[0][0], imin - 2 * i, jmin - 2 * j);
    } else if (mbi->motion_type == MC_FIELD) {
      // Field vectors are kept at frame scale (twice the field value).
      set_vec(mbi->vectors[0][0], fe.imintf - 2 * i, 2 * fe.jmintf - 2 * j);
      set_vec(mbi->vectors[1][0], fe.iminbf - 2 * i, 2 * fe.jminbf - 2 * j);
      mbi->field_select[0][0] = fe.tsel;
      mbi->field_select[1][0] = fe.bsel;
    } else {
      set_vec(mbi->vectors[0][0], dp.x - 2 * i, 2 * dp.y - 2 * j);
      mbi->dmvector[0] = dp.dmv[0];
      mbi->dmvector[1] = dp.dmv[1];
    }
    return;
  }

  // B picture.
  int vmc;
  if (e.pic.frame_pred_dct) {
    int iminf, jminf, iminr, jminr;
    fullsearch(dsp, oldorg, oldref, mb, w, i, j, sxf, syf, 16, w, e.geom.height, &iminf, &jminf);
    fullsearch(dsp, neworg, newref, mb, w, i, j, sxb, syb, 16, w, e.geom.height, &iminr, &jminr);
    const uint8_t *p = at(oldref, w, iminf, jminf), *q = at(newref, w, iminr, jminr);
    const int vmcf = dsp.dist2(p, mb, w, iminf & 1, jminf & 1, 16);
    const int vmcr = dsp.dist2(q, mb, w, iminr & 1, jminr & 1, 16);
    const int vmci = dsp.bdist2(p, q, mb, w, iminf & 1, jminf & 1, iminr & 1, jminr & 1, 16);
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
    if (intra_wins(vmc, var)) {
      mbi->macroblock_type = MB_INTRA;
      mbi->distortion = var;
      return;
    }
    mbi->distortion = vmc;
    set_vec(mbi->vectors[0][0], iminf - 2 * i, jminf - 2 * j);
    set_vec(mbi->vectors[0][1], iminr - 2 * i, jminr - 2 * j);
    return;
  }

  const FrameEstimate ff = frame_estimate(e, oldorg, oldref, mb, i, j, sxf, syf);
  const FrameEstimate fb = frame_estimate(e, neworg, newref, mb, i, j, sxb, syb);

  // Interpolated frame and field predictions.
  const uint8_t *pf = at(oldref, w, ff.iminf, ff.jminf), *pb = at(newref, w, fb.iminf, fb.jminf);
  const int dmci =
      dsp.bdist1(pf, pb, mb, w, ff.iminf & 1, ff.jminf & 1, fb.iminf & 1, fb.jminf & 1, 16);
  const uint8_t *pft = at(oldref + (ff.tsel ? w : 0), w2, ff.imintf, ff.jmintf);
  const uint8_t *pbt = at(newref + (fb.tsel ? w : 0), w2, fb.imintf, fb.jmintf);
  const uint8_t *pfb = at(oldref + (ff.bsel ? w : 0), w2, ff.iminbf, ff.jminbf);
  const uint8_t *pbb = at(newref + (fb.bsel ? w : 0), w2, fb.iminbf, fb.jminbf);
  const int dmcfieldi =
      dsp.bdist1(pft, pbt, mb, w2, ff.imintf & 1, ff.jmintf & 1, fb.imintf & 1, fb.jmintf & 1, 8) +
      dsp.bdist1(pfb, pbb, mb + w, w2, ff.iminbf & 1, ff.jminbf & 1, fb.iminbf & 1, fb.jminbf & 1,
                 8);

  // Six candidates in a fixed order; on equal distances the later one wins.
  int dmc = dmci, type = MB_FORWARD | MB_BACKWARD, mtype = MC_FRAME;
  auto consider = [&](int d, int t, int m) {
    if (d <= dmc) {
      dmc = d;
      type = t;
      mtype = m;
    }
  };
  consider(dmcfieldi, MB_FORWARD | MB_BACKWARD, MC_FIELD);
  consider(ff.dframe, MB_FORWARD, MC_FRAME);
  consider(ff.dfield, MB_FORWARD, MC_FIELD);
  consider(fb.dframe, MB_BACKWARD, MC_FRAME);
  consider(fb.dfield, MB_BACKWARD, MC_FIELD);

  if (mtype == MC_FRAME) {
    if (type == (MB_FORWARD | MB_BACKWARD))
      vmc = dsp.bdist2(pf, pb, mb, w, ff.iminf & 1, ff.jminf & 1, fb.iminf & 1, fb.jminf & 1, 16);
    else if (type == MB_FORWARD)
      vmc = dsp.dist2(pf, mb, w, ff.iminf & 1, ff.jminf & 1, 16);
    else
      vmc = dsp.dist2(pb, mb, w, fb.iminf & 1, fb.jminf & 1, 16);
  } else {
    if (type == (MB_FORWARD | MB_BACKWARD))
      vmc = dsp.bdist2(pft, pbt, mb, w2, ff.imintf & 1, ff.jmintf & 1, fb.imintf & 1, fb.jmintf & 1,
                       8) +
            dsp.bdist2(pfb, pbb, mb + w, w2, ff.iminbf & 1, ff.jminbf & 1, fb.iminbf & 1,
                       fb.jminbf & 1, 8);
    else if (type == MB_FORWARD)
      vmc = dsp.dist2(pft, mb, w2, ff.imintf & 1, ff.jmintf & 1, 8) +
            dsp.dist2(pfb, mb + w, w2, ff.iminbf & 1, ff.jminbf & 1, 8);
    else
      vmc = dsp.dist2(pbt, mb, w2, fb.imintf & 1, fb.jmintf & 1, 8) +
            dsp.dist2(pbb, mb + w, w2, fb.iminbf & 1, fb.jminbf & 1, 8);
  }

  mbi->motion_type = mtype;
  if (intra_wins(vmc, var)) {
    mbi->macroblock_type = MB_INTRA;
    mbi->distortion = var;
    return;
  }
  mbi->macroblock_type = type;
  mbi->distortion = vmc;
  if (mtype == MC_FRAME) {
    set_vec(mbi->vectors[0][0], ff.iminf - 2 * i, ff.jminf - 2 * j);
    set_vec(mbi->vectors[0][1], fb.iminf - 2 * i, fb.jminf - 2 * j);
  } else {
    set_vec(mbi->vectors[0][0], ff.imintf - 2 * i, 2 * ff.jmintf - 2 * j);
    set_vec(mbi->vectors[1][0], ff.iminbf - 2 * i, 2 * ff.jminbf - 2 * j);
    mbi->field_select[0][0] = ff.tsel;
    mbi->field_select[1][0] = ff.bsel;
    set_vec(mbi->vectors[0][1], fb.imintf - 2 * i, 2 * fb.jmintf - 2 * j);
    set_vec(mbi->vectors[1][1], fb.iminbf - 2 * i, 2 * fb.jminbf - 2 * j);
    mbi->field_select[0][1] = fb.tsel;
    mbi->field_select[1][1] = fb.bsel;
  }
}

// Vectors of one direction s of a field-picture mode.
void store_field_vectors(macroblock_info *mbi, int s, int mtype, const FieldEstimate &f, int i,
                         int j) {
  if (mtype == MC_FIELD) {
    set_vec(mbi->vectors[0][s], f.iminf - 2 * i, f.jminf - 2 * j);
    mbi->field_select[0][s] = f.sel;
  } else {
    set_vec(mbi->vectors[0][s], f.imin8u - 2 * i, f.jmin8u - 2 * j);
    set_vec(mbi->vectors[1][s], f.imin8l - 2 * i, f.jmin8l - 2 * (j + 8));
    mbi->field_select[0][s] = f.sel8u;
    mbi->field_select[1][s] = f.sel8l;
  }
}

void field_ME(const Encoder &e, const uint8_t *oldorg, const uint8_t *neworg, const uint8_t *oldref,
              const uint8_t *newref, const uint8_t *cur, const uint8_t *curref, int i, int j,
              int sxf, int syf, int sxb, int syb, macroblock_info *mbi, int secondfield,
              int ipflag) {
  const MotionDsp &dsp = e.dsp.motion;
  const int w = e.geom.width, w2 = 2 * e.geom.width;
  const bool bottom = e.pic.pict_struct == BOTTOM_FIELD;
  const uint8_t *mb = cur + i + w2 * j + (bottom ? w : 0);
  const int var = dsp.variance(mb, w2);

  if (e.pic.pict_type == I_TYPE) {
    mbi->macroblock_type = MB_INTRA;
    mbi->distortion = var;
    return;
  }

  // Reconstructed field at the selected parity, with its field row stride.
  auto pick = [](int sel, const uint8_t *top, const uint8_t *bot) { return sel ? bot : top; };

  if (e.pic.pict_type == P_TYPE) {
    // The second field of a P frame may refer to the first field of its own
    // frame, which is already reconstructed.
    const uint8_t *toporg = oldorg, *topref = oldref;
    const uint8_t *botorg = oldorg + w, *botref = oldref + w;
    if (secondfield) {
      if (bottom) {
        toporg = cur;
        topref = curref;
      } else {
        botorg = cur + w;
        botref = curref + w;
      }
    }
    const FieldEstimate f =
        field_estimate(e, toporg, topref, botorg, botref, mb, i, j, sxf, syf, ipflag);

    DualPrime dp;
    if (e.param.M == 1 && !ipflag)
      dp = dpfield_estimate(e, bottom ? botref : topref, bottom ? topref : botref, mb, i, j,
                            f.iminsp, f.jminsp);

    int vmc;
    if (dp.found && dp.d < f.d8 && dp.d < f.dfield) {
      mbi->motion_type = MC_DMV;
      vmc = dp.energy;
    } else if (f.d8 < f.dfield) {
      mbi->motion_type = MC_16X8;
      vmc = dsp.dist2(at(pick(f.sel8u, topref, botref), w2, f.imin8u, f.jmin8u), mb, w2,
                      f.imin8u & 1, f.jmin8u & 1, 8);
      vmc += dsp.dist2(at(pick(f.sel8l, topref, botref), w2, f.imin8l, f.jmin8l), mb + 8 * w2, w2,
                       f.imin8l & 1, f.jmin8l & 1, 8);
    } else {
      mbi->motion_type = MC_FIELD;
      vmc = dsp.dist2(at(pick(f.sel, topref, botref), w2, f.iminf, f.jminf), mb, w2, f.iminf & 1,
                      f.jminf & 1, 16);
    }

    if (intra_wins(vmc, var)) {
      mbi->macroblock_type = MB_INTRA;
      mbi->distortion = var;
      return;
    }
    if (!ipflag) {
      // Zero vector from the past reference's field of the same parity.
      const int v0 = dsp.dist2(oldref + (bottom ? w : 0) + i + w2 * j, mb, w2, 0, 0, 16);
      if (!mc_wins(v0, vmc)) {
        mbi->macroblock_type = 0;
        mbi->motion_type = MC_FIELD;
        set_vec(mbi->vectors[0][0], 0, 0);
        mbi->field_select[0][0] = bottom ? 1 : 0;
        mbi->distortion = v0;
        return;
      }
    }
    mbi->macroblock_type = MB_FORWARD;
    mbi->distortion = vmc;
    if (mbi->motion_type == MC_DMV) {
      set_vec(mbi->vectors[0][0], dp.x - 2 * i, dp.y - 2 * j);
      mbi->dmvector[0] = dp.dmv[0];
      mbi->dmvector[1] = dp.dmv[1];
    } else {
      store_field_vectors(mbi, 0, mbi->motion_type, f, i, j);
    }
    return;
  }

  // B field picture.
  const FieldEstimate ff =
      field_estimate(e, oldorg, oldref, oldorg + w, oldref + w, mb, i, j, sxf, syf, 0);
  const FieldEstimate fb =
      field_estimate(e, neworg, newref, neworg + w, newref + w, mb, i, j, sxb, syb, 0);

  const uint8_t *pf = at(pick(ff.sel, oldref, oldref + w), w2, ff.iminf, ff.jminf);
  const uint8_t *pb = at(pick(fb.sel, newref, newref + w), w2, fb.iminf, fb.jminf);
  const uint8_t *pfu = at(pick(ff.sel8u, oldref, oldref + w), w2, ff.imin8u, ff.jmin8u);
  const uint8_t *pbu = at(pick(fb.sel8u, newref, newref + w), w2, fb.imin8u, fb.jmin8u);
  const uint8_t *pfl = at(pick(ff.sel8l, oldref, oldref + w), w2, ff.imin8l, ff.jmin8l);
  const uint8_t *pbl = at(pick(fb.sel8l, newref, newref + w), w2, fb.imin8l, fb.jmin8l);
  const uint8_t *mbl = mb + 8 * w2;

  const int dmcfieldi =
      dsp.bdist1(pf, pb, mb, w2, ff.iminf & 1, ff.jminf & 1, fb.iminf & 1, fb.jminf & 1, 16);
  const int dmc8i =
      dsp.bdist1(pfu, pbu, mb, w2, ff.imin8u & 1, ff.jmin8u & 1, fb.imin8u & 1, fb.jmin8u & 1, 8) +
      dsp.bdist1(pfl, pbl, mbl, w2, ff.imin8l & 1, ff.jmin8l & 1, fb.imin8l & 1, fb.jmin8l & 1, 8);

  int dmc = dmcfieldi, type = MB_FORWARD | MB_BACKWARD, mtype = MC_FIELD;
  auto consider = [&](int d, int t, int m) {
    if (d <= dmc) {
      dmc = d;
      type = t;
      mtype = m;
    }
  };
  consider(dmc8i, MB_FORWARD | MB_BACKWARD, MC_16X8);
  consider(ff.dfield, MB_FORWARD, MC_FIELD);
  consider(ff.d8, MB_FORWARD, MC_16X8);
  consider(fb.dfield, MB_BACKWARD, MC_FIELD);
  consider(fb.d8, MB_BACKWARD, MC_16X8);

  int vmc;
  if (mtype == MC_FIELD) {
    if (type == (MB_FORWARD | MB_BACKWARD))
      vmc = dsp.bdist2(pf, pb, mb, w2, ff.iminf & 1, ff.jminf & 1, fb.iminf & 1, fb.jminf & 1, 16);
    else if (type == MB_FORWARD)
      vmc = dsp.dist2(pf, mb, w2, ff.iminf & 1, ff.jminf & 1, 16);
    else
      vmc = dsp.dist2(pb, mb, w2, fb.iminf & 1, fb.jminf & 1, 16);
  } else {
    if (type == (MB_FORWARD | MB_BACKWARD))
      vmc = dsp.bdist2(pfu, pbu, mb, w2, ff.imin8u & 1, ff.jmin8u & 1, fb.imin8u & 1, fb.jmin8u & 1,
                       8) +
            dsp.bdist2(pfl, pbl, mbl, w2, ff.imin8l & 1, ff.jmin8l & 1, fb.imin8l & 1,
                       fb.jmin8l & 1, 8);
    else if (type == MB_FORWARD)
      vmc = dsp.dist2(pfu, mb, w2, ff.imin8u & 1, ff.jmin8u & 1, 8) +
            dsp.dist2(pfl, mbl, w2, ff.imin8l & 1, ff.jmin8l & 1, 8);
    else
      vmc = dsp.dist2(pbu, mb, w2, fb.imin8u & 1, fb.jmin8u & 1, 8) +
            dsp.dist2(pbl, mbl, w2, fb.imin8l & 1, fb.jmin8l & 1, 8);
  }

  mbi->motion_type = mtype;
  if (intra_wins(vmc, var)) {
    mbi->macroblock_type = MB_INTRA;
    mbi->distortion = var;
    return;
  }
  mbi->macroblock_type = type;
  mbi->distortion = vmc;
  store_field_vectors(mbi, 0, mtype, ff, i, j);
  store_field_vectors(mbi, 1, mtype, fb, i, j);
}

}  // namespace

void motion_estimation(const Encoder &e, const uint8_t *oldorg, const uint8_t *neworg,
                       const uint8_t *oldref, const uint8_t *newref, const uint8_t *cur,
                       const uint8_t *curref, int sxf, int syf, int sxb, int syb,
                       macroblock_info *mbi, int secondfield, int ipflag) {
  for (int j = 0; j < e.geom.height2; j += 16) {
    for (int i = 0; i < e.geom.width; i += 16) {
      if (e.pic.pict_struct == FRAME_PICTURE)
        frame_ME(e, oldorg, neworg, oldref, newref, cur, i, j, sxf, syf, sxb, syb, mbi);
      else
        field_ME(e, oldorg, neworg, oldref, newref, cur, curref, i, j, sxf, syf, sxb, syb, mbi,
                 secondfield, ipflag);
      mbi++;
    }
    std::fputc('.', stderr);
    std::fflush(stderr);
  }
  std::fputc('\n', stderr);
}

}  // namespace quell::enc
