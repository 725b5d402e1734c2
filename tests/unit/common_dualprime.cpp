// Dual-prime vector arithmetic: the distance scaling and the derived
// opposite-parity vectors of frame and field pictures.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/dualprime.h"

namespace {

using quell::dual_prime_scale;
using quell::dual_prime_vectors;

// m * v / 2 with halves rounded away from zero, written out on magnitudes.
int rounded_half_product(int v, int m) {
  const int p = std::abs(m * v);
  return (v < 0 ? -1 : 1) * ((p + 1) / 2);
}

TEST(DualPrime, ScaleRoundsHalvesAwayFromZero) {
  struct Case {
    int v, m, want;
  };
  const Case cases[] = {{0, 1, 0},   {1, 1, 1},   {-1, 1, -1}, {2, 1, 1},   {-2, 1, -1},
                        {1, 3, 2},   {-1, 3, -2}, {2, 3, 3},   {-2, 3, -3}, {5, 3, 8},
                        {-5, 3, -8}, {7, 1, 4},   {-7, 1, -4}};
  for (const Case &c : cases) EXPECT_EQ(dual_prime_scale(c.v, c.m), c.want) << c.v << "*" << c.m;
  for (int m : {1, 3})
    for (int v = -2048; v <= 2048; v++)
      ASSERT_EQ(dual_prime_scale(v, m), rounded_half_product(v, m)) << v << "*" << m;
}

// Worked example: vector (-3, 5), differential (1, -1). Scaled by 1/2 the
// vector is (-2, 3), by 3/2 it is (-5, 8); the differential is added and the
// vertical component moves one field line towards the predicted field.
TEST(DualPrime, FramePictureVectorsFollowFieldOrder) {
  const int dmvector[2] = {1, -1};
  struct Case {
    int top_field_first;
    int want[2][2];
  };
  const Case cases[] = {{1, {{-1, 1}, {-4, 8}}}, {0, {{-4, 6}, {-1, 3}}}};
  for (const Case &c : cases) {
    int DMV[2][2] = {};
    dual_prime_vectors(DMV, dmvector, -3, 5, quell::FRAME_PICTURE, c.top_field_first);
    for (int k = 0; k < 2; k++)
      for (int d = 0; d < 2; d++)
        EXPECT_EQ(DMV[k][d], c.want[k][d]) << "tff " << c.top_field_first << " [" << k << "]";
  }
}

TEST(DualPrime, FieldPicturesSetOnlyTheFirstVector) {
  const int dmvector[2] = {1, -1};
  struct Case {
    int structure, want_y;
  };
  const Case cases[] = {{quell::TOP_FIELD, 1}, {quell::BOTTOM_FIELD, 3}};
  for (const Case &c : cases)
    for (int tff : {0, 1}) {
      int DMV[2][2] = {{99, 99}, {77, 77}};
      dual_prime_vectors(DMV, dmvector, -3, 5, c.structure, tff);
      EXPECT_EQ(DMV[0][0], -1) << c.structure;
      EXPECT_EQ(DMV[0][1], c.want_y) << c.structure;
      EXPECT_EQ(DMV[1][0], 77) << c.structure;
      EXPECT_EQ(DMV[1][1], 77) << c.structure;
    }
}

}  // namespace
