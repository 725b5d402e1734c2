#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "encoder/quantize.h"

namespace {

using namespace quell::enc;

struct Flat {
  uint8_t m[64];
  explicit Flat(int w) {
    for (auto &v : m) v = static_cast<uint8_t>(w);
  }
};

// An encoder under the MPEG-1 or MPEG-2 rules with the fastest kernels this
// machine has (or those of cpu_flags).
Encoder make_encoder(int mpeg1, unsigned cpu_flags = quell::cpu_flags()) {
  Encoder e;
  e.param.mpeg1 = mpeg1;
  encoder_dsp_init(e.dsp, cpu_flags);
  return e;
}

TEST(Quantize, IntraDcRoundsHalvesAwayFromZero) {
  const struct {
    int dc_prec, x, level;
  } cases[] = {{0, 1020, 128}, {0, -1020, -128}, {0, 4, 1},    {0, 3, 0},   {0, -4, -1},
               {0, -3, 0},     {0, 12, 2},       {0, -12, -2}, {1, 6, 2},   {1, -6, -2},
               {1, 5, 1},      {2, 3, 2},        {2, -3, -2},  {2, -1, -1}, {3, 2047, 2047},
               {3, -5, -5},    {3, 0, 0}};
  Flat w(16);
  for (int mpeg1 : {0, 1}) {
    Encoder e = make_encoder(mpeg1);
    for (auto c : cases) {
      int16_t src[64] = {}, dst[64];
      src[0] = static_cast<int16_t>(c.x);
      EXPECT_EQ(quant_intra(e, src, dst, c.dc_prec, w.m, 8), 1);
      EXPECT_EQ(dst[0], c.level) << "dc_prec " << c.dc_prec << " x " << c.x;
    }
  }
}

// One AC coefficient (position 5) through both forward quantisers.
TEST(Quantize, ForwardLevels) {
  const struct {
    int mpeg1, w, q, x, intra, non_intra;
  } cases[] = {
      {0, 16, 8, 100, 12, 12},
      {0, 16, 8, -100, -12, -12},
      {0, 16, 2, 11, 6, 5},
      {0, 16, 2, 3, 2, 1},
      {0, 16, 2, -11, -6, -5},
      {1, 16, 8, 100, 12, 12},
      {1, 8, 1, 2000, 255, 255},
      {1, 8, 1, -2000, -255, -255},
      {0, 8, 1, 2000, 2047, 2047},
      {0, 8, 1, -2000, -2047, -2047},
      {0, 16, 8, 0, 0, 0},
      {0, 16, 8, 5, 1, 0},
      // w = 10: (32 * 25 + 5) / 10 = 80; intra (80 + 6) / 16 = 5, non-intra 80 / 16 = 5
      {0, 10, 8, 25, 5, 5},
      // w = 255, q = 62: (32 * 2040 + 127) / 255 = 256; intra (256 + 47) / 124 = 2
      {0, 255, 62, 2040, 2, 2},
  };
  for (auto c : cases) {
    Encoder e = make_encoder(c.mpeg1);
    Flat w(c.w);
    int16_t src[64] = {}, dst[64];
    src[5] = static_cast<int16_t>(c.x);
    quant_intra(e, src, dst, 0, w.m, c.q);
    EXPECT_EQ(dst[5], c.intra) << "intra w " << c.w << " q " << c.q << " x " << c.x;
    quant_non_intra(e, src, dst, w.m, c.q);
    EXPECT_EQ(dst[5], c.non_intra) << "non-intra w " << c.w << " q " << c.q << " x " << c.x;
  }
}

// The matrix entry is taken from the coefficient's own raster position.
TEST(Quantize, MatrixEntryPerPosition) {
  Encoder e = make_encoder(0);
  uint8_t m[64];
  for (int i = 0; i < 64; i++) m[i] = static_cast<uint8_t>(8 + i);
  int16_t src[64], dst[64];
  for (auto &s : src) s = 400;
  quant_non_intra(e, src, dst, m, 4);
  for (int i = 0; i < 64; i++) {
    int w = 8 + i;
    EXPECT_EQ(dst[i], ((32 * 400 + w / 2) / w) / 8) << i;
  }
}

TEST(Quantize, NonIntraReportsNonZeroLevels) {
  Flat w(16);
  Encoder e = make_encoder(0);
  int16_t src[64], dst[64];
  for (auto &s : src) s = 7;  // (224 + 8) / 16 = 14, / 16 = 0
  for (int i = 0; i < 64; i += 2) src[i] = -7;
  EXPECT_EQ(quant_non_intra(e, src, dst, w.m, 8), 0);
  for (int i = 0; i < 64; i++) ASSERT_EQ(dst[i], 0) << i;
  for (int pos : {0, 17, 63}) {
    for (int x : {8, -8}) {  // (256 + 8) / 16 = 16, / 16 = 1
      int16_t s2[64];
      for (int i = 0; i < 64; i++) s2[i] = src[i];
      s2[pos] = static_cast<int16_t>(x);
      EXPECT_EQ(quant_non_intra(e, s2, dst, w.m, 8), 1) << pos;
      EXPECT_EQ(dst[pos], x > 0 ? 1 : -1);
    }
  }
}

// Inverse quantisation of one AC level at position 5; the reported value
// is before mismatch control (which only touches position 63).
TEST(Quantize, InverseLevels) {
  const struct {
    int mpeg1, w, q, level, intra, non_intra;
  } cases[] = {
      {0, 16, 8, 12, 96, 100},
      {0, 16, 8, -12, -96, -100},
      {0, 16, 2, 1, 2, 3},
      {0, 16, 2, -1, -2, -3},
      // division toward zero: -20 / 16 and -60 / 32
      {0, 10, 2, -1, -1, -1},
      {0, 10, 2, 1, 1, 1},
      // saturation
      {0, 255, 112, 2047, 2047, 2047},
      {0, 255, 112, -2047, -2048, -2048},
      // MPEG-1: even products move one step toward zero
      {1, 16, 8, 12, 95, 99},
      {1, 16, 8, -12, -95, -99},
      {1, 24, 2, 1, 3, 3},
      {1, 16, 6, 1, 5, 9},
      {1, 16, 6, -1, -5, -9},
      // MPEG-1: a product that truncates to zero stays zero
      {1, 1, 2, 1, 0, 0},
      {1, 255, 62, 255, 2047, 2047},
      {1, 255, 62, -255, -2048, -2048},
      // the largest products of any level, matrix entry and scale keep their
      // sign: (2 * 32768 + 1) * 255 * 128 is just below 2^31
      {0, 255, 128, 32767, 2047, 2047},
      {0, 255, 128, -32768, -2048, -2048},
      {1, 255, 128, 32767, 2047, 2047},
      {1, 255, 128, -32768, -2048, -2048},
      {0, 255, 129, -32768, -2048, -2048},
      {1, 255, 255, 32767, 2047, 2047},
  };
  for (auto c : cases) {
    Encoder e = make_encoder(c.mpeg1);
    Flat w(c.w);
    int16_t src[64] = {}, dst[64];
    src[5] = static_cast<int16_t>(c.level);
    iquant_intra(e, src, dst, 3, w.m, c.q);
    EXPECT_EQ(dst[5], c.intra) << "intra mpeg1 " << c.mpeg1 << " w " << c.w << " q " << c.q
                               << " level " << c.level;
    iquant_non_intra(e, src, dst, w.m, c.q);
    EXPECT_EQ(dst[5], c.non_intra)
        << "non-intra mpeg1 " << c.mpeg1 << " w " << c.w << " q " << c.q << " level " << c.level;
  }
}

TEST(Quantize, InverseIntraDcShift) {
  Flat w(8);
  for (int mpeg1 : {0, 1}) {
    Encoder e = make_encoder(mpeg1);
    for (int dc_prec = 0; dc_prec < (mpeg1 ? 1 : 4); dc_prec++) {
      int16_t src[64] = {}, dst[64];
      src[0] = 100;
      src[1] = 1;  // 1 * 8 * 2 / 16 = 1 keeps the MPEG-2 sum odd: 100 * 2^k + 1
      iquant_intra(e, src, dst, dc_prec, w.m, 2);
      EXPECT_EQ(dst[0], 100 << (3 - dc_prec));
      EXPECT_EQ(dst[1], 1);
      EXPECT_EQ(dst[63], 0);
    }
  }
}

// MPEG-2 mismatch control: an even block sum toggles the lowest bit of the
// last coefficient; an odd sum leaves the block alone. MPEG-1 has none.
TEST(Quantize, MismatchControl) {
  Flat w16(16);
  // non-intra level 12 -> 100, level 1 (q 2) -> 3, level -1 (q 2) -> -3
  const struct {
    int mpeg1, q;
    int pos_a, level_a, pos_b, level_b;
    int expect_63;
  } cases[] = {
      {0, 8, 5, 12, 5, 12, 1},      // only 100 elsewhere: sum even, dst[63] 0 -> 1
      {0, 8, 63, 12, 63, 12, 101},  // only dst[63] = 100 -> 101
      {0, 2, 0, 1, 0, 1, 0},        // sum 3, odd: untouched
      {0, 2, 10, -1, 63, -1, -4},   // sum -6: odd -3 moves toward minus infinity
      {0, 2, 10, 1, 63, 1, 2},      // sum 6: 3 -> 2
      {0, 2, 10, 0, 63, 0, 1},      // all zero: sum 0 is even
      {1, 8, 5, 12, 5, 12, 0},      // MPEG-1: no mismatch control
      {1, 8, 63, 12, 63, 12, 99},
  };
  for (auto c : cases) {
    Encoder e = make_encoder(c.mpeg1);
    int16_t src[64] = {}, dst[64];
    src[c.pos_a] = static_cast<int16_t>(c.level_a);
    src[c.pos_b] = static_cast<int16_t>(c.level_b);
    iquant_non_intra(e, src, dst, w16.m, c.q);
    EXPECT_EQ(dst[63], c.expect_63) << "case pos " << c.pos_a << "/" << c.pos_b;
    if (c.pos_a != 63 && c.level_a == 12) {
      EXPECT_EQ(dst[c.pos_a], c.mpeg1 ? 99 : 100);
    }
  }

  // Intra: the DC takes part in the sum.
  Encoder e = make_encoder(0);
  {
    int16_t src[64] = {}, dst[64];
    src[0] = 1;  // dc_prec 0: 8, even
    iquant_intra(e, src, dst, 0, w16.m, 8);
    EXPECT_EQ(dst[0], 8);
    EXPECT_EQ(dst[63], 1);
  }
  {
    int16_t src[64] = {}, dst[64];
    src[0] = 1;  // dc_prec 3: 1, odd
    iquant_intra(e, src, dst, 3, w16.m, 8);
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[63], 0);
  }
  {
    // Saturated values count after clipping: 2047 + 1 (DC) = 2048 even.
    Flat w255(255);
    int16_t src[64] = {}, dst[64];
    src[63] = 2047;
    src[0] = 1;
    iquant_intra(e, src, dst, 3, w255.m, 112);
    EXPECT_EQ(dst[63], 2046);
  }
}

