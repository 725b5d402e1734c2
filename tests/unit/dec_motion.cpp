// Motion vector decoding: range wrap, full-sample vectors, field-vector
// halving, field selects and dual-prime arithmetic, all worked by hand.
#include <gtest/gtest.h>

#include <string>

#include "dec_testutil.h"
#include "decoder/getbits.h"
#include "decoder/motion.h"

namespace quell::dec {
namespace {

using test::BitPacker;
using test::Stream;

Stream stream_of(const std::string &bits) {
  BitPacker bp;
  for (char c : bits)
    if (c == '0' || c == '1') bp.put(c == '1', 1);
  bp.put(0xC3A5, 16);
  bp.put(0xFFFFFFFF, 32);
  return Stream(bp.out);
}

TEST(Motion, DecodeMotionVector) {
  const struct {
    int pred, r_size, code, residual, full_pel, result;
  } cases[] = {
      {15, 0, 1, 0, 0, -16},                       // wraps to the negative side
      {-16, 0, -1, 0, 0, 15},                      // and back
      {0, 0, 16, 0, 0, -16},                       // 16 is one past the range -16..15
      {0, 0, -16, 0, 0, -16}, {7, 0, 0, 0, 0, 7},  // code 0 keeps the predictor
      {6, 0, 1, 0, 1, 8},                          // full-sample: 3 + 1 samples, stored doubled
      {-3, 0, -1, 0, 1, -6},                       // -3 >> 1 = -2, minus 1, doubled
      {10, 2, 3, 2, 0, 21},                        // 10 + (2 << 2) + 2 + 1
      {10, 2, -3, 2, 0, -1},                       // 10 - 11
      {60, 2, 2, 3, 0, -60},                       // 68 wraps by 128
      {-60, 2, -2, 3, 0, 60},                      // -68 wraps by 128
      {0, 3, 16, 7, 0, -128},                      // (15 << 3) + 7 + 1 = 128 wraps by 256
  };
  for (const auto &c : cases) {
    int v = c.pred;
    decode_motion_vector(&v, c.r_size, c.code, c.residual, c.full_pel);
    EXPECT_EQ(v, c.result) << c.pred << " " << c.r_size << " " << c.code << " " << c.residual;
  }
}

TEST(Motion, MotionVectorReadsResidualsAndDualPrime) {
  // Horizontal: motion code +1 (010), residual 1 (h_r_size 1), dmvector +1
  // (10); vertical: code 0 (1), dmvector -1 (11).
  Stream s = stream_of("010 1 10 1 11");
  int pmv[2] = {0, -3}, dmvector[2] = {};
  motion_vector(*s, pmv, dmvector, 1, 1, 1, 1, 0);
  EXPECT_EQ(pmv[0], 2);  // 0 + (0 << 1) + 1 + 1
  // The stored -3 is halved to -2 (rounding down), unchanged, doubled.
  EXPECT_EQ(pmv[1], -4);
  EXPECT_EQ(dmvector[0], 1);
  EXPECT_EQ(dmvector[1], -1);
  EXPECT_EQ(Get_Bits(*s, 16), 0xC3A5u);

  // r_size 0 reads no residual even for a non-zero code.
  Stream t = stream_of("0011 0010");
  int p2[2] = {5, 5};
  motion_vector(*t, p2, dmvector, 0, 0, 0, 0, 0);
  EXPECT_EQ(p2[0], 3);
  EXPECT_EQ(p2[1], 7);
  EXPECT_EQ(Get_Bits(*t, 16), 0xC3A5u);
}

TEST(Motion, MotionVectorsCountAndFieldSelects) {
  {
    // One field vector: its select goes to both entries of the direction
    // and the vector to both predictors.
    Stream s = stream_of("1 010 1");
    int PMV[2][2][2] = {}, dmv[2] = {}, sel[2][2] = {};
    motion_vectors(*s, PMV, dmv, sel, 1, 1, 0, 0, 0, 0, 0);
    EXPECT_EQ(sel[0][1], 1);
    EXPECT_EQ(sel[1][1], 1);
    EXPECT_EQ(PMV[0][1][0], 1);
    EXPECT_EQ(PMV[1][1][0], 1);
    EXPECT_EQ(PMV[1][1][1], 0);
    EXPECT_EQ(PMV[0][0][0], 0) << "the other direction is untouched";
    EXPECT_EQ(Get_Bits(*s, 16), 0xC3A5u);
  }
  {
    // Frame format and dual prime read no select bit.
    Stream s = stream_of("010 0 1 0");
    int PMV[2][2][2] = {}, dmv[2] = {}, sel[2][2] = {{1, 1}, {1, 1}};
    motion_vectors(*s, PMV, dmv, sel, 0, 1, 0, 0, 0, 1, 0);
    EXPECT_EQ(sel[0][0], 1);
    EXPECT_EQ(PMV[0][0][0], 1);
    EXPECT_EQ(dmv[0], 0);
    EXPECT_EQ(dmv[1], 0);
    EXPECT_EQ(Get_Bits(*s, 16), 0xC3A5u);
  }
  {
    // Two vectors, each preceded by its select.
    Stream s = stream_of("0 010 1 1 0011 010");
    int PMV[2][2][2] = {}, dmv[2] = {}, sel[2][2] = {{1, 1}, {0, 0}};
    motion_vectors(*s, PMV, dmv, sel, 0, 2, 0, 0, 0, 0, 0);
    EXPECT_EQ(sel[0][0], 0);
    EXPECT_EQ(sel[1][0], 1);
    EXPECT_EQ(PMV[0][0][0], 1);
    EXPECT_EQ(PMV[0][0][1], 0);
    EXPECT_EQ(PMV[1][0][0], -2);
    EXPECT_EQ(PMV[1][0][1], 1);
    EXPECT_EQ(Get_Bits(*s, 16), 0xC3A5u);
  }
}

// h(m) = m/2 and t(m) = 3m/2, rounded with halves away from zero:
// h(-3) = -2, t(-3) = -5, h(5) = 3, t(5) = 8.
TEST(Motion, DualPrimeArithmetic) {
  Decoder d;
  const int dmvector[2] = {1, -1};
  int DMV[2][2] = {};

  d.pic.picture_structure = FRAME_PICTURE;
  d.pic.top_field_first = 1;
  Dual_Prime_Arithmetic(d, DMV, dmvector, -3, 5);
  EXPECT_EQ(DMV[0][0], -1);  // h(-3) + 1
  EXPECT_EQ(DMV[0][1], 1);   // h(5) - 1 - 1
  EXPECT_EQ(DMV[1][0], -4);  // t(-3) + 1
  EXPECT_EQ(DMV[1][1], 8);   // t(5) - 1 + 1

  d.pic.top_field_first = 0;
  Dual_Prime_Arithmetic(d, DMV, dmvector, -3, 5);
  EXPECT_EQ(DMV[0][0], -4);
  EXPECT_EQ(DMV[0][1], 6);
  EXPECT_EQ(DMV[1][0], -1);
  EXPECT_EQ(DMV[1][1], 3);

  const int zero[2] = {0, 0};
  Dual_Prime_Arithmetic(d, DMV, zero, -1, 1);
  EXPECT_EQ(DMV[0][0], -2);  // t(-1): -1.5 -> -2
  EXPECT_EQ(DMV[0][1], 1);   // t(1) - 1: 2 - 1
  EXPECT_EQ(DMV[1][0], -1);  // h(-1): -0.5 -> -1
  EXPECT_EQ(DMV[1][1], 2);   // h(1) + 1

  int field[2][2] = {{99, 99}, {77, 77}};
  d.pic.picture_structure = TOP_FIELD;
  Dual_Prime_Arithmetic(d, field, dmvector, -3, 5);
  EXPECT_EQ(field[0][0], -1);
  EXPECT_EQ(field[0][1], 1);  // h(5) - 1 - 1
  EXPECT_EQ(field[1][0], 77) << "only one vector in field pictures";
  d.pic.picture_structure = BOTTOM_FIELD;
  Dual_Prime_Arithmetic(d, field, dmvector, -3, 5);
  EXPECT_EQ(field[0][0], -1);
  EXPECT_EQ(field[0][1], 3);  // h(5) - 1 + 1
}

}  // namespace
}  // namespace quell::dec
