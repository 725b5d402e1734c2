#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "common/idct.h"
#include "ieee1180.h"

namespace {

using quell::test::RefDct;
using quell::test::round_clip;

struct IdctVariant {
  const char *name;
  quell::IdctFunction run;
};
void PrintTo(const IdctVariant &v, std::ostream *os) { *os << v.name; }

// The C version, then each entry that a level this machine has installs
// anew.
std::vector<IdctVariant> idct_variants() {
  using namespace quell;
  const IdctVariant none{"", nullptr};
  const struct {
    const char *name;
    unsigned flags;
  } levels[] = {{"c", 0},
                {"sse2", QUELL_CPU_SSE2},
                {"sse41", QUELL_CPU_SSE2 | QUELL_CPU_SSE41},
                {"avx2", QUELL_CPU_SSE2 | QUELL_CPU_SSE41 | QUELL_CPU_AVX2}};
  std::vector<IdctVariant> v;
  for (const auto &l : levels) {
    if ((cpu_detect() & l.flags) != l.flags) continue;
    IdctDsp dsp;
    idct_dsp_init(dsp, l.flags);
    if ((v.empty() ? none : v.back()).run != dsp.idct) v.push_back({l.name, dsp.idct});
  }
  return v;
}

// Every implementation this machine runs goes through the same checks.
class FastIdct : public ::testing::TestWithParam<IdctVariant> {
 protected:
  static void idct(int16_t *blk) { GetParam().run(blk); }
};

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

// Filling tables again, for other levels too, disturbs no earlier table.
TEST_P(FastIdct, ReinitialisingChangesNothing) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(-300, 300);
  int16_t a[64], b[64];
  for (int k = 0; k < 64; k++) a[k] = b[k] = static_cast<int16_t>(d(rng));
  idct(a);
  quell::IdctDsp other;
  quell::idct_dsp_init(other, 0);
  quell::idct_dsp_init(other, ~0u);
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

// IEEE 1180-1990 accuracy, figures printed with the variant's name.
TEST_P(FastIdct, Ieee1180Accuracy) {
  quell::test::expect_ieee1180(GetParam().name, GetParam().run);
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
INSTANTIATE_TEST_SUITE_P(Variants, FastIdct, ::testing::ValuesIn(idct_variants()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FastIdctVariants, MatchReferenceBitForBit) {
  auto variants = idct_variants();
  quell::IdctDsp chosen;  // what the programs install
  quell::idct_dsp_init(chosen, quell::cpu_flags());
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
    chosen.idct(got);
    for (int k = 0; k < 64; k++)
      ASSERT_EQ(got[k], want[k]) << "installed entry, block " << n << " at " << k;
  }
}

}  // namespace
