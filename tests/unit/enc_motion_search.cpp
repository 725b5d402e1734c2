#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "encoder/motion.h"

using namespace quell::enc;

namespace {

// One luminance plane of exact size.
struct Plane {
  int w, h;
  std::vector<uint8_t> p;
  Plane(int width, int height) : w(width), h(height), p(width * height) {}
  uint8_t &at(int x, int y) { return p[y * w + x]; }
  const uint8_t *ptr(int x, int y) const { return p.data() + y * w + x; }
  void noise(std::mt19937 &rng) {
    std::uniform_int_distribution<int> d(0, 255);
    for (auto &s : p) s = static_cast<uint8_t>(d(rng));
  }
  // Copies the 16 x h block of src at (sx, sy) to (dx, dy).
  void paste(const Plane &src, int sx, int sy, int dx, int dy, int bh = 16) {
    for (int y = 0; y < bh; y++)
      for (int x = 0; x < 16; x++) at(dx + x, dy + y) = src.p[(sy + y) * src.w + sx + x];
  }
};

struct Found {
  int d, x, y;
};

Found search(const Plane &org, const Plane &ref, const Plane &cur, int i0, int j0, int sx, int sy,
             int h = 16) {
  Found f{};
  MotionDsp dsp;
  motion_dsp_init(dsp, quell::cpu_flags());
  SadGrid grid;
  f.d =
      fullsearch(dsp, grid, org.p.data(), ref.p.data(),
                 BlockSearch{cur.ptr(i0, j0), org.w, i0, j0, sx, sy, h, org.w, org.h}, &f.x, &f.y);
  return f;
}

}  // namespace

TEST(FullSearch, FindsAnIntegerShift) {
  std::mt19937 rng(1);
  Plane ref(64, 64), cur(64, 64);
  ref.noise(rng);
  cur.noise(rng);
  cur.paste(ref, 16 + 3, 16 - 2, 16, 16);  // block at (16,16) moved from (19,14)
  const Found f = search(ref, ref, cur, 16, 16, 7, 7);
  EXPECT_EQ(f.d, 0);
  EXPECT_EQ(f.x, 2 * 19);
  EXPECT_EQ(f.y, 2 * 14);
}

TEST(FullSearch, IntegerSearchOnSourceRefinementOnReconstruction) {
  // cur is the horizontal half-sample interpolation of ref at (35.5, 33).
  // The integer search on org is steered to (35, 33) by an exact copy there;
  // the refinement on ref then finds the half-sample position with zero error.
  std::mt19937 rng(2);
  Plane ref(80, 80), org(80, 80), cur(80, 80);
  ref.noise(rng);
  org.noise(rng);
  cur.noise(rng);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      cur.at(32 + x, 32 + y) =
          static_cast<uint8_t>((ref.at(35 + x, 33 + y) + ref.at(36 + x, 33 + y) + 1) >> 1);
  org.paste(cur, 32, 32, 35, 33);
  const Found f = search(org, ref, cur, 32, 32, 6, 6);
  EXPECT_EQ(f.d, 0);
  EXPECT_EQ(f.x, 2 * 35 + 1);
  EXPECT_EQ(f.y, 2 * 33);
}

TEST(FullSearch, UniformPictureKeepsCentreThenUpperLeftHalfSample) {
  Plane flat(64, 64);
  std::fill(flat.p.begin(), flat.p.end(), 90);
  // All positions tie: the integer search keeps the centre, the refinement
  // keeps the first of its nine positions, up and to the left.
  Found f = search(flat, flat, flat, 16, 32, 5, 5);
  EXPECT_EQ(f.d, 0);
  EXPECT_EQ(f.x, 2 * 16 - 1);
  EXPECT_EQ(f.y, 2 * 32 - 1);
  // At the top-left corner there is no position above or to the left.
  f = search(flat, flat, flat, 0, 0, 5, 5);
  EXPECT_EQ(f.x, 0);
  EXPECT_EQ(f.y, 0);
}

