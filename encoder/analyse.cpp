// Quality-mode analysis: a predictive motion search (spatial and temporal
// candidates, hexagon and square integer refinement, half-sample refinement
// by SATD) on the reconstructed references, and macroblock decisions by
// rate-distortion cost: SATD plus lambda times the estimated header and
// vector bits.
#include "encoder/analyse.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

#include "common/dualprime.h"
#include "common/parallel.h"
#include "encoder/vlctab.h"

namespace quell::enc {

namespace {

// quantiser_scale used when the rate control left no value for a macroblock.
constexpr int kFallbackQscale = 8;
// Intra blocks code their DC terms and take coarser steps at the same
// quantiser: bits charged to an intra decision beyond its header. Measured
// with bench_quality.sh --quick (BD-rate against ffmpeg's high-quality
// setting, mean of three sources): 24 -> -24.1 %, 40 -> -25.2 %, 64 ->
// -25.5 %, 100 -> -25.7 %.
constexpr int kIntraBiasBits = 64;
// Bits a skipped macroblock saves; a skippable choice wins within them.
constexpr int kSkipBiasBits = 8;
// Header bits of the macroblock types (macroblock_type codes, with pattern).
constexpr int kBitsIntra = 5, kBitsPForward = 1, kBitsPNoMc = 2;
constexpr int kBitsBBoth = 2, kBitsBBackward = 3, kBitsBForward = 4;

struct Mv {
  int x = 0, y = 0;
};
inline bool operator==(Mv a, Mv b) { return a.x == b.x && a.y == b.y; }
inline Mv operator+(Mv a, Mv b) { return {a.x + b.x, a.y + b.y}; }

// ---- vector codes ----------------------------------------------------

// Codable components of f_code f: -reach(f) .. reach(f) - 1 half samples.
inline int reach(int f) { return 16 << (f - 1); }

int f_code_for(int v) {
  int f = 1;
  while (v < -reach(f) || v > reach(f) - 1) f++;
  return f;
}

// Bits of one component difference as putmv codes it: the motion_code, its
// sign and the residual of r_size bits.
int component_bits(int delta, int f_code) {
  const int r = f_code - 1, f = 1 << r;
  if (delta > 16 * f - 1)
    delta -= 32 * f;
  else if (delta < -16 * f)
    delta += 32 * f;
  const int code = std::min((std::abs(delta) + f - 1) >> r, 16);
  return motionvectab[code].len + (code ? 1 + r : 0);
}

// component_bits of every difference two codable components can have, per
// f_code 1 .. 9, built once: [f_code - 1][delta + kMaxDelta]. A difference
// the f_code cannot code without wrapping is counted at the f_code that
// codes it: a picture with such vectors needs that f_code.
constexpr int kMaxDelta = 2 * (16 << 8);
const uint8_t *component_bits_table(int f_code) {
  static const std::vector<std::vector<uint8_t>> tables = [] {
    std::vector<std::vector<uint8_t>> t(9, std::vector<uint8_t>(2 * kMaxDelta + 1));
    for (int f = 1; f <= 9; f++)
      for (int d = -kMaxDelta; d <= kMaxDelta; d++)
        t[f - 1][d + kMaxDelta] =
            static_cast<uint8_t>(component_bits(d, std::max(f, f_code_for(d))));
    return t;
  }();
  return tables[f_code - 1].data() + kMaxDelta;
}

struct FCodes {
  int hor = 1, vert = 1;
};

// The bits of vector differences at one pair of f_codes.
struct BitCosts {
  const uint8_t *hor = component_bits_table(1), *vert = component_bits_table(1);
  BitCosts() = default;
  explicit BitCosts(FCodes f)
      : hor(component_bits_table(f.hor)), vert(component_bits_table(f.vert)) {}
};

inline int vector_bits(Mv v, Mv pred, const BitCosts &b) {
  return b.hor[v.x - pred.x] + b.vert[v.y - pred.y];
}

// The largest f_codes the stream may carry.
FCodes f_code_limits(const Params &p) {
  if (p.mpeg1) return p.constrparms ? FCodes{4, 4} : FCodes{7, 7};
  if (p.level == 10) return {7, 4};
  if (p.level == 8) return {8, 5};
  return {9, 5};
}

// ---- block matching ---------------------------------------------------

// A 16 x h block at sample (x, y) of a picture (cur points at it) and a
// reference plane in the same grid, rows lx apart; vectors lo .. hi (half
// samples) keep the prediction inside the plane and codable.
struct Target {
  const uint8_t *cur, *ref;
  int lx, h, x, y;
  Mv lo, hi;
};

Target make_target(const uint8_t *cur, const uint8_t *ref, int lx, int h, int x, int y, int width,
                   int rows, FCodes f) {
  return Target{cur,
                ref,
                lx,
                h,
                x,
                y,
                {std::max(-2 * x, -reach(f.hor)), std::max(-2 * y, -reach(f.vert))},
                {std::min(2 * (width - 16 - x), reach(f.hor) - 1),
                 std::min(2 * (rows - h - y), reach(f.vert) - 1)}};
}

// The best vector found for a target, its SATD and its vector bits.
struct Match {
  Mv v;
  int satd = 0, bits = 0;
};

// The half-sample positions around a full-sample vector that stay inside,
// with their SAD plus vector cost when all nine could be measured at once.
struct HalfCosts {
  Mv v[9];
  int cost[9];
  int n = 0;
  bool measured = false;
  int best() const { return *std::min_element(cost, cost + n); }
};

// What every search of a picture shares: kernels, multiplier, the f_codes
// the bits are counted with and the prediction scratch.
struct Searcher {
  const MotionDsp &dsp;
  const McDsp &mc;
  int lam16 = 16;  // 16 lambda_sad
  uint8_t *buf = nullptr;

  int bits_cost(int bits) const { return (lam16 * bits + 8) >> 4; }

