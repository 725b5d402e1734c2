#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "common/fatal.h"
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
  w.putbits(0x1FF, 4);  // only 1111
  w.putbits(-2, 12);    // 1111 1111 1110
  w.putbits(12345, 0);  // nothing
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

TEST(BitWriter, RandomFieldsMatchABitList) {
  // Fields of every width 0..32 at every bit phase: the bytes must be the
  // concatenation of each field's low n bits, most significant first.
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> width(0, 32);
  std::uniform_int_distribution<unsigned> any;
  BitWriter w;
  w.initbits();
  std::vector<int> bits;
  for (int k = 0; k < 5000; k++) {
    const int n = width(rng);
    const unsigned v = any(rng);
    w.putbits(static_cast<int>(v), n);
    for (int i = n - 1; i >= 0; i--) bits.push_back((v >> i) & 1);
    ASSERT_EQ(w.bitcount(), static_cast<int64_t>(bits.size()));
    if (k % 97 == 0) {
      w.alignbits();
      while (bits.size() % 8) bits.push_back(0);
    }
  }
  w.alignbits();
  while (bits.size() % 8) bits.push_back(0);
  std::vector<uint8_t> want(bits.size() / 8);
  for (size_t i = 0; i < bits.size(); i++)
    want[i / 8] |= static_cast<uint8_t>(bits[i] << (7 - i % 8));
  EXPECT_EQ(w.bytes(), want);
}

TEST(BitWriter, HeldBytesFollowTheStuffing) {
  // Held from a byte boundary and from inside a byte: the zero bytes go
  // where hold() was called, after the byte that was being filled then.
  struct Case {
    int lead_bits;  // bits written before hold()
    std::vector<uint8_t> expected;
  } cases[] = {
      {8, {0xA5, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB8}},
      {4, {0xA0, 0x00, 0x00, 0x00, 0x00, 0x01, 0xB8}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lead_bits);
    BitWriter w;
    w.initbits();
    w.putbits(c.lead_bits == 8 ? 0xA5 : 0xA, c.lead_bits);
    w.hold();
    EXPECT_TRUE(w.holding());
    w.alignbits();
    w.putbits(0x1B8, 32);
    EXPECT_EQ(w.bytes().size(), c.lead_bits == 8 ? 1u : 0u);  // nothing more sent yet
    EXPECT_EQ(w.bitcount(), 40);
    w.release(2);
    EXPECT_FALSE(w.holding());
    EXPECT_EQ(w.bitcount(), 56);
    EXPECT_EQ(w.bytes(), c.expected);
  }
}

TEST(BitWriter, RollbackForgetsWhatFollowedTheMark) {
  BitWriter w;
  w.initbits();
  w.putbits(0x5, 3);  // 101
  w.hold();
  const BitWriter::Mark m = w.mark();
  w.putbits(0xFFFF, 16);
  EXPECT_EQ(w.bitcount(), 19);
  w.rollback(m);
  EXPECT_EQ(w.bitcount(), 3);
  w.putbits(0x1F, 5);  // 101 11111
  w.putbits(0x01, 8);
  w.release();
  EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{0xBF, 0x01}));
  // Not holding, nothing can be taken back.
  EXPECT_THROW(w.rollback(m), quell::FatalError);
}

TEST(BitWriter, AppendedWriterEqualsItsBitsWrittenInPlace) {
  // A slice written apart joins the stream at any bit phase of the stream,
  // with or without a partial last byte of its own, whether the stream goes
  // to memory, to a file, or is being held.
  enum Where { memory, file, holding };
  for (int phase = 0; phase < 8; phase++) {
    for (int length : {0, 5, 24, 27, 77}) {
      for (Where where : {memory, file, holding}) {
        SCOPED_TRACE(testing::Message()
                     << "phase " << phase << ", " << length << " bits, where " << where);
        std::mt19937 rng(static_cast<unsigned>(100 * phase + length));
        std::FILE *f = where == file ? std::tmpfile() : nullptr;
        if (where == file) {
          ASSERT_NE(f, nullptr);
        }
        BitWriter direct, dst, src;
        direct.initbits();
        dst.initbits(f);
        src.initbits();
        direct.putbits(0x55, phase);
        dst.putbits(0x55, phase);
        if (where == holding) {
          direct.hold();
          dst.hold();
        }
        for (int left = length; left > 0;) {
          const int n = std::min(left, static_cast<int>(rng() % 9 + 1));
          const int v = static_cast<int>(rng());
          direct.putbits(v, n);
          src.putbits(v, n);
          left -= n;
        }
        dst.append(src);
        EXPECT_EQ(dst.bitcount(), direct.bitcount());
        direct.putbits(0x5A3, 11);
        dst.putbits(0x5A3, 11);
        direct.alignbits();
        dst.alignbits();
        if (where == holding) {
          direct.release(0);
          dst.release(0);
        }
        std::vector<uint8_t> got = dst.bytes();
        if (where == file) {
          std::fflush(f);
          std::rewind(f);
          got.clear();
          for (int c; (c = std::fgetc(f)) != EOF;) got.push_back(static_cast<uint8_t>(c));
          std::fclose(f);
        }
        EXPECT_EQ(got, direct.bytes());
      }
    }
  }
}
