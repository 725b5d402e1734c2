// The shared sample clip, as a function and as a lookup table.
#include <gtest/gtest.h>

#include "common/clip.h"

namespace {

TEST(Clip, WorkedValues) {
  struct Case {
    int in, out;
  };
  const Case cases[] = {{-100000, 0}, {-384, 0},  {-1, 0},    {0, 0},     {1, 1},
                        {128, 128},   {254, 254}, {255, 255}, {256, 255}, {639, 255}};
  for (const Case &c : cases) {
    EXPECT_EQ(quell::clip_pixel(c.in), c.out) << c.in;
    if (c.in >= -384 && c.in <= 639) {
      EXPECT_EQ(quell::clip_table[c.in], c.out) << c.in;
    }
  }
}

// Every index of the table, against the plain definition of the clip.
TEST(Clip, TableCoversItsWholeRange) {
  for (int v = -384; v <= 639; v++) {
    const int expected = v < 0 ? 0 : v > 255 ? 255 : v;
    ASSERT_EQ(quell::clip_table[v], expected) << v;
  }
  static_assert(quell::clip_table[-384] == 0 && quell::clip_table[639] == 255);
}

}  // namespace
