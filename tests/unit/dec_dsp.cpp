// The decoder kernels: the scalar reference against worked examples, and
// every variant against the reference, bit for bit, on random and extreme
// inputs held in buffers that end at the last byte a kernel may touch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "decoder/dsp.h"

namespace quell::dec {
// Names the variant in test output.
void PrintTo(const DecoderDsp *v, std::ostream *os) { *os << v->name; }
}  // namespace quell::dec

namespace {

using quell::dec::Decoder_Dsp;
using quell::dec::Decoder_Dsp_variants;
using quell::dec::DecoderDsp;

const DecoderDsp &reference() { return *Decoder_Dsp_variants().front(); }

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
    reference().pred[c.xh * 2 + c.yh][c.avg][1](s.data(), d, 17, 17, 1);
    EXPECT_EQ(d[0], c.first) << c.xh << c.yh << c.avg;
    // Sample 1 sees 2 (and 8 below); the rest see zeros only.
    EXPECT_EQ(d[15], c.avg ? (c.d0 + 1) >> 1 : 0) << c.xh << c.yh << c.avg;
  }
}

TEST(DecDsp, ReferenceAddAndSaturateWorkedExample) {
  int16_t b[64] = {};
  b[0] = -129, b[1] = -128, b[2] = 127, b[3] = 128, b[4] = 32767, b[5] = -32768;
  uint8_t d[64];
  reference().add_intra(b, d, 8);
  const uint8_t intra[6] = {0, 0, 255, 255, 255, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d[i], intra[i]) << i;
  EXPECT_EQ(d[63], 128);
  std::memset(d, 100, sizeof d);
  reference().add_inter(b, d, 8);
  const uint8_t inter[6] = {0, 0, 227, 228, 255, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d[i], inter[i]) << i;
  EXPECT_EQ(d[63], 100);

  // 2047 + (-2048) + 3 = 2: even, so the last coefficient's bit 0 flips.
  int16_t s[64] = {};
  s[0] = 30000, s[1] = -30000, s[2] = 3;
  reference().saturate(s);
  EXPECT_EQ(s[0], 2047);
  EXPECT_EQ(s[1], -2048);
  EXPECT_EQ(s[63], 1);
  s[63] = 0, s[2] = 4;  // 2047 - 2048 + 4 = 3: odd, nothing flips
  reference().saturate(s);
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
    reference().vfilter6(l, taps, &o, 1);
    EXPECT_EQ(o, c.out);
  }
}

TEST(DecDsp, ReferenceHorizontalFilterWorkedExample) {
  // One sample of 100 in a row of zeros, seen from each output position.
  const int16_t ce[7] = {5, -21, 70, 228, -37, 11, 0}, co[7] = {0, 11, -37, 228, 70, -21, 5};
  uint8_t row[11] = {};
  row[5] = 100;
  uint8_t o[10];
  reference().hfilter7x2(row + 3, ce, co, o, 5);  // centres s[0 .. 4], the 100 at s[2]
  // Centre 0 sees it through tap 5: (11 * 100 + 128) >> 8 = 4 and
  // (-21 * 100 + 128) >> 8 = -8, clipped to 0; centre 2 through tap 3:
  // (228 * 100 + 128) >> 8 = 89 for both.
  const uint8_t want[10] = {4, 0, 0, 27, 89, 89, 27, 0, 0, 4};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(o[i], want[i]) << i;
}

// ---- every variant against the reference ----

class DecDspVariant : public ::testing::TestWithParam<const DecoderDsp *> {};

// Sample fillers: random, and the extremes where rounding and clipping bite.
uint8_t sample(std::mt19937 &rng, int kind, size_t i) {
  switch (kind) {
    case 0:
      return uint8_t(rng());
    case 1:
      return 255;
    case 2:
      return 0;
    case 3:
      return (i & 1) ? 255 : 0;
    default:
      return uint8_t(rng() & 1 ? 255 - (rng() & 3) : rng() & 3);
  }
}

