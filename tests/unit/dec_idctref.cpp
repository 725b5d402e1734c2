// The double-precision reference inverse DCT: worked values and the
// IEEE 1180-1990 accuracy figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "decoder/idctref.h"

namespace quell::dec {
namespace {

class ReferenceIdct : public ::testing::Test {
 protected:
  void SetUp() override { Initialize_Reference_IDCT(); }
};

TEST_F(ReferenceIdct, DcOnlyGivesFlatBlock) {
  for (int k : {0, 1, -1, 100, -256, 255, 37}) {
    int16_t blk[64] = {};
    blk[0] = int16_t(8 * k);
    Reference_IDCT(blk);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(blk[i], k) << "dc " << 8 * k << " at " << i;
  }
}

TEST_F(ReferenceIdct, OutputIsLimited) {
  int16_t hi[64] = {}, lo[64] = {};
  hi[0] = 2047 * 2;   // 511.75 everywhere
  lo[0] = -2048 * 2;  // -512
  Reference_IDCT(hi);
  Reference_IDCT(lo);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(hi[i], 255);
    EXPECT_EQ(lo[i], -256);
  }
}

TEST_F(ReferenceIdct, MismatchCoefficientAloneIsInvisible) {
  for (int v : {1, -1}) {
    int16_t blk[64] = {};
    blk[63] = int16_t(v);
    Reference_IDCT(blk);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(blk[i], 0) << v << " at " << i;
  }
}

// floor(v + 0.5): halves go up, also for negative values. A DC of 8k + 4
// gives k + 0.5 in every sample.
TEST_F(ReferenceIdct, HalvesRoundUp) {
  const struct { int dc, sample; } cases[] = {{20, 3}, {-20, -2}, {-4, 0}, {4, 1}, {-12, -1}};
  for (auto c : cases) {
    int16_t blk[64] = {};
    blk[0] = int16_t(c.dc);
    Reference_IDCT(blk);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(blk[i], c.sample) << c.dc;
  }
}

// A single coefficient against the separable definition in closed form:
// f(x, y) = C(u) C(v) / 4 F cos((2x + 1) u pi / 16) cos((2y + 1) v pi / 16).
TEST_F(ReferenceIdct, SingleCoefficientMatchesDefinition) {
  for (int pos : {1, 8, 9, 27, 63, 7, 56}) {
    int u = pos % 8, v = pos / 8;
    int16_t blk[64] = {};
    blk[pos] = 300;
    Reference_IDCT(blk);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
        double f = cu * cv / 4 * 300 * std::cos((2 * x + 1) * u * M_PI / 16) *
                   std::cos((2 * y + 1) * v * M_PI / 16);
        ASSERT_EQ(blk[8 * y + x], int(std::floor(f + 0.5))) << pos << " at " << x << "," << y;
      }
  }
}

// IEEE 1180-1990 procedure: random samples in [-L, H] (and their negation),
// a double-precision forward DCT rounded and limited to -2048..2047, then
// Reference_IDCT against the rounded exact inverse.
class IeeeRand {
 public:
  explicit IeeeRand(uint32_t seed) : randx(seed) {}
  int operator()(int L, int H) {
    randx = randx * 1103515245u + 12345u;
    uint32_t i = randx & 0x7ffffffeu;
    double x = double(i) / double(0x7fffffff);
    return int(x * (L + H + 1)) - L;
  }

 private:
  uint32_t randx;
};

double basis(int u, int x) {
  return (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16);
}

int round_limit(double v, int lo, int hi) {
  double r = std::floor(v + 0.5);
  return r < lo ? lo : r > hi ? hi : int(r);
}

TEST_F(ReferenceIdct, Ieee1180Accuracy) {
  double c[8][8];
  for (int u = 0; u < 8; ++u)
    for (int x = 0; x < 8; ++x) c[u][x] = basis(u, x);
  const struct { int L, H; } ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  constexpr int kBlocks = 10000;
  for (auto r : ranges) {
    for (int sign : {1, -1}) {
      IeeeRand rnd(1);
      double sum_err[64] = {}, sum_sq[64] = {};
      int peak = 0;
      for (int n = 0; n < kBlocks; ++n) {
        double f[64], F[64], t[64], g[64];
        for (int k = 0; k < 64; ++k) f[k] = sign * rnd(r.L, r.H);
        // forward: F[v][u] = sum_y sum_x c[v][y] c[u][x] f[y][x]
        for (int y = 0; y < 8; ++y)
          for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += c[u][x] * f[8 * y + x];
            t[8 * y + u] = s;
          }
        int16_t blk[64];
        for (int v = 0; v < 8; ++v)
          for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += c[v][y] * t[8 * y + u];
            F[8 * v + u] = round_limit(s, -2048, 2047);
            blk[8 * v + u] = int16_t(F[8 * v + u]);
          }
        // exact inverse
        for (int v = 0; v < 8; ++v)
          for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += c[u][x] * F[8 * v + u];
            t[8 * v + x] = s;
          }
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += c[v][y] * t[8 * v + x];
            g[8 * y + x] = s;
          }
        Reference_IDCT(blk);
        for (int k = 0; k < 64; ++k) {
          int err = blk[k] - round_limit(g[k], -256, 255);
          peak = std::max(peak, std::abs(err));
          sum_err[k] += err;
          sum_sq[k] += err * err;
        }
      }
      double pmse = 0, pme = 0, omse = 0, ome = 0;
      for (int k = 0; k < 64; ++k) {
        pmse = std::max(pmse, sum_sq[k] / kBlocks);
        pme = std::max(pme, std::fabs(sum_err[k] / kBlocks));
        omse += sum_sq[k];
        ome += sum_err[k];
      }
      omse /= 64.0 * kBlocks;
      ome /= 64.0 * kBlocks;
      std::printf(
          "Reference_IDCT IEEE 1180 range -%d..%d sign %+d: peak %d, worst position mse %.6f, "
          "overall mse %.6f, worst position mean %.6f, overall mean %.6f\n",
          r.L, r.H, sign, peak, pmse, omse, pme, ome);
      SCOPED_TRACE(testing::Message() << "range -" << r.L << ".." << r.H << " sign " << sign);
      EXPECT_LE(peak, 1);
      EXPECT_LE(pmse, 0.06);
      EXPECT_LE(omse, 0.02);
      EXPECT_LE(pme, 0.015);
      EXPECT_LE(std::fabs(ome), 0.0015);
    }
  }
  int16_t zero[64] = {};
  Reference_IDCT(zero);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(zero[k], 0);
}

}  // namespace
}  // namespace quell::dec
