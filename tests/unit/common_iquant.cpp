// The shared inverse quantisation rules on worked values, and the MPEG-1
// forms of the products against the rules written out the MPEG-1 way.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/iquant.h"

namespace {

using namespace quell;

TEST(IQuant, Products) {
  struct Case {
    int level, weight, scale, intra, non_intra;
  };
  const Case cases[] = {
      // 3 * 16 * 8 / 16 = 24; (2 * 3 + 1) * 16 * 8 / 32 = 28
      {3, 16, 8, 24, 28},
      // 1 * 19 * 2 / 16 = 2.375 -> 2; 3 * 19 * 2 / 32 = 3.56 -> 3
      {1, 19, 2, 2, 3},
      // 2047 * 255 * 112 / 16 = 3653895; (4095 * 255 * 112) / 32 = 3654787.5
      {2047, 255, 112, 3653895, 3654787},
      {1, 1, 1, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(iquant_intra_magnitude(c.level, c.weight * c.scale), c.intra) << c.level;
    EXPECT_EQ(iquant_non_intra_magnitude(c.level, c.weight * c.scale), c.non_intra) << c.level;
  }
  // 32768 * 255 * 300 / 16 = 156672000; the product passes 2^31 first.
  static_assert(iquant_intra_magnitude<false, int64_t>(32768, 255 * 300) == 156672000);
}

TEST(IQuant, Mpeg1OddAndSaturation) {
  struct Odd {
    int in, out;
  };
  const Odd odd[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {24, 23}, {2048, 2047}, {2049, 2049}};
  for (const Odd &c : odd) EXPECT_EQ(iquant_mpeg1_odd(c.in), c.out) << c.in;

  struct Sat {
    int in, out;
  };
  const Sat sat[] = {{-100000, -2048}, {-2049, -2048}, {-2048, -2048}, {-1, -1},
                     {0, 0},           {2047, 2047},   {2048, 2047},   {40000, 2047}};
  for (const Sat &c : sat) EXPECT_EQ(iquant_saturate(c.in), c.out) << c.in;
  EXPECT_EQ(iquant_saturate<int64_t>(int64_t{1} << 40), 2047);
  // The magnitude-and-sign form: the negative side reaches one further.
  struct Signed {
    int magnitude;
    bool negative;
    int out;
  };
  const Signed sgn[] = {{0, false, 0},        {0, true, 0},         {2047, false, 2047},
                        {2048, false, 2047},  {2048, true, -2048},  {2049, true, -2048},
                        {70000, false, 2047}, {70000, true, -2048}, {5, true, -5}};
  for (const Signed &c : sgn)
    EXPECT_EQ(iquant_saturate(c.magnitude, c.negative), c.out) << c.magnitude << c.negative;
}

TEST(IQuant, IntraDcScalesByPrecision) {
  struct Case {
    int dc, precision, want;
  };
  const Case cases[] = {{100, 0, 800}, {100, 1, 400}, {100, 2, 200}, {100, 3, 100}, {-7, 0, -56}};
  for (const Case &c : cases) EXPECT_EQ(iquant_intra_dc(c.dc, c.precision), c.want) << c.dc;
}

TEST(IQuant, MismatchControlTogglesOnlyOnEvenSums) {
  struct Case {
    int sum;
    int16_t last, want;
  };
  const Case cases[] = {{0, 0, 1}, {1, 0, 0}, {-2, -1, -2}, {7, 5, 5}, {8, 5, 4}, {64, 2047, 2046}};
  for (const Case &c : cases) {
    int16_t block[64] = {};
    block[62] = 9;
    block[63] = c.last;
    iquant_mismatch_control(c.sum, block);
    EXPECT_EQ(block[63], c.want) << c.sum << " " << c.last;
    EXPECT_EQ(block[62], 9);
  }
}

// MPEG-1 reconstructs intra AC as 2 |level| q W / 16 and non-intra as
// (2 |level| + 1) q W / 16 with its quantizer_scale q: the shared products
// with the scale 2q, or with q itself in the half-scale form.
TEST(IQuant, Mpeg1HalfScaleMatchesTheDoubledScale) {
  for (int q = 1; q <= 31; q++)
    for (int w : {1, 8, 16, 33, 255})
      for (int level = 1; level <= 256; level++) {
        const int intra = (2 * level * q * w) / 16, non_intra = ((2 * level + 1) * q * w) / 16;
        ASSERT_EQ(iquant_intra_magnitude(level, 2 * q * w), intra) << level << " " << q << " " << w;
        ASSERT_EQ(iquant_intra_magnitude<true>(level, q * w), intra) << level << " " << q;
        ASSERT_EQ(iquant_non_intra_magnitude(level, 2 * q * w), non_intra) << level << " " << q;
        ASSERT_EQ(iquant_non_intra_magnitude<true>(level, q * w), non_intra) << level << " " << q;
      }
}

// The signed forms are the magnitude forms with the sign put back, zero
// levels giving zero.
TEST(IQuant, SignedFormsMatchMagnitudeForms) {
  for (int ws : {1, 16, 19 * 2, 16 * 31, 255 * 62, 255 * 112})
    for (int level = -2048; level <= 2048; level++) {
      const int m = level < 0 ? -level : level, sign = level < 0 ? -1 : 1;
      ASSERT_EQ(iquant_intra_value(level, ws), sign * iquant_intra_magnitude(m, ws))
          << level << " " << ws;
      ASSERT_EQ(iquant_non_intra_value(level, ws),
                level == 0 ? 0 : sign * iquant_non_intra_magnitude(m, ws))
          << level << " " << ws;
      ASSERT_EQ(iquant_mpeg1_odd_value(level), sign * iquant_mpeg1_odd(m)) << level;
      ASSERT_EQ(iquant_saturate(level), iquant_saturate(m, level < 0)) << level;
    }
}

}  // namespace