// Every operation works in place (the callers pass the same block).
TEST(Quantize, InPlaceMatchesSeparateBuffers) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> coef(-2040, 2040), lev(-40, 40), wd(1, 255), qd(1, 31);
  for (int n = 0; n < 200; n++) {
    Encoder e = make_encoder(n % 2);
    uint8_t m[64];
    for (auto &v : m) v = static_cast<uint8_t>(wd(rng));
    int q = 2 * qd(rng);
    int dc_prec = e.param.mpeg1 ? 0 : n % 4;
    int16_t a[64], b[64], out[64];
    for (auto &v : a) v = static_cast<int16_t>(coef(rng));
    for (int op = 0; op < 4; op++) {
      for (int i = 0; i < 64; i++) b[i] = a[i];
      if (op >= 2)
        for (int i = 0; i < 64; i++) b[i] = a[i] = static_cast<int16_t>(lev(rng));
      switch (op) {
        case 0:
          quant_intra(e, a, out, dc_prec, m, q);
          quant_intra(e, b, b, dc_prec, m, q);
          break;
        case 1:
          quant_non_intra(e, a, out, m, q);
          quant_non_intra(e, b, b, m, q);
          break;
        case 2:
          iquant_intra(e, a, out, dc_prec, m, q);
          iquant_intra(e, b, b, dc_prec, m, q);
          break;
        default:
          iquant_non_intra(e, a, out, m, q);
          iquant_non_intra(e, b, b, m, q);
          break;
      }
      for (int i = 0; i < 64; i++) ASSERT_EQ(out[i], b[i]) << "op " << op << " at " << i;
    }
  }
}

