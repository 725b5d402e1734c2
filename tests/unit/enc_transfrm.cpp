#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "common/idct.h"
#include "encoder/fdctref.h"
#include "encoder/transfrm.h"

namespace {

using namespace quell::enc;

// A small picture with its own planes; sizes derived the way the encoder's
// start-up derives them.
struct Picture {
  Encoder e;
  std::vector<uint8_t> mem[3][3];  // [store: cur, pred, recon][cc]
  FrameStore cur, pred, recon;
  std::vector<macroblock_info> mbi;
  std::vector<Block> blocks;

  Picture(int mb_w, int mb_h, int chroma_format, int pict_struct) {
    e.param.chroma_format = chroma_format;
    e.pic.pict_struct = pict_struct;
    e.geom.width = 16 * mb_w;
    e.geom.height = 16 * mb_h;
    e.geom.chrom_width = chroma_format == CHROMA444 ? e.geom.width : e.geom.width / 2;
    e.geom.chrom_height = chroma_format == CHROMA420 ? e.geom.height / 2 : e.geom.height;
    const bool field = pict_struct != FRAME_PICTURE;
    e.geom.width2 = field ? 2 * e.geom.width : e.geom.width;
    e.geom.height2 = field ? e.geom.height / 2 : e.geom.height;
    e.geom.chrom_width2 = field ? 2 * e.geom.chrom_width : e.geom.chrom_width;
    e.geom.block_count = chroma_format == CHROMA420 ? 6 : chroma_format == CHROMA422 ? 8 : 12;
    e.geom.mb_width = mb_w;
    e.geom.mb_height = mb_h;
    e.geom.mb_height2 = field ? mb_h / 2 : mb_h;
    FrameStore *stores[3] = {&cur, &pred, &recon};
    for (int s = 0; s < 3; s++)
      for (int cc = 0; cc < 3; cc++) {
        mem[s][cc].assign(plane_size(cc), 0);
        (*stores[s])[cc] = mem[s][cc].data();
      }
    mbi.resize(e.geom.mb_width * e.geom.mb_height2);
    blocks = std::vector<Block>(mbi.size() * e.geom.block_count);
    encoder_dsp_init(e.dsp, quell::cpu_flags());
  }
  size_t plane_size(int cc) const {
    return cc == 0 ? size_t(e.geom.width) * e.geom.height
                   : size_t(e.geom.chrom_width) * e.geom.chrom_height;
  }
  int plane_width(int cc) const { return cc == 0 ? e.geom.width : e.geom.chrom_width; }
};

struct Place {
  int n, cc, offset, stride;
};

// Expected places of the blocks of the macroblock at (16, 16) of a 2 x 2
// (frame) or 2 x 4 (field pair) macroblock picture, worked out by hand:
// offset = frame line x plane width + column.
TEST(Transform, BlockPlaces) {
  const struct {
    const char *what;
    int chroma_format, pict_struct, dct_type, mb_h;
    std::vector<Place> places;
  } cases[] = {
      {"4:2:0 frame DCT",
       CHROMA420,
       FRAME_PICTURE,
       0,
       2,
       {{0, 0, 528, 32},
        {1, 0, 536, 32},
        {2, 0, 784, 32},
        {3, 0, 792, 32},
        {4, 1, 136, 16},
        {5, 2, 136, 16}}},
      {"4:2:0 field DCT",
       CHROMA420,
       FRAME_PICTURE,
       1,
       2,
       {{0, 0, 528, 64},
        {1, 0, 536, 64},
        {2, 0, 560, 64},
        {3, 0, 568, 64},
        {4, 1, 136, 16},
        {5, 2, 136, 16}}},
      {"4:2:2 frame DCT",
       CHROMA422,
       FRAME_PICTURE,
       0,
       2,
       {{4, 1, 264, 16}, {5, 2, 264, 16}, {6, 1, 392, 16}, {7, 2, 392, 16}}},
      {"4:2:2 field DCT",
       CHROMA422,
       FRAME_PICTURE,
       1,
       2,
       {{2, 0, 560, 64}, {4, 1, 264, 32}, {5, 2, 264, 32}, {6, 1, 280, 32}, {7, 2, 280, 32}}},
      {"4:4:4 frame DCT",
       CHROMA444,
       FRAME_PICTURE,
       0,
       2,
       {{4, 1, 528, 32},
        {5, 2, 528, 32},
        {6, 1, 784, 32},
        {7, 2, 784, 32},
        {8, 1, 536, 32},
        {9, 2, 536, 32},
        {10, 1, 792, 32},
        {11, 2, 792, 32}}},
      {"4:4:4 field DCT",
       CHROMA444,
       FRAME_PICTURE,
       1,
       2,
       {{4, 1, 528, 64}, {6, 1, 560, 64}, {8, 1, 536, 64}, {10, 1, 568, 64}, {11, 2, 568, 64}}},
      // Field pictures: the macroblock at field line 16 starts on frame line
      // 32 (top) or 33 (bottom); dct_type is ignored.
      {"4:2:0 top field",
       CHROMA420,
       TOP_FIELD,
       1,
       4,
       {{0, 0, 1040, 64},
        {1, 0, 1048, 64},
        {2, 0, 1552, 64},
        {3, 0, 1560, 64},
        {4, 1, 264, 32},
        {5, 2, 264, 32}}},
      {"4:2:0 bottom field",
       CHROMA420,
       BOTTOM_FIELD,
       0,
       4,
       {{0, 0, 1072, 64},
        {1, 0, 1080, 64},
        {2, 0, 1584, 64},
        {3, 0, 1592, 64},
        {4, 1, 280, 32},
        {5, 2, 280, 32}}},
      {"4:2:2 bottom field",
       CHROMA422,
       BOTTOM_FIELD,
       0,
       4,
       {{4, 1, 536, 32}, {6, 1, 792, 32}, {7, 2, 792, 32}}},
      {"4:4:4 top field", CHROMA444, TOP_FIELD, 0, 4, {{8, 1, 1048, 64}, {10, 1, 1560, 64}}},
  };
  for (const auto &c : cases) {
    Picture p(2, c.mb_h, c.chroma_format, c.pict_struct);
    for (const auto &want : c.places) {
      BlockPlace got = block_place(p.e, 16, 16, want.n, c.dct_type);
      EXPECT_EQ(got.cc, want.cc) << c.what << " block " << want.n;
      EXPECT_EQ(got.offset, want.offset) << c.what << " block " << want.n;
      EXPECT_EQ(got.stride, want.stride) << c.what << " block " << want.n;
    }
  }
  // Bottom field, macroblock row 0: block 0 starts on frame line 1.
  Picture p(2, 4, CHROMA420, BOTTOM_FIELD);
  BlockPlace b0 = block_place(p.e, 0, 0, 0, 0);
  EXPECT_EQ(b0.offset, p.e.geom.width);
  EXPECT_EQ(b0.stride, 2 * p.e.geom.width);
}

// Constant rows: 50 on top-field lines, 150 on bottom-field lines in every
// plane (60 / 160 in chrominance). A block's DC is 8 x its mean, so it shows
// which lines the block was built from.
TEST(Transform, FieldDctSplitsTheFields) {
  const struct {
    int chroma_format;
    int dct_type;
    std::vector<int> dc;  // per block
  } cases[] = {
      {CHROMA420, 1, {400, 400, 1200, 1200, 880, 880}},
      {CHROMA420, 0, {800, 800, 800, 800, 880, 880}},
      {CHROMA422, 1, {400, 400, 1200, 1200, 480, 480, 1280, 1280}},
      {CHROMA422, 0, {800, 800, 800, 800, 880, 880, 880, 880}},
      {CHROMA444, 1, {400, 400, 1200, 1200, 480, 480, 1280, 1280, 480, 480, 1280, 1280}},
  };
  for (const auto &c : cases) {
    Picture p(1, 2, c.chroma_format, FRAME_PICTURE);
    for (int cc = 0; cc < 3; cc++) {
      int w = p.plane_width(cc);
      for (size_t s = 0; s < p.plane_size(cc); s++) {
        bool bottom = (s / w) % 2;
        p.cur[cc][s] = static_cast<uint8_t>((cc ? 60 : 50) + (bottom ? 100 : 0));
      }
    }
    for (auto &m : p.mbi) m.dct_type = c.dct_type;
    transform(p.e, p.pred, p.cur, p.mbi.data(), p.blocks.data());
    for (int n = 0; n < p.e.geom.block_count; n++)
      EXPECT_EQ(p.blocks[n][0], c.dc[n])
          << "chroma_format " << c.chroma_format << " dct_type " << c.dct_type << " block " << n;
    // Separated fields are flat: no AC at all.
    if (c.dct_type == 1) {
      for (int k = 1; k < 64; k++) EXPECT_EQ(p.blocks[0][k], 0) << k;
    }
  }
}

// transform then itransform with the same prediction rebuilds the source to
// within one, writes every sample of the coded picture exactly where it
// belongs and leaves the other field of a field picture untouched.
TEST(Transform, RoundTripCoversThePicture) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> val(20, 235), coin(0, 1);
  for (int cf : {CHROMA420, CHROMA422, CHROMA444}) {
    for (int ps : {FRAME_PICTURE, TOP_FIELD, BOTTOM_FIELD}) {
      Picture p(3, 4, cf, ps);
      for (int cc = 0; cc < 3; cc++)
        for (size_t s = 0; s < p.plane_size(cc); s++) {
          p.cur[cc][s] = static_cast<uint8_t>(val(rng));
          p.pred[cc][s] = static_cast<uint8_t>(val(rng));
          p.recon[cc][s] = 0;  // never within one of a source sample
        }
      for (auto &m : p.mbi) {
        m.dct_type = ps == FRAME_PICTURE ? coin(rng) : 0;
        m.macroblock_type = MB_INTRA;  // every block coded
      }
      transform(p.e, p.pred, p.cur, p.mbi.data(), p.blocks.data());
      itransform(p.e, p.pred, p.recon, p.mbi.data(), p.blocks.data());
      for (int cc = 0; cc < 3; cc++) {
        int w = p.plane_width(cc);
        for (size_t s = 0; s < p.plane_size(cc); s++) {
          int line = static_cast<int>(s / w);
          bool coded = ps == FRAME_PICTURE || (line % 2) == (ps == BOTTOM_FIELD ? 1 : 0);
          if (coded)
            ASSERT_LE(std::abs(p.recon[cc][s] - p.cur[cc][s]), 1)
                << "cf " << cf << " ps " << ps << " cc " << cc << " sample " << s;
          else
            ASSERT_EQ(p.recon[cc][s], 0) << "cf " << cf << " ps " << ps << " cc " << cc << " " << s;
        }
      }
    }
  }
}