  const uint8_t *at(const Target &t, Mv v) const {
    return t.ref + t.x + (v.x >> 1) + t.lx * (t.y + (v.y >> 1));
  }
  // The prediction of v in buf (rows lx apart); average: with buf's content.
  void predict(const Target &t, Mv v, uint8_t *dst, bool average) const {
    mc.pred[(v.x & 1) * 2 + (v.y & 1)][average][1](at(t, v), dst, t.lx, t.lx, t.h);
  }
  // The prediction itself where it is a full-sample one, else in buf.
  const uint8_t *prediction(const Target &t, Mv v) const {
    if (!(v.x & 1) && !(v.y & 1)) return at(t, v);
    predict(t, v, buf, false);
    return buf;
  }
  int satd(const Target &t, Mv v) const { return dsp.satd(prediction(t, v), t.cur, t.lx, t.h); }
  // SATD of the average of two predictions of the same block.
  int satd2(const Target &a, Mv va, const Target &b, Mv vb) const {
    predict(a, va, buf, false);
    predict(b, vb, buf, true);
    return dsp.satd(buf, a.cur, a.lx, a.h);
  }

  Mv full_search(const Target &t, const Mv *cand, int n, Mv pred, const BitCosts &f, bool walk,
                 int *cost = nullptr) const;
  HalfCosts half_costs(const Target &t, Mv centre, Mv pred, const BitCosts &f) const;
  Match refine(const Target &t, const HalfCosts &h, Mv pred, const BitCosts &f) const;
  Match search(const Target &t, const Mv *cand, int n, Mv pred, const BitCosts &f) const;
};

Mv clamp_full(const Target &t, Mv v) {
  // lo is even, so rounding down to a full sample stays inside.
  return {std::clamp(v.x, t.lo.x, t.hi.x) & ~1, std::clamp(v.y, t.lo.y, t.hi.y) & ~1};
}

bool inside(const Target &t, Mv v) {
  return v.x >= t.lo.x && v.x <= t.hi.x && v.y >= t.lo.y && v.y <= t.hi.y;
}

// The best full-sample vector by SAD plus vector cost: the candidates, a
// hexagon walk when `walk`, then the eight neighbours.
Mv Searcher::full_search(const Target &t, const Mv *cand, int n, Mv pred, const BitCosts &f,
                         bool walk, int *cost) const {
  Mv best = clamp_full(t, cand[0]);
  int bcost = INT_MAX;
  auto try_full = [&](Mv v) {
    if (!inside(t, v)) return;
    const int mvc = bits_cost(vector_bits(v, pred, f));
    if (mvc >= bcost) return;
    const int d = dsp.dist1(at(t, v), t.cur, t.lx, 0, 0, t.h, bcost - mvc);
    if (d + mvc < bcost) {
      bcost = d + mvc;
      best = v;
    }
  };
  for (int k = 0; k < n; k++) {
    const Mv v = clamp_full(t, cand[k]);
    if (std::find(cand, cand + k, cand[k]) == cand + k) try_full(v);  // each start once
  }

  // A start that matches to half a level per sample is not improved upon.
  if (bcost <= 8 * t.h) {
    if (cost) *cost = bcost;
    return best;
  }

  // The hexagon walk: after a move in direction d only the three points
  // d - 1, d, d + 1 around the new centre are new.
  static constexpr Mv hex[6] = {{4, 0}, {2, 4}, {-2, 4}, {-4, 0}, {-2, -4}, {2, -4}};
  int dir = -1;
  for (int step = 0; walk && step < 16; step++) {
    const Mv c = best;
    for (int k = 0; k < (dir < 0 ? 6 : 3); k++) {
      const int d = dir < 0 ? k : (dir + 5 + k) % 6;
      const Mv before = best;
      try_full(c + hex[d]);
      if (!(best == before)) dir = d;
    }
    if (best == c) break;
  }
  static constexpr Mv square[8] = {{-2, -2}, {0, -2}, {2, -2}, {-2, 0},
                                   {2, 0},   {-2, 2}, {0, 2},  {2, 2}};
  const Mv c = best;
  for (Mv d : square) try_full(c + d);
  if (cost) *cost = bcost;
  return best;
}

HalfCosts Searcher::half_costs(const Target &t, Mv centre, Mv pred, const BitCosts &f) const {
  HalfCosts h;
  h.measured = inside(t, centre + Mv{-1, -1}) && inside(t, centre + Mv{1, 1});
  int sad[9] = {};
  if (h.measured) dsp.half_sad9(at(t, centre), t.cur, t.lx, t.h, sad);
  for (int k = 0; k < 9; k++) {
    const Mv v{centre.x + k % 3 - 1, centre.y + k / 3 - 1};
    if (!inside(t, v)) continue;
    h.v[h.n] = v;
    h.cost[h.n++] = sad[k] + bits_cost(vector_bits(v, pred, f));
  }
  return h;
}

// The half-sample vector by SATD plus vector cost: of the positions with
// the smallest SAD costs when they were measured, else of all.
Match Searcher::refine(const Target &t, const HalfCosts &h, Mv pred, const BitCosts &f) const {
  constexpr int kShortlist = 2;
  int order[9];
  for (int k = 0; k < h.n; k++) order[k] = k;
  const int keep = h.measured ? std::min(h.n, kShortlist) : h.n;
  std::partial_sort(order, order + keep, order + h.n,
                    [&](int a, int b) { return h.cost[a] < h.cost[b]; });
  Match m;
  int mcost = INT_MAX;
  for (int k = 0; k < keep; k++) {
    const Mv v = h.v[order[k]];
    const int bits = vector_bits(v, pred, f);
    const int s = satd(t, v), cost = s + bits_cost(bits);
    if (cost < mcost) {
      mcost = cost;
      m = Match{v, s, bits};
    }
  }
  return m;
}

Match Searcher::search(const Target &t, const Mv *cand, int n, Mv pred, const BitCosts &f) const {
  const Mv full = full_search(t, cand, n, pred, f, true);
  return refine(t, half_costs(t, full, pred, f), pred, f);
}

// ---- the picture ------------------------------------------------------

// A candidate prediction of one macroblock, what mbinfo keeps of it and its
// cost in SATD units.
struct Choice {
  int type = MB_INTRA, motion_type = MC_FRAME;
  Mv v[2][2];  // [first/second][forward/backward], as mbinfo keeps them
  int sel[2][2] = {};
  int dmv[2] = {0, 0};
  int satd = 0, cost = INT_MAX;
};

// Vector predictors of the slice, as putmvs keeps them.
struct Predictors {
  Mv pmv[2][2];  // [first/second][forward/backward]
  void reset() { *this = Predictors{}; }
  void update(const Choice &c, bool frame) {
    if (c.type & MB_INTRA) return reset();
    for (int s = 0; s < 2; s++) {
      if (!(c.type & (s ? MB_BACKWARD : MB_FORWARD))) continue;
      const bool two = c.motion_type == (frame ? MC_FIELD : MC_16X8);
      pmv[0][s] = c.v[0][s];
      pmv[1][s] = two ? c.v[1][s] : c.v[0][s];
    }
    if (!(c.type & (MB_FORWARD | MB_BACKWARD))) reset();  // P without motion compensation
  }
};

// One direction's best predictions of a macroblock: the whole macroblock
// (frame vector in frame pictures, field vector in field pictures, vertical
// in the picture's lines) and, in frame pictures with field prediction,
// each field from its best reference field (vertical in field lines).
struct DirModes {
  Target whole_t;
  Match whole;
  int whole_sel = 0;  // field pictures: the reference field
  bool fields = false;
  Target field_t[2];
  Match field[2];
  int sel[2] = {0, 0};
};

struct Picture {
  Encoder &e;
  const MotionPlanes &pl;
  AnalyseState &st;
  int secondfield, ipflag;
  Searcher srch;
  std::vector<uint8_t> scratch;
  bool frame = true, field_modes = false;
  int mbw = 0, rows = 0;  // macroblocks per row; lines of one picture (a field in field pictures)
  int dist[2] = {1, 1};   // display distances to the references
  FCodes fsearch[2];
  BitCosts bits[2];  // vector bits at the f_codes the picture is expected to need
  // Whole-macroblock vectors of this picture, per direction, and the field
  // vectors (field lines) of frame pictures, [direction][macroblock field]:
  // held by the picture, shared by the copies that analyse rows beside it.
  std::vector<Mv> found_store[2];
  std::vector<Mv> found_field_store[2][2];
  std::vector<Mv> *found = found_store;
  std::vector<Mv> (*found_field)[2] = found_field_store;
  Predictors pred;

