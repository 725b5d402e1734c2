#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>

#include "common/idct.h"
#include "common/idct_dsp.h"

namespace quell {
// Names the variant in test output.
void PrintTo(const IdctVariant &v, std::ostream *os) { *os << v.name; }
}  // namespace quell

namespace {

using quell::Fast_IDCT;
using quell::Initialize_Fast_IDCT;

// Every implementation this machine runs goes through the same checks.
class FastIdct : public ::testing::TestWithParam<quell::IdctVariant> {
 protected:
  void SetUp() override { Initialize_Fast_IDCT(); }
  static void idct(int16_t *blk) { GetParam().run(blk); }
};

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

int round_clip(double v, int lo, int hi) {
  double r = std::floor(v + 0.5);
  if (r < lo) return lo;
  if (r > hi) return hi;
  return static_cast<int>(r);
}

TEST_P(FastIdct, AllZeroStaysZero) {
  int16_t blk[64] = {};
  idct(blk);
  for (int k = 0; k < 64; k++) EXPECT_EQ(blk[k], 0) << k;
}

TEST_P(FastIdct, DcOnlyBlocks) {
  // iclp[(8d + 32) >> 6] in every sample.
  const struct {
    int dc, sample;
  } cases[] = {{8, 1},        {4, 1},      {-4, 0}, {-5, -1}, {1023, 128},
               {-2048, -256}, {2047, 255}, {-1, 0}, {0, 0},   {12, 2}};
  for (auto c : cases) {
    int16_t blk[64] = {};
    blk[0] = static_cast<int16_t>(c.dc);
    idct(blk);
    for (int k = 0; k < 64; k++) ASSERT_EQ(blk[k], c.sample) << "dc " << c.dc << " at " << k;
  }
}

// Mismatch control turns an empty block into one with a lone +-1 in the
// last position; that must still reconstruct as no change at all.
TEST_P(FastIdct, LoneLastCoefficientIsInvisible) {
  for (int v : {1, -1}) {
    int16_t blk[64] = {};
    blk[63] = static_cast<int16_t>(v);
    idct(blk);
    for (int k = 0; k < 64; k++) EXPECT_EQ(blk[k], 0) << v << " at " << k;
  }
}

TEST_P(FastIdct, ReinitialisingChangesNothing) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(-300, 300);
  int16_t a[64], b[64];
  for (int k = 0; k < 64; k++) a[k] = b[k] = static_cast<int16_t>(d(rng));
  idct(a);
  Initialize_Fast_IDCT();
  Initialize_Fast_IDCT();
  idct(b);
  for (int k = 0; k < 64; k++) EXPECT_EQ(a[k], b[k]) << k;
}

// A single non-zero coefficient: the integer transform follows the basis
// function to within one step.
TEST_P(FastIdct, SingleCoefficientFollowsBasis) {
  RefDct ref;
  for (int pos = 0; pos < 64; pos++) {
    for (int amp : {-800, -64, 64, 800}) {
      double in[64] = {}, out[64];
      in[pos] = amp;
      ref.inverse(in, out);
      int16_t blk[64] = {};
      blk[pos] = static_cast<int16_t>(amp);
      idct(blk);
      for (int k = 0; k < 64; k++)
        ASSERT_LE(std::abs(blk[k] - round_clip(out[k], -256, 255)), 1)
            << "coefficient " << pos << " = " << amp << ", sample " << k;
    }
  }
}

// IEEE 1180-1990: random sample blocks in [-L, H], forward DCT in double
// precision rounded and clipped to 12 bits, then the transform under test
// against the rounded double-precision inverse; each range also with all
// signs reversed.
TEST_P(FastIdct, Ieee1180Accuracy) {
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
          "IEEE 1180 range -%d..%d sign %+d: peak %d, worst position mse %.6f, overall mse %.6f, "
          "worst position mean %.6f, overall mean %.6f\n",
          r.L, r.H, sign, peak, worst_pmse, omse, worst_pme, ome);
      SCOPED_TRACE(testing::Message() << "range -" << r.L << ".." << r.H << " sign " << sign);
      EXPECT_LE(peak, 1);
      EXPECT_LE(worst_pmse, 0.06);
      EXPECT_LE(omse, 0.02);
      EXPECT_LE(worst_pme, 0.015);
      EXPECT_LE(std::fabs(ome), 0.0015);
    }
  }
}

// Odd frequencies 1, 3, 5, 7 at +-1200 (legal 12-bit values) push the
// 181 * (x4 +/- x5) product of a pass past 32 bits: horizontally in the row
// pass, vertically in the column pass. Such blocks lie beyond the clipping
// range there, and must come out clipped on the correct side.
TEST_P(FastIdct, LargeOddFrequenciesStayAccurate) {
  RefDct ref;
  for (int vertical : {0, 1}) {
    for (int sign : {1, -1}) {
      double in[64] = {}, out[64];
      int16_t blk[64] = {};
      const int amp[4] = {1200, -1200, -1200, -1200};
      for (int f = 0; f < 4; f++) {
        int pos = vertical ? 8 * (2 * f + 1) : 2 * f + 1;
        blk[pos] = static_cast<int16_t>(sign * amp[f]);
        in[pos] = blk[pos];
      }
      ref.inverse(in, out);
      idct(blk);
      for (int k = 0; k < 64; k++)
        EXPECT_LE(std::abs(blk[k] - round_clip(out[k], -256, 255)), 1)
            << (vertical ? "vertical" : "horizontal") << " sign " << sign << " at " << k;
    }
  }
}

