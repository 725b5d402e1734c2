// The double-precision reference inverse DCT: worked values and the
// IEEE 1180-1990 accuracy figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "decoder/idctref.h"
#include "ieee1180.h"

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

// IEEE 1180-1990 accuracy, and an all-zero block stays zero.
TEST_F(ReferenceIdct, Ieee1180Accuracy) {
  test::expect_ieee1180("Reference_IDCT", Reference_IDCT);
  int16_t zero[64] = {};
  Reference_IDCT(zero);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(zero[k], 0);
}

}  // namespace
}  // namespace quell::dec