TEST(Transform, ExtremeDifferences) {
  Picture p(1, 1, CHROMA420, FRAME_PICTURE);
  for (int cc = 0; cc < 3; cc++)
    for (size_t s = 0; s < p.plane_size(cc); s++) {
      p.cur[cc][s] = cc == 1 ? 0 : 255;
      p.pred[cc][s] = cc == 1 ? 255 : 0;
    }
  transform(p.e, p.pred, p.cur, p.mbi.data(), p.blocks.data());
  for (int n = 0; n < 6; n++) {
    EXPECT_EQ(p.blocks[n][0], n == 4 ? -2040 : 2040) << n;
    for (int k = 1; k < 64; k++) ASSERT_EQ(p.blocks[n][k], 0) << n << " " << k;
  }
}

TEST(Transform, ReconstructionClips) {
  // A DC of 156 gives a residual of 20 everywhere ((8 * 156 + 32) >> 6),
  // a DC of -164 gives -20; zero coefficients copy the prediction. Blocks
  // the coded block pattern leaves out copy it whatever they hold.
  const struct {
    int pred, dc, out;
  } cases[] = {{250, 156, 255}, {5, -164, 0}, {100, 156, 120}, {100, -164, 80},
               {77, 0, 77},     {0, 0, 0},    {255, 0, 255},   {255, -2048, 0}};
  for (auto c : cases) {
    Picture p(1, 1, CHROMA422, FRAME_PICTURE);
    for (int cc = 0; cc < 3; cc++)
      for (size_t s = 0; s < p.plane_size(cc); s++) p.pred[cc][s] = static_cast<uint8_t>(c.pred);
    for (auto &b : p.blocks) {
      for (auto &v : b) v = 0;
      b[0] = static_cast<int16_t>(c.dc);
    }
    p.mbi[0].macroblock_type = MB_FORWARD | MB_PATTERN;
    p.mbi[0].cbp = 0xff;  // all eight 4:2:2 blocks
    itransform(p.e, p.pred, p.recon, p.mbi.data(), p.blocks.data());
    for (int cc = 0; cc < 3; cc++)
      for (size_t s = 0; s < p.plane_size(cc); s++)
        ASSERT_EQ(p.recon[cc][s], c.out) << "pred " << c.pred << " dc " << c.dc;
    p.mbi[0].cbp = 0;
    itransform(p.e, p.pred, p.recon, p.mbi.data(), p.blocks.data());
    for (int cc = 0; cc < 3; cc++)
      for (size_t s = 0; s < p.plane_size(cc); s++)
        ASSERT_EQ(p.recon[cc][s], c.pred) << "uncoded, dc " << c.dc;
  }
}