// Quantising and reconstructing stays within one quantiser step of the
// coefficient (the non-intra dead zone is one step wide on each side).
TEST(Quantize, ReconstructionNearOriginal) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> qd(1, 31);
  Flat w(16);
  for (int n = 0; n < 200; n++) {
    Encoder e = make_encoder(n % 2);
    int q = 2 * qd(rng);
    // Stay where the levels fit the stream (MPEG-1 levels stop at 255).
    int range = e.param.mpeg1 ? std::min(2040, 250 * q) : 2040;
    std::uniform_int_distribution<int> coef(-range, range);
    int16_t src[64], lev[64], rec[64];
    for (auto &v : src) v = static_cast<int16_t>(coef(rng));
    quant_non_intra(e, src, lev, w.m, q);
    iquant_non_intra(e, lev, rec, w.m, q);
    for (int i = 0; i < 63; i++) ASSERT_LE(std::abs(rec[i] - src[i]), 2 * q + 1) << n << " " << i;
    quant_intra(e, src, lev, 0, w.m, q);
    iquant_intra(e, lev, rec, 0, w.m, q);
    for (int i = 1; i < 63; i++) ASSERT_LE(std::abs(rec[i] - src[i]), q + 1) << n << " " << i;
  }
}

TEST(Quantize, NonLinearScaleTables) {
  using quell::map_non_linear_mquant;
  using quell::non_linear_mquant_table;
  EXPECT_EQ(map_non_linear_mquant[9], 8);
  EXPECT_EQ(non_linear_mquant_table[8], 8);
  EXPECT_EQ(map_non_linear_mquant[112], 31);
  EXPECT_EQ(non_linear_mquant_table[31], 112);
  EXPECT_EQ(map_non_linear_mquant[30], 18);
  EXPECT_EQ(non_linear_mquant_table[18], 32);
  EXPECT_EQ(map_non_linear_mquant[91], 29);
  EXPECT_EQ(non_linear_mquant_table[29], 96);
  EXPECT_EQ(map_non_linear_mquant[0], 0);
  EXPECT_EQ(non_linear_mquant_table[0], 0);
  // Every scale of the table maps back to its own code, the scales rise
  // strictly, and the map never goes down.
  for (int c = 1; c < 32; c++) {
    EXPECT_EQ(map_non_linear_mquant[non_linear_mquant_table[c]], c) << c;
    EXPECT_GT(non_linear_mquant_table[c], non_linear_mquant_table[c - 1]) << c;
  }
  for (int v = 1; v < 113; v++) EXPECT_GE(map_non_linear_mquant[v], map_non_linear_mquant[v - 1]);
  // Steps of the standard's table: 1 up to 8, then 2, 4 and 8.
  for (int c = 1; c < 32; c++) {
    int step = non_linear_mquant_table[c] - non_linear_mquant_table[c - 1];
    EXPECT_EQ(step, c <= 8 ? 1 : c <= 16 ? 2 : c <= 24 ? 4 : 8) << c;
  }
}

