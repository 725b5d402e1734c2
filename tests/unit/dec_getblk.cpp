// Coefficient block decoding: both DCT tables, escapes, inverse
// quantisation, MPEG-1 saturation, MPEG-2 saturation and mismatch control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/vlc_tables.h"
#include "dec_testutil.h"
#include "decoder/dsp.h"
#include "decoder/getbits.h"
#include "decoder/getblk.h"
#include "decoder/vlctab.h"

namespace quell::dec {
namespace {

using test::BitPacker;
using test::Stream;

constexpr uint32_t kTail = 0xC3A5;

// A decoder over `bits` (then kTail) with flat matrices and the given scale.
struct Block {
  Stream s;
  Block(const std::string &bits, int mpeg2, int qs, int intra_w = 8, int non_intra_w = 16)
      : s(pack(bits)) {
    Decoder &d = *s;
    d.base.mpeg2_flag = mpeg2;
    d.base.quantizer_scale = qs;
    d.seq.chroma_format = CHROMA420;
    d.pic.picture_coding_type = I_TYPE;
    for (int k = 0; k < 64; ++k) {
      d.base.intra_quantizer_matrix[k] = d.base.chroma_intra_quantizer_matrix[k] = intra_w;
      d.base.non_intra_quantizer_matrix[k] = d.base.chroma_non_intra_quantizer_matrix[k] =
          non_intra_w;
    }
  }
  static test::Bytes pack(const std::string &bits) {
    BitPacker bp;
    bp.put_bits(bits);
    bp.put(kTail, 16);
    bp.put(0xFFFFFFFF, 32);
    return bp.out;
  }
  Decoder &d() { return *s; }
  int16_t *coef(int comp = 0) { return d().base.block[comp]; }
  bool at_tail() { return Get_Bits(d(), 16) == kTail; }
};

struct Coef {
  std::string code;  // without its sign bit
  int run, level;
};

// Table zero without the codes beginning with 1 (end_of_block 10 and the
// 11s / first-coefficient 1s of run 0, level 1).
const std::vector<Coef> kTableZero = {
    {"011", 1, 1},
    {"0100", 0, 2},
    {"0101", 2, 1},
    {"00101", 0, 3},
    {"00111", 3, 1},
    {"00110", 4, 1},
    {"000110", 1, 2},
    {"000111", 5, 1},
    {"000101", 6, 1},
    {"000100", 7, 1},
    {"0000110", 0, 4},
    {"0000100", 2, 2},
    {"0000111", 8, 1},
    {"0000101", 9, 1},
    {"00100110", 0, 5},
    {"00100001", 0, 6},
    {"00100101", 1, 3},
    {"00100100", 3, 2},
    {"00100111", 10, 1},
    {"00100011", 11, 1},
    {"00100010", 12, 1},
    {"00100000", 13, 1},
    {"0000001010", 0, 7},
    {"0000001100", 1, 4},
    {"0000001011", 2, 3},
    {"0000001111", 4, 2},
    {"0000001001", 5, 2},
    {"0000001110", 14, 1},
    {"0000001101", 15, 1},
    {"0000001000", 16, 1},
    {"000000011101", 0, 8},
    {"000000011000", 0, 9},
    {"000000010011", 0, 10},
    {"000000010000", 0, 11},
    {"000000011011", 1, 5},
    {"000000010100", 2, 4},
    {"000000011100", 3, 3},
    {"000000010010", 4, 3},
    {"000000011110", 6, 2},
    {"000000010101", 7, 2},
    {"000000010001", 8, 2},
    {"000000011111", 17, 1},
    {"000000011010", 18, 1},
    {"000000011001", 19, 1},
    {"000000010111", 20, 1},
    {"000000010110", 21, 1},
    {"0000000011010", 0, 12},
    {"0000000011001", 0, 13},
    {"0000000011000", 0, 14},
    {"0000000010111", 0, 15},
    {"0000000010110", 1, 6},
    {"0000000010101", 1, 7},
    {"0000000010100", 2, 5},
    {"0000000010011", 3, 4},
    {"0000000010010", 5, 3},
    {"0000000010001", 9, 2},
    {"0000000010000", 10, 2},
    {"0000000011111", 22, 1},
    {"0000000011110", 23, 1},
    {"0000000011101", 24, 1},
    {"0000000011100", 25, 1},
    {"0000000011011", 26, 1},
    {"00000000011111", 0, 16},
    {"00000000011110", 0, 17},
    {"00000000011101", 0, 18},
    {"00000000011100", 0, 19},
    {"00000000011011", 0, 20},
    {"00000000011010", 0, 21},
    {"00000000011001", 0, 22},
    {"00000000011000", 0, 23},
    {"00000000010111", 0, 24},
    {"00000000010110", 0, 25},
    {"00000000010101", 0, 26},
    {"00000000010100", 0, 27},
    {"00000000010011", 0, 28},
    {"00000000010010", 0, 29},
    {"00000000010001", 0, 30},
    {"00000000010000", 0, 31},
    {"000000000011000", 0, 32},
    {"000000000010111", 0, 33},
    {"000000000010110", 0, 34},
    {"000000000010101", 0, 35},
    {"000000000010100", 0, 36},
    {"000000000010011", 0, 37},
    {"000000000010010", 0, 38},
    {"000000000010001", 0, 39},
    {"000000000010000", 0, 40},
    {"000000000011111", 1, 8},
    {"000000000011110", 1, 9},
    {"000000000011101", 1, 10},
    {"000000000011100", 1, 11},
    {"000000000011011", 1, 12},
    {"000000000011010", 1, 13},
    {"000000000011001", 1, 14},
    {"0000000000010011", 1, 15},
    {"0000000000010010", 1, 16},
    {"0000000000010001", 1, 17},
    {"0000000000010000", 1, 18},
    {"0000000000010100", 6, 3},
    {"0000000000011010", 11, 2},
    {"0000000000011001", 12, 2},
    {"0000000000011000", 13, 2},
    {"0000000000010111", 14, 2},
    {"0000000000010110", 15, 2},
    {"0000000000010101", 16, 2},
    {"0000000000011111", 27, 1},
    {"0000000000011110", 28, 1},
    {"0000000000011101", 29, 1},
    {"0000000000011100", 30, 1},
    {"0000000000011011", 31, 1},
};

// Table one where it differs from table zero; its codes of 11 bits and
// more that it shares with table zero are checked as well.
const std::vector<Coef> kTableOne = {
    {"10", 0, 1},
    {"010", 1, 1},
    {"110", 0, 2},
    {"00101", 2, 1},
    {"0111", 0, 3},
    {"00111", 3, 1},
    {"000110", 4, 1},
    {"00110", 1, 2},
    {"000111", 5, 1},
    {"0000110", 6, 1},
    {"0000100", 7, 1},
    {"11100", 0, 4},
    {"0000111", 2, 2},
    {"0000101", 8, 1},
    {"1111000", 9, 1},
    {"11101", 0, 5},
    {"000101", 0, 6},
    {"1111001", 1, 3},
    {"00100110", 3, 2},
    {"1111010", 10, 1},
    {"00100001", 11, 1},
    {"00100101", 12, 1},
    {"00100100", 13, 1},
    {"000100", 0, 7},
    {"00100111", 1, 4},
    {"11111100", 2, 3},
    {"11111101", 4, 2},
    {"000000100", 5, 2},
    {"000000101", 14, 1},
    {"000000111", 15, 1},
    {"0000001101", 16, 1},
    {"1111011", 0, 8},
    {"1111100", 0, 9},
    {"00100011", 0, 10},
    {"00100010", 0, 11},
    {"00100000", 1, 5},
    {"0000001100", 2, 4},
    {"000000011100", 3, 3},
    {"000000010010", 4, 3},
    {"000000011110", 6, 2},
    {"000000010101", 7, 2},
    {"000000010001", 8, 2},
    {"000000011111", 17, 1},
    {"000000011010", 18, 1},
    {"000000011001", 19, 1},
    {"000000010111", 20, 1},
    {"000000010110", 21, 1},
    {"11111010", 0, 12},
    {"11111011", 0, 13},
    {"11111110", 0, 14},
    {"11111111", 0, 15},
    {"0000000010110", 1, 6},
    {"0000000010101", 1, 7},
    {"0000000010100", 2, 5},
    {"0000000010011", 3, 4},
    {"0000000010010", 5, 3},
    {"0000000010001", 9, 2},
    {"0000000010000", 10, 2},
    {"0000000011111", 22, 1},
    {"0000000011011", 26, 1},
    {"00000000011111", 0, 16},
    {"00000000010000", 0, 31},
    {"000000000011000", 0, 32},
    {"000000000011001", 1, 14},
    {"0000000000010000", 1, 18},
    {"0000000000011011", 31, 1},
};

// One AC coefficient after a zero DC (luminance size code 100): with scale 2
// and intra weight 8 the MPEG-2 intra value is the level itself.
void check_intra_table(const std::vector<Coef> &table, int intra_vlc_format, const char *eob) {
  for (const Coef &c : table) {
    for (int sign : {0, 1}) {
      Block b(std::string("100") + c.code + (sign ? "1" : "0") + eob, 1, 2);
      b.d().pic.intra_vlc_format = intra_vlc_format;
      int pred[3] = {};
      Decode_MPEG2_Intra_Block(b.d(), 0, pred);
      ASSERT_EQ(b.d().Fault_Flag, 0) << c.code;
      int pos = scan[0][1 + c.run];
      for (int k = 0; k < 64; ++k)
        ASSERT_EQ(b.coef()[k], k == pos ? (sign ? -c.level : c.level) : 0)
            << "code " << c.code << " position " << k;
      ASSERT_TRUE(b.at_tail()) << c.code;
    }
  }
}

TEST(GetBlk, TableZero) { check_intra_table(kTableZero, 0, "10"); }

TEST(GetBlk, TableOneForIntraVlcFormat) { check_intra_table(kTableOne, 1, "0110"); }

// Every run/level code of the shared lists that the coefficient tables are
// derived from, through the block reader (the lists above are written out
// independently; these are the ones the tables are built from).
template <class List>
std::vector<Coef> coefficients_of(const List &codes) {
  std::vector<Coef> out;
  for (const vlc::Code &c : codes)
    if (c.val != vlc::DCT_EOB && c.val != vlc::DCT_ESCAPE) out.push_back({c.bits, c.val, c.level});
  return out;
}

TEST(GetBlk, EveryCodeOfTheSharedListsDecodes) {
  const std::vector<Coef> zero = coefficients_of(vlc::dct_coefficient_zero_codes);
  const std::vector<Coef> one = coefficients_of(vlc::dct_coefficient_one_codes);
  check_intra_table(zero, 0, "10");
  check_intra_table(one, 1, "0110");
}

// 1s is run 0, level 1 only as the first coefficient of a non-intra block;
// later 11s is run 0, level 1 and 10 ends the block.
TEST(GetBlk, FirstCoefficientOfNonIntraBlock) {
  // Non-intra MPEG-2 with scale 2 and weight 16: value 2 * level + 1.
  Block b("11 110 111 10", 1, 2);
  Decode_MPEG2_Non_Intra_Block(b.d(), 0);
  EXPECT_EQ(b.d().Fault_Flag, 0);
  EXPECT_EQ(b.coef()[0], -3);
  EXPECT_EQ(b.coef()[1], 3);
  EXPECT_EQ(b.coef()[8], -3);
  EXPECT_TRUE(b.at_tail());

  // In an intra block the same 10 after the DC is end_of_block.
  Block i("100 10", 1, 2);
  int pred[3] = {};
  Decode_MPEG2_Intra_Block(i.d(), 0, pred);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(i.coef()[k], 0);
  EXPECT_TRUE(i.at_tail());
}

// A block ending with its DC term (scan position 0) as its only
// coefficient is marked for reconstruction; any other is unmarked, whatever
// the mark said before.
TEST(GetBlk, DcOnlyBlocksAreMarked) {
  const struct {
    const char *bits;
    bool intra, dc_only;
  } cases[] = {
      {"100 10", true, true},       // DC, end of block
      {"100 110 10", true, false},  // DC, run 0 level 1
      {"10 10", false, true},       // first coefficient 1s at position 0
      {"0110 10", false, false},    // run 1: position 1
      {"11 0110 10", false, false},
  };
  for (const auto &c : cases)
    for (int before : {0, 1}) {
      Block b(c.bits, 1, 2);
      b.d().base.dc_only_blocks = before << 2;
      int pred[3] = {};
      if (c.intra)
        Decode_MPEG2_Intra_Block(b.d(), 2, pred);
      else
        Decode_MPEG2_Non_Intra_Block(b.d(), 2);
      ASSERT_EQ(b.d().Fault_Flag, 0) << c.bits;
      EXPECT_EQ(b.d().base.dc_only_blocks, c.dc_only ? 4 : 0) << c.bits << " before " << before;
      EXPECT_TRUE(b.at_tail()) << c.bits;
    }
}

std::string bits_of(unsigned v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
  return s;
}

// The table lookup against the listings above, for every 16 peeked bits:
// the code that begins them gives run, level and the bits to take (code and
// sign; end_of_block and the escape without one); where no code begins
// them, the entry is invalid. Table one reads the codes beginning with seven
// zeros (v < 512) through table zero.
struct Listed {
  int run = DCT_INVALID, level = 0, bits = 0;
};

Listed listed(unsigned v, DCTtable table) {
  const Coef eob{table == DCT_ONE ? "0110" : "10", DCT_EOB, 0};
  const Coef escape{"000001", DCT_ESCAPE, 0};
  std::vector<Coef> codes{escape};
  if (table == DCT_ZERO_FIRST) codes.push_back({"1", 0, 1});
  if (table == DCT_ZERO) codes.push_back({"11", 0, 1});
  if (table != DCT_ZERO_FIRST) codes.push_back(eob);
  const std::vector<Coef> &own = table == DCT_ONE && v >= 512 ? kTableOne : kTableZero;
  codes.insert(codes.end(), own.begin(), own.end());
  for (const Coef &c : codes) {
    const int n = int(c.code.size());
    if (bits_of(v >> (16 - n), n) != c.code) continue;
    const bool coefficient = c.run != DCT_EOB && c.run != DCT_ESCAPE;
    return {c.run, c.level, n + coefficient};
  }
  return {};
}

TEST(GetBlk, TableLookupGivesEveryCodeOfTheListings) {
  for (DCTtable table : {DCT_ZERO, DCT_ZERO_FIRST, DCT_ONE}) {
    int invalid = 0;
    for (unsigned v = 0; v < 65536; ++v) {
      const Listed want = listed(v, table);
      const DCTentry got = dct_entry(v, table);
      ASSERT_EQ(got.run, want.run) << "table " << table << " bits " << bits_of(v, 16);
      invalid += want.run == DCT_INVALID;
      if (want.run == DCT_INVALID) continue;
      ASSERT_EQ(got.level, want.level) << "table " << table << " bits " << bits_of(v, 16);
      ASSERT_EQ(got.bits, want.bits) << "table " << table << " bits " << bits_of(v, 16);
    }
    // Only twelve leading zeros begin no code.
    EXPECT_EQ(invalid, 16) << "table " << table;
  }
}

const std::string kEscape = "000001";

// The MPEG-1 escape level field: 8 bits for -127..127, else a marker byte
// (0 positive, 128 negative) and 8 more bits.
std::string mpeg1_level(int level) {
  if (level >= -127 && level <= 127) return bits_of(unsigned(level & 255), 8);
  if (level > 0) return bits_of(0, 8) + bits_of(unsigned(level), 8);
  return bits_of(128, 8) + bits_of(unsigned(level + 256), 8);
}

// MPEG-1 escape levels: 8 bits, 0 and 128 announcing 8 more. Scale 1 and
// weight 8 give |level| before the odd forcing of even values.
TEST(GetBlk, Mpeg1EscapeLevels) {
  const struct {
    std::string level_bits;
    int stored;
  } cases[] = {
      {"01111111", 127},
      {"00000000 10000000", 127},
      {"00000000 11111111", 255},
      {"10000000 10000000", -127},
      {"10000000 00000001", -255},
      {"11111111", -1},
      {"00000001", 1},
      {"00000000 10000001", 129},
      {"10000001", -127},
  };
  for (const auto &c : cases) {
    Block b("100" + kEscape + bits_of(5, 6) + c.level_bits + "10", 0, 1);
    int pred[3] = {};
    Decode_MPEG1_Intra_Block(b.d(), 0, pred);
    EXPECT_EQ(b.d().Fault_Flag, 0);
    EXPECT_EQ(b.coef()[scan[0][6]], c.stored) << c.level_bits;
    EXPECT_TRUE(b.at_tail()) << c.level_bits;
  }
}

// MPEG-1 intra value (|level| * qs * W) >> 3 forced odd towards zero, then
// saturated to 2047 / -2048.
TEST(GetBlk, Mpeg1OddForcingAndSaturation) {
  const struct {
    int level, qs, w, stored;
  } cases[] = {
      {1, 8, 8, 7},           // 8 -> 7
      {1, 1, 8, 1},           // 1 stays
      {1, 1, 7, 0},           // 0 stays
      {13, 13, 97, 2047},     // 2049
      {-13, 13, 97, -2048},   // -2049 limited to -2048
      {-127, 1, 129, -2047},  // 2047 -> -2047
      {-255, 31, 255, -2048}, {255, 31, 255, 2047},
  };
  for (const auto &c : cases) {
    Block b("100" + kEscape + bits_of(0, 6) + mpeg1_level(c.level) + "10", 0, c.qs, c.w);
    int pred[3] = {};
    Decode_MPEG1_Intra_Block(b.d(), 0, pred);
    EXPECT_EQ(b.coef()[1], c.stored) << c.level << " " << c.qs << " " << c.w;
  }
  // Non-intra: ((2 |level| + 1) * qs * W) >> 4, odd: 3 * 2 * 16 >> 4 = 6 -> 5.
  Block n("10 10", 0, 2);
  Decode_MPEG1_Non_Intra_Block(n.d(), 0);
  EXPECT_EQ(n.coef()[0], 5);
  EXPECT_TRUE(n.at_tail());
}

// MPEG-2 escapes carry a 12-bit two's complement level; 0 and -2048 are
// invalid. Values are stored unsaturated for the later saturation.
TEST(GetBlk, Mpeg2EscapeLevels) {
  for (auto [bits, level] : {std::pair{0x7FFu, 2047}, {0x801u, -2047}, {0x001u, 1}, {0xFFFu, -1}}) {
    Block b("100" + kEscape + bits_of(2, 6) + bits_of(bits, 12) + "10", 1, 2);
    int pred[3] = {};
    Decode_MPEG2_Intra_Block(b.d(), 0, pred);
    EXPECT_EQ(b.coef()[scan[0][3]], level);
    EXPECT_TRUE(b.at_tail());
  }
  // A product far beyond 16 bits keeps its sign and saturates to 2047.
  Block big("100" + kEscape + bits_of(0, 6) + bits_of(0x7FF, 12) + "10", 1, 62, 255);
  int pred[3] = {};
  Decode_MPEG2_Intra_Block(big.d(), 0, pred);
  saturate_c(big.coef());
  EXPECT_EQ(big.coef()[1], 2047);
}

TEST(GetBlk, Mpeg2InvalidEscapes) {
  for (unsigned bits : {0x000u, 0x800u}) {
    for (int intra : {1, 0}) {
      Block b((intra ? "100" : "") + kEscape + bits_of(0, 6) + bits_of(bits, 12) + "10", 1, 2);
      b.d().opt.Quiet_Flag = 0;
      int pred[3] = {};
      testing::internal::CaptureStderr();
      if (intra)
        Decode_MPEG2_Intra_Block(b.d(), 0, pred);
      else
        Decode_MPEG2_Non_Intra_Block(b.d(), 0);
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                intra ? "invalid escape in Decode_MPEG2_Intra_Block()\n"
                      : "invalid escape in Decode_MPEG2_Non_Intra_Block()\n");
      EXPECT_EQ(b.d().Fault_Flag, 1);
    }
  }
}

TEST(GetBlk, InvalidHuffmanCodes) {
  const struct {
    int mpeg2, intra;
    const char *message;
  } cases[] = {
      {0, 1, "invalid Huffman code in Decode_MPEG1_Intra_Block()\n"},
      {0, 0, "invalid Huffman code in Decode_MPEG1_Non_Intra_Block()\n"},
      {1, 1, "invalid Huffman code in Decode_MPEG2_Intra_Block()\n"},
      {1, 0, "invalid Huffman code in Decode_MPEG2_Non_Intra_Block()\n"},
  };
  for (const auto &c : cases) {
    // One coefficient, then twelve zero bits: no code starts that way.
    Block b(std::string(c.intra ? "100" : "") + "0100 0 000000000000 1111", c.mpeg2, 2);
    b.d().opt.Quiet_Flag = 0;
    int pred[3] = {};
    testing::internal::CaptureStderr();
    if (c.mpeg2)
      c.intra ? Decode_MPEG2_Intra_Block(b.d(), 0, pred) : Decode_MPEG2_Non_Intra_Block(b.d(), 0);
    else
      c.intra ? Decode_MPEG1_Intra_Block(b.d(), 0, pred) : Decode_MPEG1_Non_Intra_Block(b.d(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(b.d().Fault_Flag, 1);
    EXPECT_NE(b.coef()[scan[0][c.intra]], 0) << "coefficients so far are kept";
  }
}

// Index 63 is the last position; a run beyond it is reported on stderr.
TEST(GetBlk, CoefficientIndexBounds) {
  Block ok("100" + kEscape + bits_of(62, 6) + bits_of(1, 12) + "10", 1, 2);
  int pred[3] = {};
  Decode_MPEG2_Intra_Block(ok.d(), 0, pred);
  EXPECT_EQ(ok.d().Fault_Flag, 0);
  EXPECT_EQ(ok.coef()[63], 1);

  const struct {
    int mpeg2, intra;
    const char *message;
  } cases[] = {
      {0, 1, "DCT coeff index (i) out of bounds (intra)\n"},
      {0, 0, "DCT coeff index (i) out of bounds (inter)\n"},
      {1, 1, "DCT coeff index (i) out of bounds (intra2)\n"},
      {1, 0, "DCT coeff index (i) out of bounds (inter2)\n"},
  };
  for (const auto &c : cases) {
    // Intra: index 1 + 63; non-intra: index 1 after a first coefficient, + 63.
    std::string lead = c.intra ? "100" : "10";
    std::string level = c.mpeg2 ? bits_of(1, 12) : bits_of(1, 8);
    Block b(lead + kEscape + bits_of(63, 6) + level + "10", c.mpeg2, 2);
    b.d().opt.Quiet_Flag = 0;
    testing::internal::CaptureStderr();
    if (c.mpeg2)
      c.intra ? Decode_MPEG2_Intra_Block(b.d(), 0, pred) : Decode_MPEG2_Non_Intra_Block(b.d(), 0);
    else
      c.intra ? Decode_MPEG1_Intra_Block(b.d(), 0, pred) : Decode_MPEG1_Non_Intra_Block(b.d(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(b.d().Fault_Flag, 1);
  }
}

TEST(GetBlk, Mpeg2NonIntraDequantisationAndAlternateScan) {
  // ((2 * 2 + 1) * 6 * 16) >> 5 = 15 at the second alternate-scan position.
  Block b("10 0100 1 10", 1, 6);
  b.d().base.alternate_scan = 1;
  Decode_MPEG2_Non_Intra_Block(b.d(), 0);
  EXPECT_EQ(b.coef()[0], 3 * 6 * 16 >> 5);
  EXPECT_EQ(b.coef()[scan[1][1]], -15);
  EXPECT_EQ(scan[1][1], 8);
  EXPECT_TRUE(b.at_tail());
}

// The DC predictor accumulates within a component; the stored DC is the
// predictor shifted by 3 - intra_dc_precision (MPEG-2) or times 8 (MPEG-1).
TEST(GetBlk, DcPredictionAndPrecision) {
  for (int precision = 0; precision < 4; ++precision) {
    // luma +7, luma +0, chroma (Cb) -3, chroma (Cr) +1
    Block b("101111 10 100 10 1000 10 011 10", 1, 2);
    b.d().pic.intra_dc_precision = precision;
    int pred[3] = {};
    Decode_MPEG2_Intra_Block(b.d(), 0, pred);
    Decode_MPEG2_Intra_Block(b.d(), 1, pred);
    Decode_MPEG2_Intra_Block(b.d(), 4, pred);
    Decode_MPEG2_Intra_Block(b.d(), 5, pred);
    int shift = 3 - precision;
    EXPECT_EQ(b.coef(0)[0], 7 << shift);
    EXPECT_EQ(b.coef(1)[0], 7 << shift);
    EXPECT_EQ(b.coef(4)[0], -3 * (1 << shift));
    EXPECT_EQ(b.coef(5)[0], 1 << shift);
    EXPECT_EQ(pred[0], 7);
    EXPECT_EQ(pred[1], -3);
    EXPECT_EQ(pred[2], 1);
    EXPECT_TRUE(b.at_tail());
  }
  Block m1("101111 10", 0, 2);
  int pred[3] = {};
  Decode_MPEG1_Intra_Block(m1.d(), 0, pred);
  EXPECT_EQ(m1.coef()[0], 56);
}

// A D picture block is its DC value only: nothing after it is read.
TEST(GetBlk, Mpeg1DPictureStopsAfterDc) {
  Block b("101111", 0, 2);
  b.d().pic.picture_coding_type = D_TYPE;
  int pred[3] = {};
  Decode_MPEG1_Intra_Block(b.d(), 0, pred);
  EXPECT_EQ(b.coef()[0], 56);
  EXPECT_TRUE(b.at_tail());
}

// The chroma matrices apply to chrominance blocks of 4:2:2 and 4:4:4 only.
TEST(GetBlk, ChromaMatrices) {
  for (int format : {CHROMA420, CHROMA422, CHROMA444}) {
    for (int comp : {0, 4, 7}) {
      if (format == CHROMA420 && comp == 7) continue;
      Block b(std::string(comp < 4 ? "100" : "00") + "0100 0 10", 1, 2);
      b.d().seq.chroma_format = format;
      for (int k = 0; k < 64; ++k) b.d().base.chroma_intra_quantizer_matrix[k] = 24;
      int pred[3] = {};
      Decode_MPEG2_Intra_Block(b.d(), comp, pred);
      bool chroma = comp >= 4 && format != CHROMA420;
      EXPECT_EQ(b.coef(comp)[1], chroma ? (2 * 2 * 24) >> 4 : (2 * 2 * 8) >> 4)
          << "format " << format << " comp " << comp;
    }
  }
}

TEST(GetBlk, SaturationAndMismatchControl) {
  int16_t zero[64] = {};
  saturate_c(zero);
  EXPECT_EQ(zero[63], 1);
  for (int k = 0; k < 63; ++k) EXPECT_EQ(zero[k], 0);

  int16_t odd[64] = {};
  odd[0] = 3000;  // 2047: odd sum, left alone
  saturate_c(odd);
  EXPECT_EQ(odd[0], 2047);
  EXPECT_EQ(odd[63], 0);

  int16_t even[64] = {};
  even[0] = 3001, even[5] = 1, even[9] = -3000;  // 2047 + 1 - 2048 = 0
  saturate_c(even);
  EXPECT_EQ(even[0], 2047);
  EXPECT_EQ(even[9], -2048);
  EXPECT_EQ(even[63], 1);

  int16_t last[64] = {};
  last[0] = 1, last[63] = 1;  // even: the last coefficient flips to 0
  saturate_c(last);
  EXPECT_EQ(last[63], 0);

  int16_t neg[64] = {};
  neg[63] = -4;  // even sum: -4 becomes -3
  saturate_c(neg);
  EXPECT_EQ(neg[63], -3);
}

TEST(GetBlk, ZigZagIsTheDiagonalWalk) {
  // Build the zig-zag order by walking the anti-diagonals.
  int k = 0;
  for (int s = 0; s < 15; ++s) {
    for (int t = 0; t <= s; ++t) {
      int row = (s % 2 == 0) ? s - t : t;
      int col = s - row;
      if (row > 7 || col > 7) continue;
      EXPECT_EQ(scan[0][k], row * 8 + col) << k;
      ++k;
    }
  }
  EXPECT_EQ(k, 64);
  bool seen[64] = {};
  for (int i = 0; i < 64; ++i) seen[scan[1][i]] = true;
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(seen[i]) << "alternate scan misses " << i;
  // Spot values of the alternate scan: the first column comes first.
  EXPECT_EQ(scan[1][2], 16);
  EXPECT_EQ(scan[1][3], 24);
  EXPECT_EQ(scan[1][4], 1);
  EXPECT_EQ(scan[1][13], 56);
  EXPECT_EQ(scan[1][63], 63);
}

}  // namespace
}  // namespace quell::dec