// Fills one 16 x 16 macroblock (single-macroblock frame) with prediction
// error t on top-field lines and b on bottom-field lines (prediction 128).
int decide(const std::vector<int> &t, const std::vector<int> &b, int frame_pred_dct = 0,
           int pict_struct = FRAME_PICTURE) {
  Picture p(1, pict_struct == FRAME_PICTURE ? 1 : 2, CHROMA420, pict_struct);
  p.e.pic.frame_pred_dct = frame_pred_dct;
  for (int l = 0; l < 16; l++)
    for (int m = 0; m < 16; m++) {
      int v = (l % 2 ? b : t)[(l / 2) * 16 + m];
      p.cur[0][l * 16 + m] = static_cast<uint8_t>(128 + v);
      p.pred[0][l * 16 + m] = 128;
    }
  for (auto &m : p.mbi) m.dct_type = -1;
  dct_type_estimation(p.e, p.pred[0], p.cur[0], p.mbi.data());
  for (auto &m : p.mbi) EXPECT_EQ(m.dct_type, p.mbi[0].dct_type);
  return p.mbi[0].dct_type;
}

TEST(Transform, DctTypeDecision) {
  // Zero-mean +-1 patterns over the 128 positions of a field (16 columns x
  // 8 lines), mutually orthogonal: column bit 0, bit 1, bit 2.
  std::vector<int> u(128), v(128), w(128), texture(128);
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> noise(-40, 40);
  for (int k = 0; k < 128; k++) {
    int col = k % 16;
    u[k] = (col & 1) ? 1 : -1;
    v[k] = (col & 2) ? 1 : -1;
    w[k] = (col & 4) ? 1 : -1;
    texture[k] = noise(rng);
  }
  auto comb = [](int a, const std::vector<int> &x, int b, const std::vector<int> &y, int c) {
    std::vector<int> r(128);
    for (int k = 0; k < 128; k++) r[k] = a * x[k] + b * y[k] + c;
    return r;
  };
  std::vector<int> zero(128, 0), flat(128, 9);

  // One field without variance: field DCT.
  EXPECT_EQ(decide(zero, zero), 1);
  EXPECT_EQ(decide(flat, comb(-1, flat, 0, flat, 0)), 1);
  EXPECT_EQ(decide(texture, flat), 1);
  // Same texture, offset +10 / -10: correlation 1, frame DCT.
  EXPECT_EQ(decide(comb(1, texture, 0, zero, 10), comb(1, texture, 0, zero, -10)), 0);
  // Opposite textures: correlation -1, field DCT.
  EXPECT_EQ(decide(texture, comb(-1, texture, 0, zero, 0)), 1);
  // Orthogonal fields: correlation 0.
  EXPECT_EQ(decide(u, v), 1);
  // t = a u + b v, b = a u + b w: correlation a^2 / (a^2 + b^2).
  EXPECT_EQ(decide(comb(1, u, 1, v, 0), comb(1, u, 1, w, 0)), 1);     // exactly 0.5
  EXPECT_EQ(decide(comb(10, u, 9, v, 3), comb(10, u, 9, w, -2)), 0);  // 0.552
  EXPECT_EQ(decide(comb(9, u, 10, v, 0), comb(9, u, 10, w, 5)), 1);   // 0.448
  // Independent noise in the two fields.
  std::vector<int> noise2(128);
  for (auto &x : noise2) x = noise(rng);
  EXPECT_EQ(decide(texture, noise2), 1);

  // Progressive frame prediction or field pictures: always frame DCT.
  EXPECT_EQ(decide(u, v, 1), 0);
  EXPECT_EQ(decide(zero, zero, 1), 0);
  EXPECT_EQ(decide(u, v, 0, TOP_FIELD), 0);
  EXPECT_EQ(decide(u, v, 0, BOTTOM_FIELD), 0);
}

