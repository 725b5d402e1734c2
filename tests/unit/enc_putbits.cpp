#include <gtest/gtest.h>

#include "encoder/putbits.h"

using quell::enc::BitWriter;

TEST(BitWriter, WorkedPatterns) {
  BitWriter w;
  w.initbits();
  EXPECT_EQ(w.bitcount(), 0);
  w.putbits(5, 3);
  EXPECT_EQ(w.bitcount(), 3);
  EXPECT_TRUE(w.bytes().empty());
  w.alignbits();
  EXPECT_EQ(w.bitcount(), 8);
  ASSERT_EQ(w.bytes(), std::vector<uint8_t>{0xA0});
  w.alignbits();  // aligned: nothing
  EXPECT_EQ(w.bitcount(), 8);
  w.putbits(0x1B3, 32);
  w.putbits(0x1FF, 4);   // only 1111
  w.putbits(-2, 12);     // 1111 1111 1110
  w.putbits(12345, 0);   // nothing
  EXPECT_EQ(w.bitcount(), 8 + 32 + 16);
  EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{0xA0, 0x00, 0x00, 0x01, 0xB3, 0xFF, 0xFE}));
}

TEST(BitWriter, TwelveSingleBits) {
  BitWriter w;
  w.initbits();
  for (int i = 0; i < 12; i++) w.putbits(1, 1);
  w.alignbits();
  EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{0xFF, 0xF0}));
  EXPECT_EQ(w.bitcount(), 16);
}