TEST_P(DecDspVariant, PredictionMatchesReference) {
  std::mt19937 rng(7);
  const DecoderDsp &v = *GetParam();
  const int W = 40;  // plane width
  const struct { int lx, lx2; } strides[] = {{W, W}, {W, 2 * W}, {2 * W, 2 * W}};
  for (int kind = 0; kind < 5; ++kind)
    for (int xh = 0; xh < 2; ++xh)
      for (int yh = 0; yh < 2; ++yh)
        for (int avg = 0; avg < 2; ++avg)
          for (int wide = 0; wide < 2; ++wide)
            for (auto st : strides)
              for (int h : {1, 4, 8, 16}) {
                const int w = wide ? 16 : 8;
                // Exactly the bytes the kernel may read and write.
                const size_t src_len = size_t((h - 1) * st.lx2 + yh * st.lx + w + xh);
                const size_t dst_len = size_t((h - 1) * st.lx2 + w);
                std::vector<uint8_t> src(src_len), d0(dst_len), d1;
                for (size_t i = 0; i < src_len; ++i) src[i] = sample(rng, kind, i);
                for (size_t i = 0; i < dst_len; ++i) d0[i] = sample(rng, (kind + 1) % 5, i);
                d1 = d0;
                reference().pred[xh * 2 + yh][avg][wide](src.data(), d0.data(), st.lx, st.lx2, h);
                v.pred[xh * 2 + yh][avg][wide](src.data(), d1.data(), st.lx, st.lx2, h);
                ASSERT_EQ(d0, d1) << "kind " << kind << " xh " << xh << " yh " << yh << " avg "
                                  << avg << " w " << w << " lx " << st.lx << " lx2 " << st.lx2
                                  << " h " << h;
              }
}

int16_t coefficient(std::mt19937 &rng, int kind) {
  static const int16_t extremes[] = {-32768, 32767, -32767, -256, 255, -129, -128, 127, 128, 0, -1};
  switch (kind) {
    case 0:
      return int16_t(rng());
    case 1:
      return int16_t(int(rng() % 512) - 256);  // what the inverse transforms give
    case 2:
      return int16_t(int(rng() % 4200) - 2100);  // around the saturation bounds
    default:
      return extremes[rng() % (sizeof extremes / sizeof extremes[0])];
  }
}

TEST_P(DecDspVariant, AddBlockMatchesReference) {
  std::mt19937 rng(11);
  const DecoderDsp &v = *GetParam();
  for (int stride : {8, 9, 720})
    for (int kind = 0; kind < 4; ++kind)
      for (int rep = 0; rep < 50; ++rep) {
        std::vector<int16_t> b(64);
        for (auto &c : b) c = coefficient(rng, kind);
        const size_t len = size_t(7 * stride + 8);
        std::vector<uint8_t> d0(len);
        for (size_t i = 0; i < len; ++i) d0[i] = sample(rng, rep % 5, i);
        for (int intra = 0; intra < 2; ++intra) {
          std::vector<uint8_t> r = d0, t = d0;
          (intra ? reference().add_intra : reference().add_inter)(b.data(), r.data(), stride);
          (intra ? v.add_intra : v.add_inter)(b.data(), t.data(), stride);
          ASSERT_EQ(r, t) << "stride " << stride << " kind " << kind << " intra " << intra;
        }
      }
}

TEST_P(DecDspVariant, SaturateMatchesReference) {
  std::mt19937 rng(13);
  const DecoderDsp &v = *GetParam();
  for (int kind = 0; kind < 4; ++kind)
    for (int rep = 0; rep < 200; ++rep) {
      std::vector<int16_t> r(64);
      // Sparse blocks too, where one coefficient decides the parity.
      for (auto &c : r) c = (rep & 1) && rng() % 8 ? 0 : coefficient(rng, kind);
      std::vector<int16_t> t = r;
      reference().saturate(r.data());
      v.saturate(t.data());
      ASSERT_EQ(r, t) << "kind " << kind << " rep " << rep;
    }
}