// quant_divide equals integer division over its whole stated domain. For a
// divisor d the reciprocal can only err upward, and most at n = k d + d - 1
// (the error grows with n), so checking those n for every k proves it.
TEST(Quantize, ReciprocalDivisionIsExact) {
  constexpr unsigned kLimit = 1u << 21;
  for (unsigned d = 1; d < 2048; d++) {
    uint64_t r = quant_reciprocal(d);
    for (unsigned k = 0; k * d < kLimit; k++) {
      unsigned lo = k * d, hi = std::min(k * d + d - 1, kLimit - 1);
      ASSERT_EQ(quant_divide(lo, r), k) << lo << " / " << d;
      ASSERT_EQ(quant_divide(hi, r), hi / d) << hi << " / " << d;
    }
  }
}

void matches_plain_division_formulas(unsigned flags);

// The quantisers against the textbook formulas with plain divisions, for
// every matrix entry and every scale the encoder uses, over the whole
// 16-bit range of inputs.
TEST(Quantize, MatchesPlainDivisionFormulas) {
  for (unsigned flags : {0u, quell::cpu_flags()}) {
    SCOPED_TRACE(::testing::Message() << "cpu flags " << flags);
    matches_plain_division_formulas(flags);
  }
}

void matches_plain_division_formulas(unsigned flags) {
  std::vector<int> scales;
  for (int q = 2; q <= 62; q += 2) scales.push_back(q);
  for (int c = 1; c < 32; c++) scales.push_back(quell::non_linear_mquant_table[c]);
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> full(-32768, 32767), usual(-2048, 2047);
  for (int mpeg1 : {0, 1}) {
    Encoder e = make_encoder(mpeg1, flags);
    const int limit = mpeg1 ? 255 : 2047;
    for (int w = 1; w < 256; w++) {
      uint8_t m[64];
      for (auto &v : m) v = static_cast<uint8_t>(w);
      for (int q : scales) {
        int16_t src[64], a[64], b[64];
        for (int i = 0; i < 64; i++) src[i] = static_cast<int16_t>(i % 2 ? full(rng) : usual(rng));
        src[1] = -32768;
        src[2] = 32767;
        quant_intra(e, src, a, 0, m, q);
        quant_non_intra(e, src, b, m, q);
        for (int i = 1; i < 64; i++) {
          int x = src[i], ax = std::abs(x);
          int y = (32 * ax + w / 2) / w;
          int yi = std::min((y + (3 * q + 2) / 4) / (2 * q), limit);
          int yn = std::min(y / (2 * q), limit);
          ASSERT_EQ(a[i], x < 0 ? -yi : yi) << "intra w " << w << " q " << q << " x " << x;
          ASSERT_EQ(b[i], x < 0 ? -yn : yn) << "non-intra w " << w << " q " << q << " x " << x;
        }
      }
    }
  }
}