  Picture(Encoder &enc, const MotionPlanes &planes, int sf, int ip)
      : e(enc),
        pl(planes),
        st(enc.quality.analyse),
        secondfield(sf),
        ipflag(ip),
        srch{enc.dsp.motion, enc.dsp.mc} {}
};

int qscale_of(const Encoder &e, int k, int count) {
  const std::vector<int> &q = e.quality.mb_qscale;
  if (static_cast<int>(q.size()) != count) return kFallbackQscale;
  return std::clamp(q[k], 1, 112);
}

// v times num / den (den > 0), rounded to nearest.
Mv scaled(Mv v, int num, int den) {
  auto scale = [&](int c) {
    const int n = c * num;
    return n >= 0 ? (n + den / 2) / den : -((-n + den / 2) / den);
  };
  return {scale(v.x), scale(v.y)};
}

// Vectors of VectorField f at macroblock k scaled from f's distance to dist.
Mv temporal(const VectorField &f, int k, int dist) {
  if (f.distance == 0 || k >= static_cast<int>(f.x.size())) return {};
  return scaled(Mv{f.x[k], f.y[k]}, dist, f.distance);
}

// Start vectors of a whole-macroblock search in direction s at macroblock k:
// zero, the predictor, the neighbours left, above and above right found in
// this picture, the co-located vectors of earlier pictures and, backward,
// the forward vector of the macroblock.
int candidates(const Picture &p, int s, int k, Mv pmv, Mv *out) {
  int n = 0;
  out[n++] = Mv{};
  out[n++] = pmv;
  const int col = k % p.mbw, row = k / p.mbw;
  if (col > 0) out[n++] = p.found[s][k - 1];
  if (row > 0) out[n++] = p.found[s][k - p.mbw];
  if (row > 0 && col + 1 < p.mbw) out[n++] = p.found[s][k - p.mbw + 1];
  const AnalyseState &st = p.st;
  if (p.e.pic.pict_type == P_TYPE) {
    out[n++] = temporal(st.last_p, k, p.dist[0]);
  } else {
    out[n++] = temporal(st.last_p, k, s ? -p.dist[1] : p.dist[0]);
    out[n++] = temporal(st.last_b[s], k, p.dist[s]);
    // backward: this macroblock's forward vector mirrored and scaled
    if (s) out[n++] = scaled(p.found[0][k], -p.dist[1], p.dist[0]);
  }
  return n;
}

// Best frame prediction of macroblock k (luma at (i, j) of the picture) in
// direction s from the reference frame store plane ref.
DirModes frame_dir_modes(Picture &p, int s, int k, int i, int j, const uint8_t *ref) {
  const int w = p.e.geom.width, h = p.e.geom.height;
  const uint8_t *mb = p.pl.cur + i + w * j;
  DirModes m;
  Mv cand[8];
  const int n = candidates(p, s, k, p.pred.pmv[0][s], cand);
  m.whole_t = make_target(mb, ref, w, 16, i, j, w, h, p.fsearch[s]);
  m.whole = p.srch.search(m.whole_t, cand, n, p.pred.pmv[0][s], p.bits[s]);
  p.found[s][k] = m.whole.v;
  return m;
}

// Field prediction costs at least two more selects and vectors; where the
// frame prediction costs less, it cannot win.
bool fields_may_win(const Picture &p, const DirModes &m) {
  return p.field_modes && m.whole.satd + p.srch.bits_cost(m.whole.bits) > p.srch.bits_cost(6);
}

// Adds to m the field predictions of macroblock (i, j) in direction s.
void add_field_modes(Picture &p, int s, int k, int i, int j, const uint8_t *ref, DirModes &m) {
  const int w = p.e.geom.width, h = p.e.geom.height;
  const uint8_t *mb = p.pl.cur + i + w * j;
  m.fields = true;
  for (int par = 0; par < 2; par++) {
    const Mv pmv{p.pred.pmv[par][s].x, p.pred.pmv[par][s].y >> 1};
    // the frame vector, zero, the predictor and the field vectors found
    // left of and above this macroblock
    Mv fc[5] = {{m.whole.v.x, m.whole.v.y / 2}, {}, pmv};
    int n = 3;
    const std::vector<Mv> &near = p.found_field[s][par];
    if (k % p.mbw > 0) fc[n++] = near[k - 1];
    if (k >= p.mbw) fc[n++] = near[k - p.mbw];
    // field lines: half the frame range, as the predictors hold them at frame scale
    const FCodes half{p.fsearch[s].hor, std::max(1, p.fsearch[s].vert - 1)};
    // Each reference field from the frame vector at full samples, the one
    // with the cheaper half-sample SAD refined by SATD.
    Target t[2];
    HalfCosts hc[2];
    for (int sel = 0; sel < 2; sel++) {
      t[sel] = make_target(mb + par * w, ref + sel * w, 2 * w, 8, i, j / 2, w, h / 2, half);
      const Mv full = p.srch.full_search(t[sel], fc, n, pmv, p.bits[s], false);
      hc[sel] = p.srch.half_costs(t[sel], full, pmv, p.bits[s]);
    }
    const int sel = hc[1].best() < hc[0].best() ? 1 : 0;
    m.sel[par] = sel;
    m.field_t[par] = t[sel];
    m.field[par] = p.srch.refine(t[sel], hc[sel], pmv, p.bits[s]);
    m.field[par].bits += 1;  // field_select
    p.found_field[s][par][k] = m.field[par].v;
  }
}

// ---- dual prime ---------------------------------------------------------

bool dual_prime_allowed(const Picture &p) {
  const Params &q = p.e.param;
  return p.e.pic.pict_type == P_TYPE && q.M == 1 && !q.mpeg1 && !q.prog_seq &&
         !p.e.pic.frame_pred_dct;
}

int dmv_bits(int d) { return dmvtab[d + 1].len; }

// Dual prime in a frame picture: each field from the reference field of its
// parity at one vector (field lines) averaged with the other reference
// field at the derived vector. The candidates (the zero vector, the frame
// vector and the same-parity field vectors) with the nine differentials are
// ranked by SAD, the best measured by SATD.
bool frame_dual_prime(const Picture &p, const DirModes &m, int i, int j, Choice &c) {
  const int w = p.e.geom.width, h = p.e.geom.height;
  const uint8_t *mb = p.pl.cur + i + w * j;
  const FCodes coded{p.fsearch[0].hor, std::max(1, p.fsearch[0].vert - 1)};
  const FCodes any = f_code_limits(p.e.param);
  Target t[2][2];  // [macroblock field][reference field]
  for (int par = 0; par < 2; par++)
    for (int sel = 0; sel < 2; sel++)
      t[par][sel] = make_target(mb + par * w, p.pl.oldref + sel * w, 2 * w, 8, i, j / 2, w, h / 2,
                                par == sel ? coded : any);
  Mv cand[4];
  int n = 0;
  cand[n++] = Mv{};
  cand[n++] = Mv{m.whole.v.x, m.whole.v.y >> 1};
  for (int par = 0; par < 2 && m.fields; par++)
    if (m.sel[par] == par) cand[n++] = m.field[par].v;
  const Mv pmv{p.pred.pmv[0][0].x, p.pred.pmv[0][0].y >> 1};
  const MotionDsp &dsp = p.e.dsp.motion;
  int best = INT_MAX, best_bits = 0;
  Mv bv, bd[2];
  int bdmv[2] = {0, 0};
  for (int k = 0; k < n; k++) {
    const Mv v = cand[k];
    const bool again = std::find(cand, cand + k, v) != cand + k;
    if (again || !inside(t[0][0], v) || !inside(t[1][1], v)) continue;
    for (int dy = -1; dy <= 1; dy++)
      for (int dx = -1; dx <= 1; dx++) {
        const int dmv[2] = {dx, dy};
        int D[2][2];
        dual_prime_vectors(D, dmv, v.x, v.y, FRAME_PICTURE, p.e.param.topfirst);
        const Mv d0{D[0][0], D[0][1]}, d1{D[1][0], D[1][1]};
        if (!inside(t[0][1], d0) || !inside(t[1][0], d1)) continue;
        const int bits = vector_bits(v, pmv, p.bits[0]) + dmv_bits(dx) + dmv_bits(dy);
        const int cost = dsp.bdist1(p.srch.at(t[0][0], v), p.srch.at(t[0][1], d0), mb, 2 * w,
                                    v.x & 1, v.y & 1, d0.x & 1, d0.y & 1, 8) +
                         dsp.bdist1(p.srch.at(t[1][1], v), p.srch.at(t[1][0], d1), mb + w, 2 * w,
                                    v.x & 1, v.y & 1, d1.x & 1, d1.y & 1, 8) +
                         p.srch.bits_cost(bits);
        if (cost < best) {
          best = cost;
          best_bits = bits;
          bv = v, bd[0] = d0, bd[1] = d1;
          bdmv[0] = dx, bdmv[1] = dy;
        }
      }
  }
  if (best == INT_MAX) return false;
  c = Choice{};
  c.type = MB_FORWARD;
  c.motion_type = MC_DMV;
  c.v[0][0] = Mv{bv.x, 2 * bv.y};
  c.dmv[0] = bdmv[0];
  c.dmv[1] = bdmv[1];
  c.satd = p.srch.satd2(t[0][0], bv, t[0][1], bd[0]) + p.srch.satd2(t[1][1], bv, t[1][0], bd[1]);
  c.cost = c.satd + p.srch.bits_cost(best_bits + kBitsPForward + 2);
  return true;
}

// ---- decisions ----------------------------------------------------------

// SATD of the source block against the means of its 8x8 blocks: what intra
// coding has to spend on the block beyond its DC terms.
int intra_satd(const Picture &p, const uint8_t *mb, int lx) {
  uint8_t *mean = p.srch.buf;
  for (int half = 0; half < 2; half++) {
    unsigned s[2], s2[2];
    p.e.dsp.motion.sblk_sums(mb + 8 * half * lx, lx, s, s2);
    for (int b = 0; b < 2; b++)
      for (int r = 0; r < 8; r++)
        std::fill_n(mean + (8 * half + r) * lx + 8 * b, 8, static_cast<uint8_t>((s[b] + 32) >> 6));
  }
  return p.e.dsp.motion.satd(mb, mean, lx, 16);
}

// Intra in place of the best prediction when it costs less; not measured
// where its bits alone cost more.
void consider_intra(const Picture &p, const uint8_t *mb, int lx, Choice &best) {
  const int bits = p.srch.bits_cost(kBitsIntra + kIntraBiasBits);
  if (best.cost <= bits) return;
  Choice c;
  c.type = MB_INTRA;
  c.motion_type = p.frame ? MC_FRAME : MC_FIELD;
  c.satd = intra_satd(p, mb, lx);
  c.cost = c.satd + bits;
  if (c.cost < best.cost) best = c;
}

int motion_type_bits(const Picture &p) { return p.e.pic.frame_pred_dct ? 0 : 2; }

// One direction alone: the whole macroblock or (frame pictures) its fields.
Choice single(const Picture &p, const DirModes &m, int s, bool fields, int type_bits) {
  Choice c;
  c.type = s ? MB_BACKWARD : MB_FORWARD;
  const int hdr = type_bits + motion_type_bits(p);
  if (!fields) {
    c.motion_type = p.frame ? MC_FRAME : MC_FIELD;
    c.v[0][s] = m.whole.v;
    c.sel[0][s] = m.whole_sel;
    c.satd = m.whole.satd;
    c.cost = c.satd + p.srch.bits_cost(m.whole.bits + hdr);
    return c;
  }
  c.motion_type = MC_FIELD;
  int bits = hdr;
  for (int par = 0; par < 2; par++) {
    c.v[par][s] = Mv{m.field[par].v.x, 2 * m.field[par].v.y};
    c.sel[par][s] = m.sel[par];
    c.satd += m.field[par].satd;
    bits += m.field[par].bits;
  }
  c.cost = c.satd + p.srch.bits_cost(bits);
  return c;
}

// Both directions averaged, with the vectors each found alone.
Choice interpolated(const Picture &p, const DirModes &f, const DirModes &b, bool fields) {
  Choice c = single(p, f, 0, fields, kBitsBBoth);
  const Choice cb = single(p, b, 1, fields, 0);
  c.type = MB_FORWARD | MB_BACKWARD;
  for (int r = 0; r < 2; r++) {
    c.v[r][1] = cb.v[r][1];
    c.sel[r][1] = cb.sel[r][1];
  }
  int bits = kBitsBBoth + motion_type_bits(p);
  if (!fields) {
    c.satd = p.srch.satd2(f.whole_t, f.whole.v, b.whole_t, b.whole.v);
    bits += f.whole.bits + b.whole.bits;
  } else {
    c.satd = 0;
    for (int par = 0; par < 2; par++) {
      c.satd += p.srch.satd2(f.field_t[par], f.field[par].v, b.field_t[par], b.field[par].v);
      bits += f.field[par].bits + b.field[par].bits;
    }
  }
  c.cost = c.satd + p.srch.bits_cost(bits);
  return c;
}

void keep_cheaper(Choice &best, const Choice &c) {
  if (c.cost < best.cost) best = c;
}

// The B choices of one kind of prediction (frame or field): forward,
// backward and both, where the directions have that kind.
void b_candidates(const Picture &p, const DirModes m[2], bool fields, Choice &best) {
  const bool f = !fields || m[0].fields, b = !fields || m[1].fields;
  if (f) keep_cheaper(best, single(p, m[0], 0, fields, kBitsBForward));
  if (b) keep_cheaper(best, single(p, m[1], 1, fields, kBitsBBackward));
  if (f && b) keep_cheaper(best, interpolated(p, m[0], m[1], fields));
}

// A P macroblock without motion compensation: the zero vector from the
// reference field of the same parity (the frame in frame pictures).
Choice no_mc(const Picture &p, const Target &zero_t, int parity) {
  Choice c;
  c.type = 0;
  c.motion_type = p.frame ? MC_FRAME : MC_FIELD;
  c.sel[0][0] = parity;
  c.satd = p.srch.satd(zero_t, Mv{});
  c.cost = c.satd + p.srch.bits_cost(kBitsPNoMc);
  return c;
}

// In a B picture, the macroblock a decoder rebuilds when this one is
// skipped: the previous macroblock's directions with the predictors.
bool b_skip_choice(const Picture &p, int col, int prev_type, const DirModes m[2], Choice &c) {
  if (col == 0 || col == p.mbw - 1 || (prev_type & MB_INTRA)) return false;
  const int dirs = prev_type & (MB_FORWARD | MB_BACKWARD);
  if (!dirs) return false;
  c = Choice{};
  c.type = dirs;
  c.motion_type = p.frame ? MC_FRAME : MC_FIELD;
  Target t[2];
  for (int s = 0; s < 2; s++) {
    if (!(dirs & (s ? MB_BACKWARD : MB_FORWARD))) continue;
    t[s] = m[s].whole_t;
    if (!p.frame) {
      // the reference field of the macroblock's own parity
      const int parity = p.e.pic.pict_struct == BOTTOM_FIELD ? 1 : 0;
      const uint8_t *base = s ? p.pl.newref : p.pl.oldref;
      t[s].ref = base + parity * p.e.geom.width;
      c.sel[0][s] = parity;
    }
    c.v[0][s] = p.pred.pmv[0][s];
    // a decoder's prediction must stay inside the reference
    const int ax = 2 * t[s].x + c.v[0][s].x, ay = 2 * t[s].y + c.v[0][s].y;
    if (ax < 0 || ay < 0 || ax > 2 * (p.e.geom.width - 16) || ay > 2 * (p.rows - 16)) return false;
  }
  if (dirs == (MB_FORWARD | MB_BACKWARD))
    c.satd = p.srch.satd2(t[0], c.v[0][0], t[1], c.v[0][1]);
  else
    c.satd = p.srch.satd(t[dirs & MB_FORWARD ? 0 : 1], c.v[0][dirs & MB_FORWARD ? 0 : 1]);
  c.cost = c.satd;
  return true;
}

void store(macroblock_info &mb, const Choice &c) {
  mb.macroblock_type = c.type;
  mb.motion_type = c.motion_type;
  for (int r = 0; r < 2; r++)
    for (int s = 0; s < 2; s++) {
      mb.vectors[r][s][0] = c.v[r][s].x;
      mb.vectors[r][s][1] = c.v[r][s].y;
      mb.field_select[r][s] = c.sel[r][s];
    }
  mb.dmvector[0] = c.dmv[0];
  mb.dmvector[1] = c.dmv[1];
  mb.distortion = c.satd;
}

// Decision of one macroblock from its candidates: the cheapest, unless a
// skippable one comes within the bits a skip saves.
Choice decide(const Picture &p, const Choice &best, const Choice *skippable) {
  if (skippable && skippable->cost <= best.cost + p.srch.bits_cost(kSkipBiasBits))
    return *skippable;
  return best;
}

void frame_macroblock(Picture &p, int k, int i, int j, macroblock_info &mb) {
  const int w = p.e.geom.width;
  const uint8_t *cur = p.pl.cur + i + w * j;
  Choice best, skip;
  bool can_skip = false;
  if (p.e.pic.pict_type == P_TYPE) {
    DirModes m = frame_dir_modes(p, 0, k, i, j, p.pl.oldref);
    if (fields_may_win(p, m)) add_field_modes(p, 0, k, i, j, p.pl.oldref, m);
    keep_cheaper(best, single(p, m, 0, false, kBitsPForward));
    if (m.fields) keep_cheaper(best, single(p, m, 0, true, kBitsPForward));
    Choice dp;
    if (dual_prime_allowed(p) && frame_dual_prime(p, m, i, j, dp)) keep_cheaper(best, dp);
    skip = no_mc(p, m.whole_t, 0);
    can_skip = true;
  } else if (p.e.pic.pict_type == B_TYPE) {
    const uint8_t *refs[2] = {p.pl.oldref, p.pl.newref};
    DirModes m[2] = {frame_dir_modes(p, 0, k, i, j, refs[0]),
                     frame_dir_modes(p, 1, k, i, j, refs[1])};
    b_candidates(p, m, false, best);
    // Fields only for a direction whose frame prediction comes within a
    // quarter of the best choice so far.
    for (int s2 = 0; s2 < 2; s2++) {
      const int cost = single(p, m[s2], s2, false, s2 ? kBitsBBackward : kBitsBForward).cost;
      if (fields_may_win(p, m[s2]) && 4LL * cost < 5LL * best.cost)
        add_field_modes(p, s2, k, i, j, refs[s2], m[s2]);
    }
    b_candidates(p, m, true, best);
    const int col = k % p.mbw;
    can_skip = b_skip_choice(p, col, col ? p.e.stores.mbinfo[k - 1].macroblock_type : 0, m, skip);
  }
  consider_intra(p, cur, w, best);
  best = decide(p, best, can_skip ? &skip : nullptr);
  store(mb, best);
  p.pred.update(best, true);
}

// ---- field pictures ---------------------------------------------------

// The two reference fields (row origin of each in its frame store) of
// direction s.
struct FieldRefPlanes {
  const uint8_t *plane[2];
  bool allowed[2];
};

FieldRefPlanes field_refs(const Picture &p, int s) {
  const int w = p.e.geom.width;
  const bool bottom = p.e.pic.pict_struct == BOTTOM_FIELD;
  if (s) return {{p.pl.newref, p.pl.newref + w}, {true, true}};
  FieldRefPlanes r{{p.pl.oldref, p.pl.oldref + w}, {true, true}};
  if (p.e.pic.pict_type == P_TYPE && p.secondfield) {
    // The opposite parity is this frame's first field, already coded.
    r.plane[bottom ? 0 : 1] = p.pl.curref + (bottom ? 0 : w);
    // The second field of an I frame refers to that field only.
    if (p.ipflag) r.allowed[bottom ? 1 : 0] = false;
  }
  return r;
}

DirModes field_dir_modes(Picture &p, int s, int k, int i, int j, const uint8_t *mb) {
  const int w = p.e.geom.width;
  const FieldRefPlanes refs = field_refs(p, s);
  DirModes m;
  Mv cand[8];
  const Mv pmv = p.pred.pmv[0][s];
  const int n = candidates(p, s, k, pmv, cand);
  int best = INT_MAX;
  for (int sel = 0; sel < 2; sel++) {
    if (!refs.allowed[sel]) continue;
    const Target t = make_target(mb, refs.plane[sel], 2 * w, 16, i, j, w, p.rows, p.fsearch[s]);
    Match f = p.srch.search(t, cand, n, pmv, p.bits[s]);
    f.bits += 1;  // field_select
    const int cost = f.satd + p.srch.bits_cost(f.bits);
    if (cost < best) {
      best = cost;
      m.whole = f;
      m.whole_t = t;
      m.whole_sel = sel;
    }
  }
  p.found[s][k] = m.whole.v;
  return m;
}

// Dual prime in a field picture: the reference field of the picture's
// parity at one vector averaged with the other at the derived vector, the
// field search's vector with the nine differentials ranked by SAD.
bool field_dual_prime(const Picture &p, const DirModes &m, const uint8_t *cur, int i, int j,
                      Choice &c) {
  const int w = p.e.geom.width;
  const int parity = p.e.pic.pict_struct == BOTTOM_FIELD ? 1 : 0;
  const FieldRefPlanes refs = field_refs(p, 0);
  const Target same =
      make_target(cur, refs.plane[parity], 2 * w, 16, i, j, w, p.rows, p.fsearch[0]);
  const Target opp = make_target(cur, refs.plane[1 - parity], 2 * w, 16, i, j, w, p.rows,
                                 f_code_limits(p.e.param));
  const Mv v = m.whole.v, pmv = p.pred.pmv[0][0];
  if (!inside(same, v)) return false;
  int best = INT_MAX, best_bits = 0;
  Mv bd;
  int bdmv[2] = {0, 0};
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++) {
      const int dmv[2] = {dx, dy};
      int D[2][2];
      dual_prime_vectors(D, dmv, v.x, v.y, p.e.pic.pict_struct, p.e.param.topfirst);
      const Mv d{D[0][0], D[0][1]};
      if (!inside(opp, d)) continue;
      const int bits = vector_bits(v, pmv, p.bits[0]) + dmv_bits(dx) + dmv_bits(dy);
      const int cost = p.e.dsp.motion.bdist1(p.srch.at(same, v), p.srch.at(opp, d), cur, 2 * w,
                                             v.x & 1, v.y & 1, d.x & 1, d.y & 1, 16) +
                       p.srch.bits_cost(bits);
      if (cost < best) {
        best = cost;
        best_bits = bits;
        bd = d;
        bdmv[0] = dx, bdmv[1] = dy;
      }
    }
  if (best == INT_MAX) return false;
  c = Choice{};
  c.type = MB_FORWARD;
  c.motion_type = MC_DMV;
  c.v[0][0] = v;
  c.dmv[0] = bdmv[0];
  c.dmv[1] = bdmv[1];
  c.satd = p.srch.satd2(same, v, opp, bd);
  c.cost = c.satd + p.srch.bits_cost(best_bits + kBitsPForward + 2);
  return true;
}

void field_macroblock(Picture &p, int k, int i, int j, macroblock_info &mb) {
  const int w = p.e.geom.width;
  const int parity = p.e.pic.pict_struct == BOTTOM_FIELD ? 1 : 0;
  const uint8_t *cur = p.pl.cur + parity * w + i + 2 * w * j;
  Choice best, skip;
  bool can_skip = false;
  if (p.e.pic.pict_type == P_TYPE) {
    const DirModes m = field_dir_modes(p, 0, k, i, j, cur);
    keep_cheaper(best, single(p, m, 0, false, kBitsPForward));
    // The second field of an I frame has no field of its parity to refer to.
    if (!p.ipflag) {
      Choice dp;
      if (dual_prime_allowed(p) && field_dual_prime(p, m, cur, i, j, dp)) keep_cheaper(best, dp);
      const Target zt =
          make_target(cur, p.pl.oldref + parity * w, 2 * w, 16, i, j, w, p.rows, p.fsearch[0]);
      skip = no_mc(p, zt, parity);
      can_skip = true;
    }
  } else if (p.e.pic.pict_type == B_TYPE) {
    const DirModes m[2] = {field_dir_modes(p, 0, k, i, j, cur),
                           field_dir_modes(p, 1, k, i, j, cur)};
    b_candidates(p, m, false, best);
    const int col = k % p.mbw;
    can_skip = b_skip_choice(p, col, col ? p.e.stores.mbinfo[k - 1].macroblock_type : 0, m, skip);
  }
  consider_intra(p, cur, 2 * w, best);
  best = decide(p, best, can_skip ? &skip : nullptr);
  store(mb, best);
  p.pred.update(best, false);
}

// ---- f_codes and what the next picture keeps -------------------------------

struct Extent {
  int x = 0, y = 0;    // largest magnitudes of coded components
  int fh = 1, fv = 1;  // the f_codes that code them
  void add(int vx, int vy) {
    x = std::max(x, std::abs(vx));
    y = std::max(y, std::abs(vy));
    fh = std::max(fh, f_code_for(vx));
    fv = std::max(fv, f_code_for(vy));
  }
};

// The components every coded vector of direction s sends.
Extent coded_extent(const Picture &p, const macroblock_info *mbi, int count, int s) {
  Extent x;
  for (int k = 0; k < count; k++) {
    const macroblock_info &mb = mbi[k];
    if ((mb.macroblock_type & MB_INTRA) || !(mb.macroblock_type & (s ? MB_BACKWARD : MB_FORWARD)))
      continue;
    const bool two = mb.motion_type == (p.frame ? MC_FIELD : MC_16X8);
    // Field vectors of frame pictures are sent in field lines but predict
    // the next vector at frame scale, where the range must hold them too.
    for (int r = 0; r < (two ? 2 : 1); r++) x.add(mb.vectors[r][s][0], mb.vectors[r][s][1]);
  }
  return x;
}

// f_codes to search and count bits with in direction s: from the largest
// vectors of the last picture of that direction, scaled to this distance,
// with room to grow; the parameter file's while nothing is known.
void plan_f_codes(Picture &p, int s, FCodes param) {
  const FCodes lim = f_code_limits(p.e.param);
  const VectorField *f =
      p.e.pic.pict_type == B_TYPE && p.st.last_b[s].distance ? &p.st.last_b[s] : &p.st.last_p;
  FCodes est = param;
  if (f->distance) {
    const int d = p.dist[s];
    auto grow = [&](int m) { return f_code_for((m * d * 5 / 4) / f->distance + 8); };
    est = FCodes{grow(f->max_x), grow(f->max_y)};
  }
  est.hor = std::clamp(est.hor, 1, lim.hor);
  est.vert = std::clamp(est.vert, 1, lim.vert);
  p.bits[s] = BitCosts(est);
  p.fsearch[s] = FCodes{std::min(est.hor + 1, lim.hor), std::min(est.vert + 1, lim.vert)};
  if (!f->distance) p.fsearch[s] = lim;
}

// Display distances of the references from temporal_reference.
void place_in_time(Picture &p) {
  AnalyseState &st = p.st;
  const int tr = p.e.pic.temp_ref;
  const int t = p.e.pic.pict_type;
  if (!p.secondfield && t != B_TYPE) {
    st.past_ref = t == I_TYPE ? -1 : st.future_ref;
    st.future_ref = tr;
  }
  if (t == P_TYPE) p.dist[0] = std::max(1, st.future_ref - st.past_ref);
  if (t == B_TYPE) {
    p.dist[0] = std::max(1, tr - st.past_ref);
    p.dist[1] = std::max(1, st.future_ref - tr);
  }
}

void keep_vectors(const Picture &p, VectorField &f, int s, const Extent &x) {
  const size_t n = p.found[s].size();
  f.x.resize(n);
  f.y.resize(n);
  for (size_t k = 0; k < n; k++) {
    f.x[k] = static_cast<int16_t>(p.found[s][k].x);
    f.y[k] = static_cast<int16_t>(p.found[s][k].y);
  }
  f.distance = p.dist[s];
  f.max_x = x.x;
  f.max_y = x.y;
}

}  // namespace