TEST(FullSearch, EqualMatchesGoToTheEarlierPlaceOfTheRingWalk) {
  // Two exact copies of the current block at the same Chebyshev distance 8
  // from the centre (32, 32); everything else is noise. The walk of ring 8
  // starts at the top-left corner, runs right along the top, down the right
  // side, left along the bottom and up the left side.
  struct Case {
    int ax, ay, bx, by;  // offsets of the two copies, the first one wins
  } cases[] = {
      {-8, -8, 8, -8},     // top-left corner before the rest of the top side
      {0, -8, 0, 8},       // top side before bottom side
      {8, 0, -8, 0},       // right side before left side
      {8, 8, -8, 8},       // bottom side is walked right to left
      {-12, 12, -12, -4},  // left side is walked upwards
      {3, 3, -13, -13},    // an inner ring before an outer one
      // both in one row
      {-8, -9, 8, -9},  // top side, left before right
      {8, 9, -8, 9},    // bottom side, right before left
      {-6, 6, 10, 6},   // within the row's ring before beyond it
      {11, 2, -11, 2},  // beyond it on both sides, one ring: right side first
      {-10, 2, 12, 2},  // beyond it on both sides, the inner ring first
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ax << "," << c.ay << " vs " << c.bx << "," << c.by);
    std::mt19937 rng(3);
    Plane org(80, 80), cur(80, 80);
    org.noise(rng);
    cur.noise(rng);
    for (int order = 0; order < 2; order++) {  // paste order must not matter
      if (order == 0) {
        org.paste(cur, 32, 32, 32 + c.ax, 32 + c.ay);
        org.paste(cur, 32, 32, 32 + c.bx, 32 + c.by);
      } else {
        org.paste(cur, 32, 32, 32 + c.bx, 32 + c.by);
        org.paste(cur, 32, 32, 32 + c.ax, 32 + c.ay);
      }
      const int range = std::max({std::abs(c.ax), std::abs(c.ay), std::abs(c.bx), std::abs(c.by)});
      const Found f = search(org, org, cur, 32, 32, range, range);
      EXPECT_EQ(f.d, 0);
      EXPECT_EQ(f.x, 2 * (32 + c.ax));
      EXPECT_EQ(f.y, 2 * (32 + c.ay));
    }
  }
}

TEST(FullSearch, WindowIsClippedToThePlane) {
  // Horizontal ramp 4x: the block at the right edge would match best three
  // columns beyond the plane; the search must stop at column xmax - 16 and
  // the refinement at 2 * (xmax - 16).
  Plane ramp(48, 48), cur(48, 48);
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 48; x++) {
      ramp.at(x, y) = static_cast<uint8_t>(4 * x);
      cur.at(x, y) = static_cast<uint8_t>(4 * (x + 3));
    }
  Found f = search(ramp, ramp, cur, 32, 16, 8, 8);
  EXPECT_EQ(f.x, 64);
  EXPECT_EQ(f.y, 2 * 16 - 1);  // vertical ties: centre row, then the refinement's upper row
  // The same vertically at the bottom edge, with a vertical ramp.
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 48; x++) {
      ramp.at(x, y) = static_cast<uint8_t>(4 * y);
      cur.at(x, y) = static_cast<uint8_t>(4 * (y + 3));
    }
  f = search(ramp, ramp, cur, 16, 32, 8, 8);
  EXPECT_EQ(f.y, 64);
  EXPECT_EQ(f.x, 2 * 16 - 1);
  f = search(ramp, ramp, cur, 16, 40, 8, 8, 8);  // 8-row block: last row is 48 - 8
  EXPECT_EQ(f.y, 2 * 40);

  // A block at the top-left corner with sx = sy = 2 cannot reach an exact
  // copy three columns away; a poorer copy two columns away wins.
  std::mt19937 rng(4);
  Plane org(48, 48), c2(48, 48);
  org.noise(rng);
  c2.noise(rng);
  org.paste(c2, 0, 0, 3, 0);
  org.paste(c2, 0, 0, 2, 1);
  org.at(2, 1) ^= 0x55;
  f = search(org, org, c2, 0, 0, 2, 2);
  EXPECT_EQ(f.x >> 1, 2);
  EXPECT_EQ(f.y >> 1, 1);
  EXPECT_GE(f.x, 0);
  EXPECT_GE(f.y, 0);
}

TEST(FullSearch, ZeroRangeMeasuresOnlyTheCentreBeforeRefining) {
  // An exact integer copy one column right is out of reach with sx = 0; the
  // half-sample refinement still finds the diagonal half-sample match.
  std::mt19937 rng(5);
  Plane ref(64, 64), org(64, 64), cur(64, 64);
  ref.noise(rng);
  cur.noise(rng);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++)
      cur.at(16 + x, 16 + y) =
          static_cast<uint8_t>((ref.at(16 + x, 16 + y) + ref.at(17 + x, 16 + y) +
                                ref.at(16 + x, 17 + y) + ref.at(17 + x, 17 + y) + 2) >>
                               2);
  org = ref;
  org.paste(cur, 16, 16, 17, 16);
  const Found f = search(org, ref, cur, 16, 16, 0, 0);
  EXPECT_EQ(f.d, 0);
  EXPECT_EQ(f.x, 33);
  EXPECT_EQ(f.y, 33);
}