// Each macroblock is judged on its own samples.
TEST(Transform, DctTypePerMacroblock) {
  Picture p(3, 2, CHROMA420, FRAME_PICTURE);
  std::mt19937 rng(29);
  std::uniform_int_distribution<int> noise(-30, 30);
  const int want[6] = {0, 1, 1, 0, 0, 1};
  for (int k = 0; k < 6; k++) {
    int i = 16 * (k % 3), j = 16 * (k / 3);
    for (int l = 0; l < 16; l += 2)
      for (int m = 0; m < 16; m++) {
        int t = noise(rng);
        int b = want[k] ? noise(rng) : t + 4;
        p.cur[0][(j + l) * 48 + i + m] = static_cast<uint8_t>(100 + t);
        p.cur[0][(j + l + 1) * 48 + i + m] = static_cast<uint8_t>(100 + b);
        p.pred[0][(j + l) * 48 + i + m] = p.pred[0][(j + l + 1) * 48 + i + m] = 100;
      }
  }
  dct_type_estimation(p.e, p.pred[0], p.cur[0], p.mbi.data());
  for (int k = 0; k < 6; k++) EXPECT_EQ(p.mbi[k].dct_type, want[k]) << k;
}

}  // namespace

namespace {

// Random pictures in which half of the macroblocks have fields that move
// together (frame DCT) and half independent ones (field DCT).
void fill_fields(Picture &p, std::mt19937 &rng) {
  std::uniform_int_distribution<int> noise(-20, 20);
  for (int cc = 0; cc < 3; cc++) {
    const int w = p.plane_width(cc);
    for (size_t s = 0; s < p.plane_size(cc); s++) {
      const size_t line = s / w;
      const bool together = (s % w / 16 + line / 32) % 2;
      const int v = line % 2 && together ? p.cur[cc][s - w] + 3 : 128 + 4 * noise(rng);
      p.cur[cc][s] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      p.pred[cc][s] = static_cast<uint8_t>(
          line % 2 && together ? p.pred[cc][s - w] : std::clamp(128 + noise(rng), 0, 255));
    }
  }
}

}  // namespace