PictureFCodes analyse_picture(Encoder &e, const MotionPlanes &planes, const SearchRanges &range,
                              macroblock_info *mbi, int secondfield, int ipflag) {
  (void)range;
  Picture p(e, planes, secondfield, ipflag);
  p.frame = e.pic.pict_struct == FRAME_PICTURE;
  p.field_modes = p.frame && !e.pic.frame_pred_dct;
  p.mbw = e.geom.mb_width;
  p.rows = e.geom.height2;
  const int count = e.geom.mb_width * e.geom.mb_height2;
  place_in_time(p);
  const int t = e.pic.pict_type;
  plan_f_codes(p, 0, {e.pic.forw_hor_f_code, e.pic.forw_vert_f_code});
  if (t == B_TYPE) plan_f_codes(p, 1, {e.pic.back_hor_f_code, e.pic.back_vert_f_code});

  // One copy of the picture per thread, each with its own search scratch
  // and predictors, all sharing the vectors found.
  const int rows = e.geom.mb_height2, threads = std::max(1, std::min(e.param.threads, rows));
  std::vector<Picture> workers(threads, p);
  for (Picture &w : workers) {
    w.scratch.assign(static_cast<size_t>(2 * e.geom.width) * 16, 0);
    w.srch.buf = w.scratch.data();
  }
  for (auto &f : p.found_store) f.assign(static_cast<size_t>(count), Mv{});
  for (auto &d : p.found_field_store)
    for (auto &f : d) f.assign(static_cast<size_t>(count), Mv{});

  // Rows as a wavefront: a macroblock's candidates come from the left,
  // above and above right, so macroblock i of a row starts once the row
  // above has finished i + 1. Rows are handed out in order, so the row a
  // thread waits for is always being worked on; the result is the same on
  // any number of threads.
  // Each row's count on a cache line of its own: the row below reads it
  // while this one writes the next.
  struct alignas(64) Progress {
    std::atomic<int> done{0};
  };
  std::unique_ptr<Progress[]> progress(new Progress[rows]);
  quell::parallel_for(rows, threads, [&](int row, int worker) {
    Picture &w = workers[worker];
    w.pred.reset();
    for (int col = 0; col < w.mbw; col++) {
      if (row > 0) quell::wait_at_least(progress[row - 1].done, std::min(col + 2, w.mbw));
      const int k = row * w.mbw + col;
      w.srch.lam16 = static_cast<int>(16 * lambda_sad(qscale_of(e, k, count)) + 0.5);
      if (w.frame)
        frame_macroblock(w, k, 16 * col, 16 * row, mbi[k]);
      else
        field_macroblock(w, k, 16 * col, 16 * row, mbi[k]);
      progress[row].done.store(col + 1, std::memory_order_release);
    }
  });

  PictureFCodes out;
  if (t == I_TYPE) return out;
  const Extent fx = coded_extent(p, mbi, count, 0);
  out.forw_hor = fx.fh;
  out.forw_vert = fx.fv;
  Extent bx;
  if (t == B_TYPE) {
    bx = coded_extent(p, mbi, count, 1);
    out.back_hor = bx.fh;
    out.back_vert = bx.fv;
  }
  if (e.param.mpeg1) {
    out.forw_hor = out.forw_vert = std::max(out.forw_hor, out.forw_vert);
    if (t == B_TYPE) out.back_hor = out.back_vert = std::max(out.back_hor, out.back_vert);
  }
  if (t == P_TYPE && !ipflag) keep_vectors(p, e.quality.analyse.last_p, 0, fx);
  if (t == B_TYPE) {
    keep_vectors(p, e.quality.analyse.last_b[0], 0, fx);
    keep_vectors(p, e.quality.analyse.last_b[1], 1, bx);
  }
  return out;
}

}  // namespace quell::enc
