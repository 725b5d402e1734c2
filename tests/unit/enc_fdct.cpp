#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "common/idct.h"
#include "encoder/fdctref.h"

namespace {

using quell::enc::FdctDsp;

// Every case runs on the C table and on the fastest one this machine has.
class Fdct : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { quell::enc::fdct_dsp_init(dsp, GetParam() & quell::cpu_detect()); }
  void fdct(int16_t *block) const { quell::enc::fdct(dsp, block); }
  FdctDsp dsp;
};

INSTANTIATE_TEST_SUITE_P(Levels, Fdct, ::testing::Values(0u, ~0u),
                         [](const auto &info) { return info.param ? "Fastest" : "C"; });

// Straight from the definition, non-separable, in long double so that it
// is independent of the transform's own basis table and summation order.
long double ref_coef(const int16_t *blk, int u, int v) {
  const long double pi = 3.141592653589793238462643383279502884L;
  long double s = 0;
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++)
      s += blk[8 * y + x] * std::cos((2 * x + 1) * u * pi / 16) *
           std::cos((2 * y + 1) * v * pi / 16);
  long double cu = u == 0 ? std::sqrt(0.5L) : 1.0L, cv = v == 0 ? std::sqrt(0.5L) : 1.0L;
  return cu * cv / 4 * s;
}

TEST_P(Fdct, AllZeroStaysZero) {
  int16_t blk[64] = {};
  fdct(blk);
  for (int k = 0; k < 64; k++) EXPECT_EQ(blk[k], 0) << k;
}

TEST_P(Fdct, ConstantBlockGivesDcOnly) {
  for (int v : {-255, -7, -1, 1, 3, 100, 255}) {
    int16_t blk[64];
    for (auto &b : blk) b = static_cast<int16_t>(v);
    fdct(blk);
    EXPECT_EQ(blk[0], 8 * v) << v;
    for (int k = 1; k < 64; k++) ASSERT_EQ(blk[k], 0) << "v " << v << " at " << k;
  }
}

// A DC of exactly 2.5 (sum 20) goes down to 2; -2.5 goes down to -3.
TEST_P(Fdct, ExactHalfRoundsDown) {
  for (int sign : {1, -1}) {
    int16_t blk[64] = {};
    for (int k = 0; k < 20; k++) blk[k * 3] = static_cast<int16_t>(sign);
    fdct(blk);
    EXPECT_EQ(blk[0], sign > 0 ? 2 : -3);
  }
  // Sum 12: DC 1.5 -> 1, and -1.5 -> -2.
  for (int sign : {1, -1}) {
    int16_t blk[64] = {};
    for (int k = 0; k < 12; k++) blk[63 - 5 * k] = static_cast<int16_t>(sign);
    fdct(blk);
    EXPECT_EQ(blk[0], sign > 0 ? 1 : -2);
  }
}

// Every coefficient is the nearest integer to the true DCT value (values
// that sit within 1e-6 of a half are skipped: there the rule is "down").
TEST_P(Fdct, MatchesDefinitionOnRandomBlocks) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> d(-255, 255);
  int checked = 0;
  for (int n = 0; n < 300; n++) {
    int16_t blk[64], out[64];
    for (int k = 0; k < 64; k++) out[k] = blk[k] = static_cast<int16_t>(d(rng));
    fdct(out);
    for (int v = 0; v < 8; v++)
      for (int u = 0; u < 8; u++) {
        long double r = ref_coef(blk, u, v);
        long double frac = r - std::floor(r);
        if (std::fabs(frac - 0.5L) < 1e-6L) continue;
        ASSERT_EQ(out[8 * v + u], static_cast<int>(std::floor(r + 0.5L)))
            << "block " << n << " u " << u << " v " << v;
        checked++;
      }
  }
  EXPECT_GT(checked, 300 * 60);
}

// Forward then inverse reproduces the sample differences to within one.
TEST_P(Fdct, RoundTripWithinOne) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> full(-255, 255), small(-3, 3), coin(0, 1);
  auto check = [this](const int16_t *src, const char *what, int n) {
    int16_t blk[64];
    for (int k = 0; k < 64; k++) blk[k] = src[k];
    fdct(blk);
    for (int k = 0; k < 64; k++) ASSERT_LE(std::abs(blk[k]), 2040) << what << n;
    quell::Fast_IDCT_c(blk);
    for (int k = 0; k < 64; k++)
      ASSERT_LE(std::abs(blk[k] - src[k]), 1) << what << n << " at " << k;
  };
  for (int n = 0; n < 2000; n++) {
    int16_t src[64];
    for (auto &s : src) s = static_cast<int16_t>(n % 2 ? full(rng) : small(rng));
    check(src, "random ", n);
  }
  // Extreme patterns: flat, checkerboards, stripes, random +-255.
  for (int n = 0; n < 200; n++) {
    int16_t src[64];
    for (int k = 0; k < 64; k++) {
      int y = k / 8, x = k % 8;
      int v;
      switch (n % 5) {
        case 0:
          v = 255;
          break;
        case 1:
          v = ((x + y) % 2) ? 255 : -255;
          break;
        case 2:
          v = (y % 2) ? -255 : 255;
          break;
        case 3:
          v = (x < 4) ? 255 : -255;
          break;
        default:
          v = coin(rng) ? 255 : -255;
          break;
      }
      src[k] = static_cast<int16_t>(n % 10 < 5 ? v : -v);
    }
    check(src, "pattern ", n);
  }
}