TEST_P(DecDspVariant, VerticalFilterMatchesReference) {
  std::mt19937 rng(17);
  const DecoderDsp &v = *GetParam();
  const int16_t chroma_taps[5][6] = {{3, -16, 67, 227, -32, 7},
                                     {1, -7, 30, 248, -21, 5},
                                     {4, -24, 110, 194, -35, 7},
                                     {7, -35, 194, 110, -24, 4},
                                     {5, -21, 248, 30, -7, 1}};
  for (int w : {1, 7, 8, 9, 16, 23, 360})
    for (int kind = 0; kind < 5; ++kind)
      for (int t = 0; t < 8; ++t) {
        int16_t taps[6];
        for (int k = 0; k < 6; ++k)  // the writers' taps, then any 16-bit ones
          taps[k] = t < 5    ? chroma_taps[t][k]
                    : t == 5 ? int16_t(32767 - 65535 * (k & 1))
                             : int16_t(rng());
        // Every row its own buffer of exactly w samples.
        std::vector<std::vector<uint8_t>> rows(6, std::vector<uint8_t>(size_t(w)));
        const uint8_t *l[6];
        for (int k = 0; k < 6; ++k) {
          for (int i = 0; i < w; ++i) rows[k][size_t(i)] = sample(rng, (kind + k) % 5, size_t(i));
          l[k] = rows[k].data();
        }
        const size_t n = static_cast<size_t>(w);
        std::vector<uint8_t> r(n), o(n);
        reference().vfilter6(l, taps, r.data(), w);
        v.vfilter6(l, taps, o.data(), w);
        ASSERT_EQ(r, o) << "w " << w << " kind " << kind << " taps " << t;
      }
}

TEST_P(DecDspVariant, HorizontalFilterMatchesReference) {
  std::mt19937 rng(19);
  const DecoderDsp &v = *GetParam();
  const int16_t writer_taps[4][7] = {{5, -21, 70, 228, -37, 11, 0},
                                     {0, 11, -37, 228, 70, -21, 5},
                                     {0, 0, 0, 256, 0, 0, 0},
                                     {0, 21, -52, 159, 159, -52, 21}};
  for (int n : {1, 7, 8, 9, 16, 17, 354})
    for (int kind = 0; kind < 5; ++kind)
      for (int t = 0; t < 5; ++t) {
        int16_t ce[7], co[7];
        for (int k = 0; k < 7; ++k) {  // the writers' pairs, then any 16-bit taps
          ce[k] = t < 2    ? writer_taps[2 * t][k]
                  : t == 2 ? int16_t(-32768 + 65535 * (k & 1))
                           : int16_t(rng());
          co[k] = t < 2 ? writer_taps[2 * t + 1][k] : int16_t(rng());
        }
        // Exactly the samples s[-3 .. n + 2] and the 2n outputs.
        std::vector<uint8_t> row(static_cast<size_t>(n) + 6);
        for (size_t i = 0; i < row.size(); ++i) row[i] = sample(rng, kind, i);
        std::vector<uint8_t> r(2 * static_cast<size_t>(n)), o(r.size());
        reference().hfilter7x2(row.data() + 3, ce, co, r.data(), n);
        v.hfilter7x2(row.data() + 3, ce, co, o.data(), n);
        ASSERT_EQ(r, o) << "n " << n << " kind " << kind << " taps " << t;
      }
}

INSTANTIATE_TEST_SUITE_P(All, DecDspVariant, ::testing::ValuesIn(Decoder_Dsp_variants()),
                         [](const auto &info) { return std::string(info.param->name); });

TEST(DecDsp, ChosenVariantIsOneOfTheList) {
  bool found = false;
  for (const DecoderDsp *v : Decoder_Dsp_variants()) found |= v == &Decoder_Dsp();
  EXPECT_TRUE(found);
  EXPECT_STREQ(Decoder_Dsp_variants().front()->name, "c");
}

}  // namespace