// ---- whole macroblocks and pictures ----

Encoder make_picture_encoder(int block_count, int mb_width) {
  Encoder e = make_encoder(0);
  e.geom.block_count = block_count;
  e.geom.mb_width = mb_width;
  e.geom.mb_height2 = 1;
  std::fill(std::begin(e.param.intra_q), std::end(e.param.intra_q), 16);
  std::fill(std::begin(e.param.inter_q), std::end(e.param.inter_q), 16);
  return e;
}

TEST(Quantize, MacroblockPatternPutsTheFirstBlockHighest) {
  const struct {
    int block_count;
    std::vector<int> coded;  // blocks holding a level
    int cbp;
  } cases[] = {
      {6, {}, 0},        {6, {0}, 0x20},       {6, {5}, 0x01},
      {6, {1, 4}, 0x12}, {8, {0, 7}, 0x81},    {8, {6}, 0x02},
      {12, {0}, 0x800},  {12, {3, 11}, 0x101}, {12, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0xFFF}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.block_count << " blocks, cbp " << c.cbp);
    Encoder e = make_picture_encoder(c.block_count, 1);
    std::vector<Block> blk(c.block_count);
    for (Block &b : blk) std::fill(std::begin(b), std::end(b), int16_t{3});  // below the dead zone
    for (int b : c.coded) blk[b][5] = 100;
    EXPECT_EQ(quant_macroblock(e, blk.data(), false, 8), c.cbp);
    for (int b = 0; b < c.block_count; b++) {
      const bool coded = std::count(c.coded.begin(), c.coded.end(), b) != 0;
      EXPECT_EQ(blk[b][5], coded ? 12 : 0) << "block " << b;
      EXPECT_EQ(blk[b][0], 0) << "block " << b;
    }
    // Intra macroblocks code every block, zero or not.
    std::vector<Block> intra(c.block_count);
    for (Block &b : intra) std::fill(std::begin(b), std::end(b), int16_t{0});
    intra[0][0] = 1020;
    EXPECT_EQ(quant_macroblock(e, intra.data(), true, 8), (1 << c.block_count) - 1);
    EXPECT_EQ(intra[0][0], 128);
  }
}

// Levels DC 128 and AC 12 at position 5 in every block, flat matrices of 16,
// quantiser 8. Intra: 128 << 3 = 1024 and 12 * 16 * 8 / 16 = 96; non-intra:
// (2 * 128 + 1) * 16 * 8 / 32 = 1028 and 25 * 4 = 100. Both sums are even,
// so mismatch control sets the last coefficient to 1.
TEST(Quantize, PictureInverseFollowsEachMacroblockType) {
  Encoder e = make_picture_encoder(6, 3);
  macroblock_info mbi[3];
  mbi[0].macroblock_type = MB_INTRA;
  mbi[1].macroblock_type = MB_FORWARD | MB_PATTERN;
  mbi[1].cbp = 0x3f;  // all six blocks coded
  mbi[2].macroblock_type = MB_INTRA | MB_QUANT;
  for (macroblock_info &mb : mbi) mb.mquant = 8;
  std::vector<Block> blocks(3 * 6);
  for (Block &b : blocks) {
    std::fill(std::begin(b), std::end(b), int16_t{0});
    b[0] = 128;
    b[5] = 12;
  }
  iquant_picture(e, mbi, blocks.data());
  for (int k = 0; k < 3; k++)
    for (int b = 0; b < 6; b++) {
      SCOPED_TRACE(testing::Message() << "macroblock " << k << " block " << b);
      const Block &blk = blocks[k * 6 + b];
      const bool intra = k != 1;
      EXPECT_EQ(blk[0], intra ? 1024 : 1028);
      EXPECT_EQ(blk[5], intra ? 96 : 100);
      EXPECT_EQ(blk[63], 1);
      EXPECT_EQ(blk[1], 0);
    }
  // Blocks left out of the coded block pattern keep their levels: the
  // reconstruction copies the prediction there, as a decoder does.
  mbi[1].cbp = 0x21;  // only the first and the last block
  for (Block &b : blocks) {
    std::fill(std::begin(b), std::end(b), int16_t{0});
    b[5] = 12;
  }
  iquant_picture(e, mbi, blocks.data());
  for (int b = 0; b < 6; b++) EXPECT_EQ(blocks[6 + b][5], b == 0 || b == 5 ? 100 : 12) << b;
}

