// The IEEE 1180-1990 accuracy procedure for 8x8 inverse DCTs, with the
// double-precision reference transforms it is measured against.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace quell::test {

// Double-precision reference transforms, written from the DCT definition:
// F(u,v) = C(u) C(v) / 4 * sum f(x,y) cos((2x+1)u pi/16) cos((2y+1)v pi/16).
struct RefDct {
  double basis[8][8];  // basis[u][x] = C(u)/2 * cos((2x+1) u pi / 16)
  RefDct() {
    for (int u = 0; u < 8; u++)
      for (int x = 0; x < 8; x++)
        basis[u][x] = (u == 0 ? std::sqrt(0.5) : 1.0) / 2.0 * std::cos((2 * x + 1) * u * M_PI / 16);
  }
  void forward(const double in[64], double out[64]) const {
    double t[64];
    for (int y = 0; y < 8; y++)
      for (int u = 0; u < 8; u++) {
        double s = 0;
        for (int x = 0; x < 8; x++) s += basis[u][x] * in[8 * y + x];
        t[8 * y + u] = s;
      }
    for (int u = 0; u < 8; u++)
      for (int v = 0; v < 8; v++) {
        double s = 0;
        for (int y = 0; y < 8; y++) s += basis[v][y] * t[8 * y + u];
        out[8 * v + u] = s;
      }
  }
  void inverse(const double in[64], double out[64]) const {
    double t[64];
    for (int v = 0; v < 8; v++)
      for (int x = 0; x < 8; x++) {
        double s = 0;
        for (int u = 0; u < 8; u++) s += basis[u][x] * in[8 * v + u];
        t[8 * v + x] = s;
      }
    for (int x = 0; x < 8; x++)
      for (int y = 0; y < 8; y++) {
        double s = 0;
        for (int v = 0; v < 8; v++) s += basis[v][y] * t[8 * v + x];
        out[8 * y + x] = s;
      }
  }
};

// Random number generator of the IEEE 1180-1990 accuracy procedure.
class IeeeRand {
 public:
  explicit IeeeRand(uint32_t seed) : randx(seed) {}
  int operator()(int L, int H) {
    randx = randx * 1103515245u + 12345u;
    uint32_t i = randx & 0x7ffffffeu;
    double x = static_cast<double>(i) / static_cast<double>(0x7fffffff);
    x *= (L + H + 1);
    int j = static_cast<int>(x);
    return j - L;
  }

 private:
  uint32_t randx;
};

inline int round_clip(double v, int lo, int hi) {
  double r = std::floor(v + 0.5);
  if (r < lo) return lo;
  if (r > hi) return hi;
  return static_cast<int>(r);
}

// Random sample blocks in [-L, H], forward DCT in double precision rounded
// and clipped to 12 bits, then `idct` against the rounded double-precision
// inverse; each range also with all signs reversed. Prints the figures and
// checks them against the standard's limits.
inline void expect_ieee1180(const char *name, void (*idct)(int16_t *)) {
  RefDct ref;
  const struct { int L, H; } ranges[] = {{256, 255}, {5, 5}, {300, 300}};
  constexpr int kBlocks = 10000;

  for (auto r : ranges) {
    for (int sign : {1, -1}) {
      IeeeRand rnd(1);
      double sum_err[64] = {}, sum_sq[64] = {};
      int peak = 0;
      for (int n = 0; n < kBlocks; n++) {
        double samples[64], coef[64], recon[64];
        for (int k = 0; k < 64; k++) samples[k] = sign * rnd(r.L, r.H);
        ref.forward(samples, coef);
        int16_t blk[64];
        for (int k = 0; k < 64; k++) {
          int c = round_clip(coef[k], -2048, 2047);
          blk[k] = static_cast<int16_t>(c);
          coef[k] = c;
        }
        ref.inverse(coef, recon);
        idct(blk);
        for (int k = 0; k < 64; k++) {
          int err = blk[k] - round_clip(recon[k], -256, 255);
          peak = std::max(peak, std::abs(err));
          sum_err[k] += err;
          sum_sq[k] += err * err;
        }
      }
      double worst_pmse = 0, worst_pme = 0, omse = 0, ome = 0;
      for (int k = 0; k < 64; k++) {
        worst_pmse = std::max(worst_pmse, sum_sq[k] / kBlocks);
        worst_pme = std::max(worst_pme, std::fabs(sum_err[k] / kBlocks));
        omse += sum_sq[k];
        ome += sum_err[k];
      }
      omse /= 64.0 * kBlocks;
      ome /= 64.0 * kBlocks;
      std::printf(
          "%s IEEE 1180 range -%d..%d sign %+d: peak %d, worst position mse %.6f, overall mse "
          "%.6f, "
          "worst position mean %.6f, overall mean %.6f\n",
          name, r.L, r.H, sign, peak, worst_pmse, omse, worst_pme, ome);
      SCOPED_TRACE(testing::Message() << "range -" << r.L << ".." << r.H << " sign " << sign);
      EXPECT_LE(peak, 1);
      EXPECT_LE(worst_pmse, 0.06);
      EXPECT_LE(omse, 0.02);
      EXPECT_LE(worst_pme, 0.015);
      EXPECT_LE(std::fabs(ome), 0.0015);
    }
  }
}

}  // namespace quell::test