// Blocks far outside what an encoder produces (a damaged or hostile stream)
// must still give clipped samples and never read outside the output table.
TEST_P(FastIdct, ExtremeBlocksStayClipped) {
  // Column-only energy keeps every row result in 16 bits while the final
  // stage lands well outside -512..511: the true samples are about +-1900.
  {
    int16_t blk[64] = {};
    for (int u = 0; u < 8; u++) blk[8 * u] = 2047;
    idct(blk);
    for (int s = 0; s < 8; s++) EXPECT_EQ(blk[s], 255) << s;
  }
  {
    int16_t blk[64] = {};
    for (int u = 0; u < 8; u++) blk[8 * u] = -2048;
    idct(blk);
    for (int s = 0; s < 8; s++) EXPECT_EQ(blk[s], -256) << s;
  }
  // Every basis function is positive at sample (0,0): all-maximum blocks
  // drive it far past the clip level (about +-14000).
  for (int v : {2047, -2048, 32767, -32768}) {
    int16_t blk[64];
    for (auto &b : blk) b = static_cast<int16_t>(v);
    idct(blk);
    EXPECT_EQ(blk[0], v > 0 ? 255 : -256) << v;
  }
  // A DC alone beyond the 12-bit range.
  for (int v : {4095, 32767, -4096, -32768}) {
    int16_t blk[64] = {};
    blk[0] = static_cast<int16_t>(v);
    idct(blk);
    for (int k = 0; k < 64; k++) ASSERT_EQ(blk[k], v > 0 ? 255 : -256) << v << " at " << k;
  }

  std::mt19937 rng(2024);
  const int extremes[] = {-32768, -2048, -2047, -1, 0, 1, 2047, 2048, 32767};
  std::uniform_int_distribution<int> pick(0, 8), full(-32768, 32767), legal(-2048, 2047),
      mode(0, 3);
  for (int n = 0; n < 20000; n++) {
    int16_t blk[64];
    int m = mode(rng);
    for (auto &b : blk) {
      int v = m == 0   ? extremes[pick(rng)]
              : m == 1 ? full(rng)
              : m == 2 ? legal(rng)
                       : (pick(rng) < 4 ? legal(rng) : 0);
      b = static_cast<int16_t>(v);
    }
    idct(blk);
    for (int k = 0; k < 64; k++) {
      ASSERT_GE(blk[k], -256) << n;
      ASSERT_LE(blk[k], 255) << n;
    }
  }
}

// Every faster variant gives exactly the reference's integers, on ordinary,
// sparse, saturating and hostile blocks alike; so does the dispatched entry.
INSTANTIATE_TEST_SUITE_P(Variants, FastIdct, ::testing::ValuesIn(quell::Fast_IDCT_variants()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FastIdctVariants, MatchReferenceBitForBit) {
  Initialize_Fast_IDCT();
  auto variants = quell::Fast_IDCT_variants();
  ASSERT_FALSE(variants.empty());
  ASSERT_EQ(variants[0].run, &quell::Fast_IDCT_c);
  std::printf("Fast_IDCT variants compared with the reference:");
  for (auto &v : variants) std::printf(" %s", v.name);
  std::printf("\n");

  // Every DC-only block (some variants take a short path for them).
  for (int dc = -32768; dc <= 32767; dc++) {
    int16_t want[64] = {};
    want[0] = static_cast<int16_t>(dc);
    int16_t src[64];
    for (int k = 0; k < 64; k++) src[k] = want[k];
    quell::Fast_IDCT_c(want);
    for (auto &v : variants) {
      int16_t got[64];
      for (int k = 0; k < 64; k++) got[k] = src[k];
      v.run(got);
      for (int k = 0; k < 64; k++)
        ASSERT_EQ(got[k], want[k]) << v.name << " dc " << dc << " at " << k;
    }
  }

  std::mt19937 rng(99);
  const int extremes[] = {-32768, -32767, -2048, -2047, -256, -1, 0, 1, 255, 2047, 2048, 32767};
  std::uniform_int_distribution<int> full(-32768, 32767), legal(-2048, 2047), small(-40, 40),
      pick(0, 11), pos(0, 63), mode(0, 5);
  for (int n = 0; n < 60000; n++) {
    int16_t src[64] = {};
    switch (n < 600 ? 5 : mode(rng)) {
      case 0:
        for (auto &b : src) b = static_cast<int16_t>(full(rng));
        break;
      case 1:
        for (auto &b : src) b = static_cast<int16_t>(legal(rng));
        break;
      case 2:
        for (auto &b : src) b = static_cast<int16_t>(extremes[pick(rng)]);
        break;
      case 3:  // sparse, as after quantisation
        for (int k = 0, m = pick(rng); k < m; k++) src[pos(rng)] = static_cast<int16_t>(small(rng));
        break;
      case 4:  // one row or one column only
        for (int k = 0; k < 8; k++)
          src[n % 2 ? 8 * k + n % 8 : 8 * (n % 8) + k] = static_cast<int16_t>(legal(rng));
        break;
      default:  // a lone coefficient anywhere, extreme or small
        src[n % 64] = static_cast<int16_t>(n % 3 ? extremes[pick(rng)] : small(rng));
        break;
    }
    int16_t want[64];
    for (int k = 0; k < 64; k++) want[k] = src[k];
    quell::Fast_IDCT_c(want);
    for (auto &v : variants) {
      int16_t got[64];
      for (int k = 0; k < 64; k++) got[k] = src[k];
      v.run(got);
      for (int k = 0; k < 64; k++)
        ASSERT_EQ(got[k], want[k]) << v.name << " block " << n << " at " << k;
    }
    int16_t got[64];
    for (int k = 0; k < 64; k++) got[k] = src[k];
    Fast_IDCT(got);
    for (int k = 0; k < 64; k++)
      ASSERT_EQ(got[k], want[k]) << "Fast_IDCT block " << n << " at " << k;
  }
}

}  // namespace