TEST(FullSearch, NonSquareWindowIsSearchedWithinItsRectangle) {
  // sx = 20, sy = 1: an exact copy two rows down is outside; one 18 columns
  // left and one row down is inside and found.
  std::mt19937 rng(6);
  Plane org(80, 64), cur(80, 64);
  org.noise(rng);
  cur.noise(rng);
  org.paste(cur, 32, 32, 34, 34);
  org.paste(cur, 32, 32, 14, 33);
  Found f = search(org, org, cur, 32, 32, 20, 1);
  EXPECT_EQ(f.d, 0);
  EXPECT_EQ(f.x, 28);
  EXPECT_EQ(f.y, 66);
  // With sy = 2 the nearer copy (ring 2) wins.
  f = search(org, org, cur, 32, 32, 20, 2);
  EXPECT_EQ(f.x, 68);
  EXPECT_EQ(f.y, 68);
}

namespace {

// The search written the plain way: every integer position measured with the
// scalar kernel while walking the rings outward from the centre, a position
// kept only when strictly better; then the nine half-sample positions.
Found ring_walk_search(const Plane &org, const Plane &ref, const uint8_t *blk, int i0, int j0,
                       int sx, int sy, int h) {
  const int lx = org.w, xmax = org.w, ymax = org.h;
  const int ilow = std::max(i0 - sx, 0), ihigh = std::min(i0 + sx, xmax - 16);
  const int jlow = std::max(j0 - sy, 0), jhigh = std::min(j0 + sy, ymax - h);
  int imin = i0, jmin = j0;
  int dmin = dist1_c(org.ptr(i0, j0), blk, lx, 0, 0, h, DIST_UNLIMITED);
  auto visit = [&](int i, int j) {
    if (i < ilow || i > ihigh || j < jlow || j > jhigh) return;
    const int d = dist1_c(org.ptr(i, j), blk, lx, 0, 0, h, DIST_UNLIMITED);
    if (d < dmin) dmin = d, imin = i, jmin = j;
  };
  for (int l = 1; l <= std::max(sx, sy); l++) {
    for (int i = i0 - l; i < i0 + l; i++) visit(i, j0 - l);
    for (int j = j0 - l; j < j0 + l; j++) visit(i0 + l, j);
    for (int i = i0 + l; i > i0 - l; i--) visit(i, j0 + l);
    for (int j = j0 + l; j > j0 - l; j--) visit(i0 - l, j);
  }
  Found f{DIST_UNLIMITED, 2 * imin, 2 * jmin};
  for (int j = 2 * jmin - 1; j <= 2 * jmin + 1; j++)
    for (int i = 2 * imin - 1; i <= 2 * imin + 1; i++) {
      if (i < 0 || i > 2 * (xmax - 16) || j < 0 || j > 2 * (ymax - h)) continue;
      const int d = dist1_c(ref.ptr(i >> 1, j >> 1), blk, lx, i & 1, j & 1, h, DIST_UNLIMITED);
      if (d < f.d) f = {d, i, j};
    }
  return f;
}

}  // namespace

