// Per chroma format block counts and chrominance sizes.
#include <gtest/gtest.h>

#include "common/chroma.h"

namespace {

using namespace quell;

TEST(Chroma, BlockCountsAndPlaneSizes) {
  struct Case {
    int format, blocks;
    int luma_w, luma_h, chroma_w, chroma_h;
  };
  // 720x576 luminance: 4:2:0 has 360x288, 4:2:2 360x576, 4:4:4 720x576.
  const Case cases[] = {{CHROMA420, 6, 720, 576, 360, 288},
                        {CHROMA422, 8, 720, 576, 360, 576},
                        {CHROMA444, 12, 720, 576, 720, 576},
                        {CHROMA420, 6, 16, 16, 8, 8},
                        {CHROMA422, 8, 48, 32, 24, 32}};
  for (const Case &c : cases) {
    EXPECT_EQ(chroma_block_count(c.format), c.blocks) << c.format;
    EXPECT_EQ(chroma_width(c.luma_w, c.format), c.chroma_w) << c.format;
    EXPECT_EQ(chroma_height(c.luma_h, c.format), c.chroma_h) << c.format;
  }
}

// Macroblock positions map to the top-left sample of their chrominance.
TEST(Chroma, PositionsScaleLikeSizes) {
  EXPECT_EQ(chroma_width(32, CHROMA420), 16);
  EXPECT_EQ(chroma_height(32, CHROMA420), 16);
  EXPECT_EQ(chroma_height(32, CHROMA422), 32);
  EXPECT_EQ(chroma_width(32, CHROMA444), 32);
  EXPECT_EQ(chroma_width(0, CHROMA420), 0);
}

// Vectors halve with the plane, truncating toward zero: -3 half samples of
// luminance are -1 of chrominance, 3 are 1.
TEST(Chroma, VectorsHalveTowardZero) {
  struct Case {
    int format, v, x, y;
  };
  const Case cases[] = {{CHROMA420, 3, 1, 1},    {CHROMA420, -3, -1, -1}, {CHROMA420, -4, -2, -2},
                        {CHROMA422, -3, -1, -3}, {CHROMA444, -3, -3, -3}, {CHROMA420, 0, 0, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(chroma_vector_x(c.v, c.format), c.x) << c.format << " " << c.v;
    EXPECT_EQ(chroma_vector_y(c.v, c.format), c.y) << c.format << " " << c.v;
  }
}

}  // namespace