// The transform evaluated literally: row sums then column sums, each over k
// in increasing order, in double precision with the same basis. Any
// reordering inside fdct must give exactly these integers.
void literal_fdct(int16_t *block) {
  double c[8][8], t[8][8];
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 8; j++)
      c[i][j] = (i == 0 ? std::sqrt(0.125) : 0.5) * std::cos((i * (j + 0.5)) * 0.39269908169872414);
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 8; j++) {
      double s = 0.0;
      for (int k = 0; k < 8; k++) s += block[8 * i + k] * c[j][k];
      t[i][j] = s;
    }
  for (int j = 0; j < 8; j++)
    for (int i = 0; i < 8; i++) {
      double s = 0.0;
      for (int k = 0; k < 8; k++) s += c[i][k] * t[k][j];
      block[8 * i + j] = static_cast<int16_t>(std::floor(s + 0.499999));
    }
}

TEST_P(Fdct, BitExactWithLiteralEvaluation) {
  std::mt19937 rng(41);
  std::uniform_int_distribution<int> full(-255, 255), small(-4, 4), pick(0, 3);
  for (int n = 0; n < 20000; n++) {
    int16_t a[64], b[64];
    int m = pick(rng);
    for (int k = 0; k < 64; k++) {
      int v = m == 0   ? full(rng)
              : m == 1 ? small(rng)
              : m == 2 ? (full(rng) > 0 ? 255 : -255)
                       : ((k * 7 + n) % 5 ? 0 : full(rng));
      a[k] = b[k] = static_cast<int16_t>(v);
    }
    fdct(a);
    literal_fdct(b);
    for (int k = 0; k < 64; k++) ASSERT_EQ(a[k], b[k]) << "block " << n << " at " << k;
  }
}

}  // namespace

namespace {

// Every level must give the reference's integers, on random residuals,
// intra blocks, extremes (whose coefficients wrap in 16 bits), blocks with
// zero rows and exact halves.
TEST(FdctLevels, MatchReference) {
  std::mt19937 rng(31337);
  std::uniform_int_distribution<int> res(-255, 255), pix(0, 255), any(-32768, 32767);
  const unsigned have = quell::cpu_detect();
  std::vector<FdctDsp> levels;
  using namespace quell;
  for (unsigned mask : {0u, +QUELL_CPU_SSE2, QUELL_CPU_SSE2 | QUELL_CPU_SSE41,
                        QUELL_CPU_SSE2 | QUELL_CPU_SSE41 | QUELL_CPU_AVX2})
    if ((have & mask) == mask) quell::enc::fdct_dsp_init(levels.emplace_back(), mask);
  const FdctDsp ref;
  for (int trial = 0; trial < 3000; trial++) {
    int16_t in[64];
    const int kind = trial % 6;
    for (int k = 0; k < 64; k++) {
      int v = kind == 0   ? res(rng)
              : kind == 1 ? pix(rng)
              : kind == 2 ? any(rng)
              : kind == 3 ? (rng() & 1 ? 32767 : -32768)
              : kind == 4 ? res(rng) * (rng() % 3 == 0)
                          : 4 * (k == trial % 64);
      if (kind == 4 && (k / 8) % 2 == trial % 2) v = 0;  // every other row zero
      in[k] = static_cast<int16_t>(v);
    }
    int16_t want[64];
    std::copy(in, in + 64, want);
    quell::enc::fdct_c(ref.basis, want);
    for (size_t level = 0; level < levels.size(); level++) {
      int16_t got[64];
      std::copy(in, in + 64, got);
      quell::enc::fdct(levels[level], got);
      for (int k = 0; k < 64; k++)
        ASSERT_EQ(got[k], want[k]) << "level " << level << " trial " << trial << " k " << k;
    }
  }
}

}  // namespace

namespace {

// A table nobody initialised still transforms with the C version and a
// filled basis: a flat block of 3 gives DC 24 and nothing else.
TEST(FdctLevels, FreshTableIsUsable) {
  const FdctDsp fresh;
  EXPECT_EQ(fresh.fdct, &quell::enc::fdct_c);
  int16_t blk[64];
  std::fill(blk, blk + 64, int16_t{3});
  quell::enc::fdct(fresh, blk);
  EXPECT_EQ(blk[0], 24);
  for (int k = 1; k < 64; k++) ASSERT_EQ(blk[k], 0) << k;
}

TEST(FdctLevels, NoFlagsGiveTheReference) {
  FdctDsp d;
  d.fdct = nullptr;
  quell::enc::fdct_dsp_init(d, 0);
  EXPECT_EQ(d.fdct, &quell::enc::fdct_c);
#if !QUELL_HAVE_X86_SIMD
  quell::enc::fdct_dsp_init(d, ~0u);
  EXPECT_EQ(d.fdct, &quell::enc::fdct_c) << "SIMD kernel in a build without them";
#endif
}

}  // namespace