TEST(FullSearch, AgreesWithThePlainRingWalkWhenManyPositionsTie) {
  // Pictures of few distinct values make many positions equally good, so
  // the choice among equal distances decides the result; windows of every
  // shape, clipped at every edge, narrower and wider than eight positions.
  std::mt19937 rng(8);
  struct Case {
    int w, h, i0, j0, sx, sy, bh;
  } cases[] = {
      {64, 48, 16, 16, 7, 7, 16}, {64, 48, 0, 0, 11, 11, 16},  {64, 48, 48, 32, 11, 5, 16},
      {80, 64, 32, 16, 3, 1, 8},  {80, 64, 64, 56, 20, 3, 8},  {32, 32, 16, 16, 3, 3, 16},
      {16, 16, 0, 0, 5, 5, 16},   {48, 40, 16, 8, 0, 0, 8},    {96, 64, 40, 24, 40, 40, 16},
      {40, 24, 24, 8, 2, 9, 16},  {112, 48, 48, 16, 50, 2, 8}, {48, 48, 32, 32, 1, 15, 16},
  };
  for (const auto &c : cases)
    for (int kind : {0, 1, 1, 1, 1, 1, 1, 2, 3}) {
      SCOPED_TRACE(::testing::Message()
                   << c.w << "x" << c.h << " at " << c.i0 << "," << c.j0 << " range " << c.sx << ","
                   << c.sy << " h " << c.bh << " kind " << kind);
      // flat; see below; two-level noise; noise
      Plane org(c.w, c.h), ref(c.w, c.h), cur(c.w, c.h);
      std::uniform_int_distribution<int> d(0, 255);
      for (Plane *p : {&org, &ref, &cur})
        for (auto &s : p->p)
          s = static_cast<uint8_t>(kind == 0 ? 50 : kind == 2 ? (d(rng) & 1) * 40 : d(rng));
      if (kind == 1) {
        // A flat block over a flat picture with a small noisy patch under the
        // centre block: every position whose block clears the patch matches
        // exactly, so the nearest ring holds many equal matches on one or
        // more of its sides.
        std::fill(cur.p.begin(), cur.p.end(), 50);
        std::fill(org.p.begin(), org.p.end(), 50);
        std::uniform_int_distribution<int> ax(0, 15), ay(0, c.bh - 1), sz(1, 3);
        const int x0 = c.i0 + ax(rng), y0 = c.j0 + ay(rng);
        const int x1 = std::min(x0 + sz(rng), c.i0 + 16), y1 = std::min(y0 + sz(rng), c.j0 + c.bh);
        for (int y = y0; y < y1; y++)
          for (int x = x0; x < x1; x++) org.at(x, y) = static_cast<uint8_t>(51 + d(rng) % 200);
      }
      const Found want =
          ring_walk_search(org, ref, cur.ptr(c.i0, c.j0), c.i0, c.j0, c.sx, c.sy, c.bh);
      const Found got = search(org, ref, cur, c.i0, c.j0, c.sx, c.sy, c.bh);
      EXPECT_EQ(got.d, want.d);
      EXPECT_EQ(got.x, want.x);
      EXPECT_EQ(got.y, want.y);
    }
}

TEST(FrameEstimate, EqualsOneFrameAndFourFieldSearches) {
  // The frame estimate shares measurements between its five searches; the
  // result must be that of the five searches run on their own, for windows
  // clipped at every edge of the picture and pictures full of equal matches.
  std::mt19937 rng(11);
  struct Case {
    int w, h, sx, sy;
  } cases[] = {{64, 64, 7, 7}, {80, 64, 11, 11}, {48, 32, 3, 3}, {64, 96, 20, 9}, {32, 32, 1, 2}};
  for (const auto &c : cases)
    for (int kind = 0; kind < 3; kind++) {
      Plane org(c.w, c.h), ref(c.w, c.h), cur(c.w, c.h);
      std::uniform_int_distribution<int> d(0, 255);
      for (Plane *p : {&org, &ref, &cur})
        for (auto &s : p->p)
          s = static_cast<uint8_t>(kind == 0 ? d(rng) : kind == 1 ? (d(rng) & 1) * 30 : 7);
      Encoder e;
      encoder_dsp_init(e.dsp, quell::cpu_flags());
      e.geom.width = c.w;
      e.geom.height = c.h;
      const int w = c.w, w2 = 2 * c.w, hf = c.h / 2;
      SearchGrids grids;  // shared by every macroblock, as in a picture's estimation
      for (int j = 0; j < c.h; j += 16)
        for (int i = 0; i < c.w; i += 16) {
          SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " range " << c.sx << "," << c.sy
                                            << " kind " << kind << " mb " << i << "," << j);
          const uint8_t *mb = cur.ptr(i, j);
          const FrameEstimate f =
              frame_estimate(e, grids, org.p.data(), ref.p.data(), mb, i, j, c.sx, c.sy);
          int x, y;
          SadGrid own;  // a grid of its own: the estimate's must not matter
          EXPECT_EQ(f.dframe, fullsearch(e.dsp.motion, own, org.p.data(), ref.p.data(),
                                         BlockSearch{mb, w, i, j, c.sx, c.sy, 16, w, c.h}, &x, &y));
          EXPECT_EQ(f.iminf, x);
          EXPECT_EQ(f.jminf, y);
          int dfield[4];
          for (int k = 0; k < 4; k++) {
            const int par = k >> 1;  // reference field parity
            dfield[k] = fullsearch(
                e.dsp.motion, own, org.p.data() + par * w, ref.p.data() + par * w,
                BlockSearch{mb + (k & 1) * w, w2, i, j >> 1, c.sx, c.sy >> 1, 8, w, hf}, &x, &y);
            EXPECT_EQ(f.imins[k], x) << k;
            EXPECT_EQ(f.jmins[k], y) << k;
          }
          EXPECT_EQ(f.dfield, std::min(dfield[0], dfield[2]) + std::min(dfield[1], dfield[3]));
        }
    }
}