// Deciding and transforming macroblock by macroblock gives the decisions
// and the blocks of the two passes over the picture.
TEST(Transform, DecisionAndTransformTogetherEqualTheTwoPasses) {
  const struct {
    int chroma_format, pict_struct, frame_pred_dct;
  } cases[] = {{CHROMA420, FRAME_PICTURE, 0}, {CHROMA420, FRAME_PICTURE, 1},
               {CHROMA422, FRAME_PICTURE, 0}, {CHROMA444, FRAME_PICTURE, 0},
               {CHROMA420, TOP_FIELD, 0},     {CHROMA420, BOTTOM_FIELD, 0}};
  std::mt19937 rng(31);
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "chroma " << c.chroma_format << " structure "
                                      << c.pict_struct << " frame_pred_dct " << c.frame_pred_dct);
    Picture two(4, 4, c.chroma_format, c.pict_struct), one(4, 4, c.chroma_format, c.pict_struct);
    two.e.pic.frame_pred_dct = one.e.pic.frame_pred_dct = c.frame_pred_dct;
    fill_fields(two, rng);
    for (int cc = 0; cc < 3; cc++) {
      one.mem[0][cc] = two.mem[0][cc];
      one.mem[1][cc] = two.mem[1][cc];
    }
    for (auto &m : one.mbi) m.dct_type = -1;
    dct_type_estimation(two.e, two.pred[0], two.cur[0], two.mbi.data());
    transform(two.e, two.pred, two.cur, two.mbi.data(), two.blocks.data());
    dct_type_and_transform(one.e, one.pred, one.cur, one.mbi.data(), one.blocks.data());
    int field = 0;
    for (size_t k = 0; k < two.mbi.size(); k++) {
      EXPECT_EQ(one.mbi[k].dct_type, two.mbi[k].dct_type) << k;
      field += two.mbi[k].dct_type;
    }
    // Both decisions are taken where a frame picture allows them.
    const bool choice = c.pict_struct == FRAME_PICTURE && !c.frame_pred_dct;
    EXPECT_EQ(field > 0 && field < int(two.mbi.size()), choice) << field;
    for (size_t b = 0; b < two.blocks.size(); b++)
      for (int s = 0; s < 64; s++) ASSERT_EQ(one.blocks[b][s], two.blocks[b][s]) << b << " " << s;
  }
}
