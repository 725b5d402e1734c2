// The decoder kernels: the C versions against worked examples, and the
// tables the decoder fills. The variants are compared with C by checkasm.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/cpu.h"
#include "decoder/decode.h"
#include "decoder/dsp.h"
#include "decoder/global.h"
#include "decoder/idctref.h"

namespace {

using namespace quell::dec;
using quell::add_inter_c, quell::add_intra_c, quell::saturate_c;

const quell::McDsp &c_mc() {
  static const quell::McDsp mc = [] {
    quell::McDsp t;
    quell::mc_dsp_init(t, 0);
    return t;
  }();
  return mc;
}

// ---- the reference on hand-worked values ----

TEST(DecDsp, ReferencePredictionWorkedExample) {
  // Two rows of 17 source samples, rows 17 apart; only the first samples of
  // each row differ from zero.
  std::vector<uint8_t> s(34, 0);
  s[0] = 1, s[1] = 2, s[17] = 4, s[18] = 8;
  const struct {
    int xh, yh, avg, d0, first;
  } cases[] = {
      {0, 0, 0, 0, 1},      // copy
      {1, 0, 0, 0, 2},      // (1 + 2 + 1) >> 1
      {0, 1, 0, 0, 3},      // (1 + 4 + 1) >> 1
      {1, 1, 0, 0, 4},      // (1 + 2 + 4 + 8 + 2) >> 2 = 17 >> 2
      {1, 1, 1, 9, 7},      // (9 + 4 + 1) >> 1
      {0, 0, 1, 254, 128},  // (254 + 1 + 1) >> 1
  };
  for (auto c : cases) {
    uint8_t d[16];
    std::memset(d, c.d0, sizeof d);
    c_mc().pred[c.xh * 2 + c.yh][c.avg][1](s.data(), d, 17, 17, 1);
    EXPECT_EQ(d[0], c.first) << c.xh << c.yh << c.avg;
    // Sample 1 sees 2 (and 8 below); the rest see zeros only.
    EXPECT_EQ(d[15], c.avg ? (c.d0 + 1) >> 1 : 0) << c.xh << c.yh << c.avg;
  }
}

TEST(DecDsp, ReferenceAddAndSaturateWorkedExample) {
  int16_t b[64] = {};
  b[0] = -129, b[1] = -128, b[2] = 127, b[3] = 128, b[4] = 32767, b[5] = -32768;
  uint8_t d[64];
  add_intra_c(b, d, 8);
  const uint8_t intra[6] = {0, 0, 255, 255, 255, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d[i], intra[i]) << i;
  EXPECT_EQ(d[63], 128);
  std::memset(d, 100, sizeof d);
  add_inter_c(b, d, 8);
  const uint8_t inter[6] = {0, 0, 227, 228, 255, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d[i], inter[i]) << i;
  EXPECT_EQ(d[63], 100);

  // 2047 + (-2048) + 3 = 2: even, so the last coefficient's bit 0 flips.
  int16_t s[64] = {};
  s[0] = 30000, s[1] = -30000, s[2] = 3;
  saturate_c(s);
  EXPECT_EQ(s[0], 2047);
  EXPECT_EQ(s[1], -2048);
  EXPECT_EQ(s[63], 1);
  s[63] = 0, s[2] = 4;  // 2047 - 2048 + 4 = 3: odd, nothing flips
  saturate_c(s);
  EXPECT_EQ(s[63], 0);
}

TEST(DecDsp, ReferenceVerticalFilterWorkedExample) {
  const int16_t taps[6] = {1, -7, 30, 248, -21, 5};  // they sum to 256
  const struct {
    uint8_t rows[6];
    int out;
  } cases[] = {
      {{100, 100, 100, 100, 100, 100}, 100},
      {{100, 100, 100, 200, 100, 100}, 197},  // (25600 + 24800 + 128) >> 8
      {{0, 255, 0, 0, 255, 0}, 0},            // (-7140 + 128) >> 8 = -28
      {{255, 0, 255, 255, 0, 255}, 255},      // (72420 + 128) >> 8 = 283
  };
  for (auto &c : cases) {
    const uint8_t *l[6];
    for (int k = 0; k < 6; ++k) l[k] = &c.rows[k];
    uint8_t o = 1;
    vfilter6_c(l, taps, &o, 1);
    EXPECT_EQ(o, c.out);
  }
}

TEST(DecDsp, ReferenceHorizontalFilterWorkedExample) {
  // One sample of 100 in a row of zeros, seen from each output position.
  const int16_t ce[7] = {5, -21, 70, 228, -37, 11, 0}, co[7] = {0, 11, -37, 228, 70, -21, 5};
  uint8_t row[11] = {};
  row[5] = 100;
  uint8_t o[10];
  hfilter7x2_c(row + 3, ce, co, o, 5);  // centres s[0 .. 4], the 100 at s[2]
  // Centre 0 sees it through tap 5: (11 * 100 + 128) >> 8 = 4 and
  // (-21 * 100 + 128) >> 8 = -8, clipped to 0; centre 2 through tap 3:
  // (228 * 100 + 128) >> 8 = 89 for both.
  const uint8_t want[10] = {4, 0, 0, 27, 89, 89, 27, 0, 0, 4};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(o[i], want[i]) << i;
}

// ---- the tables ----

void expect_c_entries(const DecoderDsp &dsp, const char *what) {
  EXPECT_EQ(dsp.idct.idct, quell::Fast_IDCT_c) << what;
  for (int k = 0; k < 4; k++)
    for (int avg = 0; avg < 2; avg++)
      for (int wide = 0; wide < 2; wide++)
        EXPECT_EQ(dsp.mc.pred[k][avg][wide], c_mc().pred[k][avg][wide]) << what;
  EXPECT_EQ(dsp.recon.add_intra, add_intra_c) << what;
  EXPECT_EQ(dsp.recon.add_inter, add_inter_c) << what;
  EXPECT_EQ(dsp.recon.saturate, saturate_c) << what;
  EXPECT_EQ(dsp.output.vfilter6, vfilter6_c) << what;
  EXPECT_EQ(dsp.output.hfilter7x2, hfilter7x2_c) << what;
  EXPECT_EQ(dsp.output.sif_row, sif_row_c) << what;
  EXPECT_EQ(dsp.output.rgb_row, rgb_row_c) << what;
}

TEST(DecDspTables, FlagsZeroGiveOnlyTheCEntries) {
  DecoderDsp dsp;
  expect_c_entries(dsp, "a new table");
  std::memset(static_cast<void *>(&dsp), 0xff, sizeof dsp);  // no stale entry may survive
  decoder_dsp_init(dsp, 0, false);
  expect_c_entries(dsp, "flags 0");
  decoder_dsp_init(dsp, ~0u, false);
  decoder_dsp_init(dsp, 0, false);
  expect_c_entries(dsp, "refilled with flags 0");
  if (!QUELL_HAVE_X86_SIMD) {
    decoder_dsp_init(dsp, ~0u, false);
    expect_c_entries(dsp, "every flag, no SIMD kernels built");
  }
}

// Option -r puts the double-precision transform in the table, at any level.
TEST(DecDspTables, ReferenceIdctReplacesTheIntegerOne) {
  for (unsigned flags : {0u, ~0u}) {
    DecoderDsp dsp;
    decoder_dsp_init(dsp, flags, true);
    EXPECT_EQ(dsp.idct.idct, Reference_IDCT) << flags;
    EXPECT_FALSE(dsp.idct_add) << "the one-pass kernels transform with the integer IDCT";
    DecoderDsp fast;
    decoder_dsp_init(fast, flags, false);
    quell::IdctDsp want;
    quell::idct_dsp_init(want, flags);
    EXPECT_EQ(fast.idct.idct, want.idct) << flags;
    EXPECT_TRUE(fast.idct_add) << flags;
  }
}

// The decoder fills its table from the masked processor flags once its
// options are read.
TEST(DecDspTables, InitializeDecoderFillsTheTable) {
  for (int reference : {0, 1}) {
    auto d = std::make_unique<Decoder>();
    d->opt.Reference_IDCT_Flag = reference;
    Initialize_Decoder(*d);
    DecoderDsp want;
    decoder_dsp_init(want, quell::cpu_flags(), reference);
    EXPECT_EQ(d->dsp.idct.idct, want.idct.idct) << reference;
    EXPECT_EQ(d->dsp.mc.pred[3][1][1], want.mc.pred[3][1][1]) << reference;
    EXPECT_EQ(d->dsp.recon.add_inter, want.recon.add_inter) << reference;
    EXPECT_EQ(d->dsp.output.hfilter7x2, want.output.hfilter7x2) << reference;
  }
}

}  // namespace