// Every level's quantisers against the C versions: random and saturating
// coefficients, random and extreme matrices, linear and non-linear scales
// (and one beyond 128, which takes the wide inverse path), both rule sets.
TEST(QuantDsp, EveryLevelMatchesReference) {
  QuantDsp ref;
  quant_dsp_init(ref, 0);
  const unsigned have = quell::cpu_detect();
  std::mt19937 rng(2718);
  std::uniform_int_distribution<int> full(-32768, 32767), usual(-2048, 2047), lev(-64, 64),
      wd(1, 255), qd(1, 31), pick(0, 5);
  using namespace quell;
  for (unsigned mask : {+QUELL_CPU_SSE2, QUELL_CPU_SSE2 | QUELL_CPU_SSE41,
                        QUELL_CPU_SSE2 | QUELL_CPU_SSE41 | QUELL_CPU_AVX2}) {
    if ((have & mask) != mask) continue;
    QuantDsp dsp;
    quant_dsp_init(dsp, mask);
    SCOPED_TRACE(::testing::Message() << "mask " << mask);
    for (int n = 0; n < 2000; n++) {
      const int mpeg1 = n % 2, dc_prec = n / 2 % 4, kind = pick(rng);
      const int q = n % 7 == 0 ? 200
                    : n % 3    ? 2 * qd(rng)
                               : quell::non_linear_mquant_table[qd(rng)];
      uint8_t m[64];
      for (auto &v : m) v = static_cast<uint8_t>(n % 5 == 0 ? (n % 10 ? 1 : 255) : wd(rng));
      int16_t src[64];
      for (auto &v : src)
        v = static_cast<int16_t>(kind == 0   ? full(rng)
                                 : kind == 1 ? usual(rng)
                                 : kind == 2 ? lev(rng)
                                 : kind == 3 ? (rng() & 1 ? 32767 : -32768)
                                 : kind == 4 ? 0
                                             : lev(rng) * (rng() % 4 == 0));
      int16_t want[64], got[64];
      ASSERT_EQ(dsp.quant_intra(src, got, dc_prec, m, q, mpeg1),
                ref.quant_intra(src, want, dc_prec, m, q, mpeg1));
      ASSERT_TRUE(std::equal(want, want + 64, got)) << "quant_intra " << n;
      ASSERT_EQ(dsp.quant_non_intra(src, got, m, q, mpeg1),
                ref.quant_non_intra(src, want, m, q, mpeg1));
      ASSERT_TRUE(std::equal(want, want + 64, got)) << "quant_non_intra " << n;
      dsp.iquant_intra(src, got, dc_prec, m, q, mpeg1);
      ref.iquant_intra(src, want, dc_prec, m, q, mpeg1);
      ASSERT_TRUE(std::equal(want, want + 64, got)) << "iquant_intra " << n;
      dsp.iquant_non_intra(src, got, m, q, mpeg1);
      ref.iquant_non_intra(src, want, m, q, mpeg1);
      ASSERT_TRUE(std::equal(want, want + 64, got)) << "iquant_non_intra " << n;
    }
  }
}

TEST(QuantDsp, NoFlagsGiveTheReference) {
  QuantDsp d{};
  quant_dsp_init(d, 0);
  EXPECT_EQ(d.quant_intra, &quant_intra_c);
  EXPECT_EQ(d.quant_non_intra, &quant_non_intra_c);
  EXPECT_EQ(d.iquant_intra, &iquant_intra_c);
  EXPECT_EQ(d.iquant_non_intra, &iquant_non_intra_c);
  // Higher levels without the ones below them change nothing either.
  QuantDsp partial{};
  quant_dsp_init(partial, ~0u & ~quell::QUELL_CPU_SSE41);
  EXPECT_EQ(partial.quant_intra, &quant_intra_c);
  EXPECT_EQ(partial.iquant_non_intra, &iquant_non_intra_c);
}

}  // namespace
