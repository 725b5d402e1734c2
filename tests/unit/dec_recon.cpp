// Reconstruction: each prediction case against a reference built sample by
// sample from explicit frame or field planes, and where transformed blocks
// land in the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/cpu.h"
#include "common/mc.h"
#include "decoder/dsp.h"
#include "decoder/recon.h"

namespace quell::dec {
namespace {

using Plane = std::vector<uint8_t>;

// Half-sample prediction of one sample of a plane pw wide (rows of the
// plane, whatever they are), by the definition.
int ref_sample(const Plane &p, int pw, int x, int y, int dx, int dy) {
  int ix = x + (dx >> 1), iy = y + (dy >> 1), xh = dx & 1, yh = dy & 1;
  auto at = [&](int c, int r) { return int(p.at(size_t(r * pw + c))); };
  if (xh && yh) return (at(ix, iy) + at(ix + 1, iy) + at(ix, iy + 1) + at(ix + 1, iy + 1) + 2) >> 2;
  if (xh) return (at(ix, iy) + at(ix + 1, iy) + 1) >> 1;
  if (yh) return (at(ix, iy) + at(ix, iy + 1) + 1) >> 1;
  return at(ix, iy);
}

// Every other row of a frame plane, starting at `parity`.
Plane field_of(const Plane &frame, int pw, int ph, int parity) {
  Plane f;
  for (int y = parity; y < ph; y += 2)
    f.insert(f.end(), &frame[size_t(y * pw)], &frame[size_t(y * pw + pw)]);
  return f;
}

// A 4:2:0 sequence of 48 x 48 samples (3 x 3 macroblocks) with exactly
// sized heap planes, so that any read outside them is caught by the
// address sanitizer.
struct Pictures {
  static constexpr int W = 48, H = 48, CW = 24, CH = 24;
  Decoder d;
  Plane store[3][3];  // forward, backward, aux x Y, Cb, Cr

  Pictures() {
    d.geom.Coded_Picture_Width = W, d.geom.Coded_Picture_Height = H;
    d.geom.Chroma_Width = CW, d.geom.Chroma_Height = CH;
    d.seq.chroma_format = CHROMA420;
    d.pic.picture_structure = FRAME_PICTURE;
    d.pic.picture_coding_type = P_TYPE;
    for (int s = 0; s < 3; ++s)
      for (int cc = 0; cc < 3; ++cc) {
        int pw = cc ? CW : W, ph = cc ? CH : H;
        store[s][cc].resize(size_t(pw * ph));
        for (int y = 0; y < ph; ++y)
          for (int x = 0; x < pw; ++x)
            store[s][cc][size_t(y * pw + x)] =
                uint8_t((x * 7 + y * 13 + s * 50 + cc * 30 + x * y) & 255);
      }
    for (int cc = 0; cc < 3; ++cc) {
      d.frames.forward_reference_frame[cc] = store[0][cc].data();
      d.frames.backward_reference_frame[cc] = store[1][cc].data();
      d.frames.auxframe[cc] = store[2][cc].data();
      d.frames.current_frame[cc] = store[2][cc].data();
    }
  }
  uint8_t cur(int cc, int x, int y) const { return store[2][cc][size_t(y * (cc ? CW : W) + x)]; }
};

TEST(Recon, ComponentPredictionFourCasesAndAverage) {
  quell::McDsp mc;
  quell::mc_dsp_init(mc, quell::cpu_flags());
  const Plane src = {10, 20, 30, 40, 50, 61, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160};
  const struct {
    int dx, dy, average;
    int expect[4];  // (1,1) (2,1) (1,2) (2,2)
  } cases[] = {
      {0, 0, 0, {61, 70, 100, 110}},   {1, 0, 0, {66, 75, 105, 115}},  // (61 + 70 + 1) >> 1 = 66
      {0, 1, 0, {81, 90, 120, 130}},                                   // (61 + 100 + 1) >> 1 = 81
      {1, 1, 0, {85, 95, 125, 135}},    // (61 + 70 + 100 + 110 + 2) >> 2 = 343 >> 2
      {-3, 0, 0, {56, 66, 95, 105}},    // at x 2: columns 0 and 1, halfway
      {-2, -2, 0, {61, 70, 100, 110}},  // at 2,2: one sample up and left
      {0, 0, 1, {81, 85, 100, 105}},    // (100 + 61 + 1) >> 1 with 100 already there
  };
  for (const auto &c : cases) {
    Plane dst(16, 100);
    int x = c.dx < 0 ? 2 : 1, y = c.dy < 0 ? 2 : 1;
    quell::mc_predict(mc, src.data(), dst.data(), 4, 4, 2, 2, x, y, c.dx, c.dy, c.average);
    EXPECT_EQ(dst[size_t(y * 4 + x)], c.expect[0]) << c.dx << "," << c.dy;
    EXPECT_EQ(dst[size_t(y * 4 + x + 1)], c.expect[1]) << c.dx << "," << c.dy;
    EXPECT_EQ(dst[size_t(y * 4 + x + 4)], c.expect[2]) << c.dx << "," << c.dy;
    EXPECT_EQ(dst[size_t(y * 4 + x + 5)], c.expect[3]) << c.dx << "," << c.dy;
    EXPECT_EQ(dst[0], 100) << "outside the area";
  }
}

// Frame prediction of a frame picture, with the 4:2:0 chrominance vector
// divided by two towards zero: -3 gives -1, a half-sample position.
TEST(Recon, FramePredictionWithChroma) {
  for (auto [dx, dy] : {std::pair{3, 1}, {-3, 1}, {-3, -3}, {0, 2}, {1, -1}}) {
    Pictures p;
    int PMV[2][2][2] = {{{dx, dy}, {0, 0}}, {{0, 0}, {0, 0}}}, sel[2][2] = {}, dmv[2] = {};
    form_predictions(p.d, 16, 16, MACROBLOCK_MOTION_FORWARD, MC_FRAME, PMV, sel, dmv, 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(p.cur(0, 16 + x, 16 + y), ref_sample(p.store[0][0], 48, 16 + x, 16 + y, dx, dy))
            << dx << "," << dy << " at " << x << "," << y;
    for (int cc = 1; cc < 3; ++cc)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          ASSERT_EQ(p.cur(cc, 8 + x, 8 + y),
                    ref_sample(p.store[0][cc], 24, 8 + x, 8 + y, dx / 2, dy / 2))
              << "chroma " << cc << " vector " << dx << "," << dy;
    EXPECT_EQ(p.cur(0, 0, 0), p.store[2][0][0]) << "other macroblocks untouched";
  }
}

// Field prediction in a frame picture: each field of the macroblock comes
// from the selected reference field; vertical vectors are in frame units.
TEST(Recon, FieldPredictionInFramePicture) {
  Pictures p;
  int PMV[2][2][2] = {{{3, 6}, {0, 0}}, {{-2, -2}, {0, 0}}};  // field vectors (3,3) and (-2,-1)
  int sel[2][2] = {{1, 0}, {0, 0}}, dmv[2] = {};
  form_predictions(p.d, 16, 16, MACROBLOCK_MOTION_FORWARD, MC_FIELD, PMV, sel, dmv, 0);
  Plane bottom = field_of(p.store[0][0], 48, 48, 1), top = field_of(p.store[0][0], 48, 48, 0);
  for (int k = 0; k < 8; ++k)
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(p.cur(0, 16 + x, 16 + 2 * k), ref_sample(bottom, 48, 16 + x, 8 + k, 3, 3)) << k;
      ASSERT_EQ(p.cur(0, 16 + x, 17 + 2 * k), ref_sample(top, 48, 16 + x, 8 + k, -2, -1)) << k;
    }
  Plane cbot = field_of(p.store[0][1], 24, 24, 1);
  for (int k = 0; k < 4; ++k)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(p.cur(1, 8 + x, 8 + 2 * k), ref_sample(cbot, 24, 8 + x, 4 + k, 1, 1)) << k;
}

// Bidirectional: (forward + backward + 1) >> 1 per sample.
TEST(Recon, BidirectionalAverage) {
  Pictures p;
  p.d.pic.picture_coding_type = B_TYPE;
  int PMV[2][2][2] = {{{2, 0}, {-1, 3}}, {{0, 0}, {0, 0}}}, sel[2][2] = {}, dmv[2] = {};
  form_predictions(p.d, 16, 0, MACROBLOCK_MOTION_FORWARD | MACROBLOCK_MOTION_BACKWARD, MC_FRAME,
                   PMV, sel, dmv, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      int f = ref_sample(p.store[0][0], 48, 16 + x, y, 2, 0);
      int b = ref_sample(p.store[1][0], 48, 16 + x, y, -1, 3);
      ASSERT_EQ(p.cur(0, 16 + x, y), (f + b + 1) >> 1) << x << "," << y;
    }
}

// A P picture macroblock without forward vector is predicted with the zero
// vector; a B macroblock with only the backward flag uses backward only.
TEST(Recon, ZeroVectorAndBackwardOnly) {
  Pictures p;
  int PMV[2][2][2] = {}, sel[2][2] = {}, dmv[2] = {};
  form_predictions(p.d, 0, 0, MACROBLOCK_PATTERN, MC_FRAME, PMV, sel, dmv, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(p.cur(0, x, y), p.store[0][0][size_t(y * 48 + x)]);

  Pictures b;
  b.d.pic.picture_coding_type = B_TYPE;
  int PMV2[2][2][2] = {{{8, 8}, {2, 4}}, {{0, 0}, {0, 0}}};
  form_predictions(b.d, 0, 0, MACROBLOCK_MOTION_BACKWARD, MC_FRAME, PMV2, sel, dmv, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(b.cur(0, x, y), ref_sample(b.store[1][0], 48, x, y, 2, 4));
}

// The second field of a P frame predicts from the first field of the same
// frame, which sits in the store being decoded (backward_reference_frame).
TEST(Recon, SecondFieldReadsTheFirstField) {
  for (int select : {0, 1}) {
    Pictures p;
    p.d.pic.picture_structure = BOTTOM_FIELD;
    p.d.output.Second_Field = 1;
    for (int cc = 0; cc < 3; ++cc)
      p.d.frames.current_frame[cc] = p.d.frames.backward_reference_frame[cc] + (cc ? 24 : 48);
    Plane before = p.store[1][0];
    int PMV[2][2][2] = {{{1, 2}, {0, 0}}, {{0, 0}, {0, 0}}}, sel[2][2] = {{select, 0}, {0, 0}};
    int dmv[2] = {};
    form_predictions(p.d, 16, 0, MACROBLOCK_MOTION_FORWARD, MC_FIELD, PMV, sel, dmv, 0);
    // select 0 (top field, opposite parity): the first field of this frame;
    // select 1 (bottom, same parity): the older reference.
    Plane src = field_of(select == 0 ? before : p.store[0][0], 48, 48, select);
    for (int k = 0; k < 16; ++k)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(p.store[1][0][size_t((2 * k + 1) * 48 + 16 + x)],
                  ref_sample(src, 48, 16 + x, k, 1, 2))
            << "select " << select << " line " << k;
  }
}

// 16x8 prediction in a field picture: two vectors for the two halves.
TEST(Recon, Field16x8) {
  Pictures p;
  p.d.pic.picture_structure = TOP_FIELD;
  p.d.pic.picture_coding_type = B_TYPE;
  int PMV[2][2][2] = {{{2, 1}, {0, 0}}, {{-1, 0}, {0, 0}}}, sel[2][2] = {{1, 0}, {0, 0}};
  int dmv[2] = {};
  form_predictions(p.d, 16, 0, MACROBLOCK_MOTION_FORWARD, MC_16X8, PMV, sel, dmv, 0);
  Plane bot = field_of(p.store[0][0], 48, 48, 1), top = field_of(p.store[0][0], 48, 48, 0);
  for (int k = 0; k < 16; ++k)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(p.cur(0, 16 + x, 2 * k), k < 8 ? ref_sample(bot, 48, 16 + x, k, 2, 1)
                                               : ref_sample(top, 48, 16 + x, k, -1, 0))
          << k;
}

// Dual prime in a frame picture, top field first, zero vector and
// differential: each field averages its own parity (vector 0) with the
// other parity shifted by -1 (top lines) or +1 (bottom lines) half line.
TEST(Recon, DualPrimeFramePicture) {
  Pictures p;
  p.d.pic.top_field_first = 1;
  int PMV[2][2][2] = {}, sel[2][2] = {}, dmv[2] = {};
  form_predictions(p.d, 0, 16, MACROBLOCK_MOTION_FORWARD, MC_DMV, PMV, sel, dmv, 0);
  Plane top = field_of(p.store[0][0], 48, 48, 0), bot = field_of(p.store[0][0], 48, 48, 1);
  for (int k = 0; k < 8; ++k)
    for (int x = 0; x < 16; ++x) {
      int same = ref_sample(top, 48, x, 8 + k, 0, 0), other = ref_sample(bot, 48, x, 8 + k, 0, -1);
      ASSERT_EQ(p.cur(0, x, 16 + 2 * k), (same + other + 1) >> 1) << k;
      same = ref_sample(bot, 48, x, 8 + k, 0, 0), other = ref_sample(top, 48, x, 8 + k, 0, 1);
      ASSERT_EQ(p.cur(0, x, 17 + 2 * k), (same + other + 1) >> 1) << k;
    }
}

// Spatial weights: 8 keeps what the store holds, 4 averages with it, and a
// split index treats the two fields of the macroblock separately.
TEST(Recon, SpatialTemporalWeights) {
  for (int stw : {8, 4, 2, 6}) {
    Pictures p;
    Plane spatial = p.store[2][0];
    int PMV[2][2][2] = {}, sel[2][2] = {}, dmv[2] = {};
    form_predictions(p.d, 0, 0, MACROBLOCK_MOTION_FORWARD, MC_FRAME, PMV, sel, dmv, stw);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        int w = (y & 1) ? stw / 3 : stw % 3;
        int s = spatial[size_t(y * 48 + x)], t = p.store[0][0][size_t(y * 48 + x)];
        int expect = w == 2 ? s : w == 1 ? (s + t + 1) >> 1 : t;
        ASSERT_EQ(p.cur(0, x, y), expect) << "weight index " << stw << " at " << x << "," << y;
      }
  }
}

// Vectors that leave the reference picture are clamped to its edge: the
// area read lies in the store (the sanitizer build checks the reads).
TEST(Recon, OutOfPictureVectorsAreClampedToTheEdge) {
  const struct {
    int bx, by, dx, dy, ex, ey;  // the vector after clamping
  } cases[] = {
      {0, 0, 1000, -1000, 64, 0},    // to the top right corner
      {16, 16, -999, 999, -32, 32},  // to the bottom left corner
      {32, 0, 1, 0, 0, 0},           // half a sample beyond the right edge
      {0, 32, 0, 1, 0, 0},           // half a line below the bottom
      {16, 32, -3, 3, -3, 0},        // below only: the horizontal part stays
      {0, 0, -1, -1, 0, 0},
  };
  for (const auto &c : cases) {
    Pictures p;
    int PMV[2][2][2] = {{{c.dx, c.dy}, {0, 0}}, {{0, 0}, {0, 0}}}, sel[2][2] = {}, dmv[2] = {};
    form_predictions(p.d, c.bx, c.by, MACROBLOCK_MOTION_FORWARD, MC_FRAME, PMV, sel, dmv, 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(p.cur(0, c.bx + x, c.by + y),
                  ref_sample(p.store[0][0], 48, c.bx + x, c.by + y, c.ex, c.ey))
            << c.dx << "," << c.dy << " at " << x << "," << y;
  }
  // Field pictures and field vectors, every direction: only in-bounds reads.
  testing::internal::CaptureStderr();  // 16x8 / dual prime mismatches are reported
  for (int structure : {TOP_FIELD, BOTTOM_FIELD, FRAME_PICTURE})
    for (int mt : {MC_FIELD, MC_FRAME, MC_DMV})
      for (int v : {-5000, -17, 17, 5000}) {
        Pictures p;
        p.d.pic.picture_structure = structure;
        if (structure == BOTTOM_FIELD)
          for (int cc = 0; cc < 3; ++cc) p.d.frames.current_frame[cc] += cc ? 24 : 48;
        int PMV[2][2][2] = {{{v, v}, {v, -v}}, {{-v, v}, {v, v}}}, sel[2][2] = {{1, 0}, {1, 1}};
        int dmv[2] = {1, 1};
        int last = structure == FRAME_PICTURE ? 16 : 0;
        form_predictions(p.d, 16, last, MACROBLOCK_MOTION_FORWARD, mt, PMV, sel, dmv, 0);
        p.d.pic.picture_coding_type = B_TYPE;
        form_predictions(p.d, 16, last, MACROBLOCK_MOTION_FORWARD | MACROBLOCK_MOTION_BACKWARD, mt,
                         PMV, sel, dmv, 0);
      }
  testing::internal::GetCapturedStderr();
}

TEST(Recon, InvalidMotionTypeIsReported) {
  Pictures p;
  int PMV[2][2][2] = {}, sel[2][2] = {}, dmv[2] = {};
  Plane before = p.store[2][0];
  p.d.opt.Quiet_Flag = 0;
  testing::internal::CaptureStderr();
  form_predictions(p.d, 0, 0, MACROBLOCK_MOTION_FORWARD, 0, PMV, sel, dmv, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "invalid motion_type\n");
  EXPECT_EQ(p.store[2][0], before);
}

// A block whose only coefficient is DC 8k transforms to k everywhere.
void dc_block(int16_t *b, int k) {
  for (int i = 0; i < 64; ++i) b[i] = 0;
  b[0] = int16_t(8 * k);
}

TEST(Recon, IntraBlocksLandInFrameOrFieldLines) {
  for (int dct_type : {0, 1}) {
    SCOPED_TRACE(dct_type ? "field DCT" : "frame DCT");
    Pictures p;
    p.d.geom.mb_width = 3, p.d.geom.block_count = 6;
    Plane before = p.store[2][0];
    Macroblock m;
    m.macroblock_type = MACROBLOCK_INTRA;
    m.dct_type = dct_type;
    for (int comp = 0; comp < 6; ++comp) dc_block(p.d.base.block[comp], comp + 1);
    motion_compensation(p.d, m, 4, false, false, 0);  // the middle macroblock at (16, 16)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Frame DCT: blocks 0 1 over 2 3. Field DCT: 0 1 the top field's
        // lines, 2 3 the bottom field's.
        int comp = (dct_type ? (y & 1) : y / 8) * 2 + x / 8;
        ASSERT_EQ(p.cur(0, 16 + x, 16 + y), 128 + comp + 1) << x << "," << y;
      }
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        ASSERT_EQ(p.cur(1, 8 + x, 8 + y), 128 + 5);
        ASSERT_EQ(p.cur(2, 8 + x, 8 + y), 128 + 6);
      }
    EXPECT_EQ(p.cur(0, 15, 15), before[15 * 48 + 15]) << "other macroblocks untouched";
    EXPECT_EQ(p.cur(0, 32, 32), before[32 * 48 + 32]);
  }
}

TEST(Recon, BlocksOutsideThePatternAddNothingOnlyWhenSkipped) {
  for (bool skip_empty : {false, true}) {
    SCOPED_TRACE(skip_empty ? "skip empty" : "transform all");
    Pictures p;
    p.d.geom.mb_width = 3, p.d.geom.block_count = 6;
    Macroblock m;
    m.macroblock_type = MACROBLOCK_MOTION_FORWARD;
    m.motion_type = MC_FRAME;
    m.coded_block_pattern = 0x20;  // block 0 only
    // Stale coefficients in block 1: a skipped block must not add them.
    for (int comp = 0; comp < 6; ++comp) dc_block(p.d.base.block[comp], comp < 2 ? 3 : 0);
    motion_compensation(p.d, m, 0, skip_empty, false, 0);
    for (int x = 0; x < 16; ++x) {
      const int pred = p.store[0][0][size_t(x)];  // zero vector: the forward reference
      const int added = x < 8 ? 3 : skip_empty ? 0 : 3;
      ASSERT_EQ(p.cur(0, x, 0), std::min(255, pred + added)) << x;
    }
  }
}

// A block holding only its DC term is filled with the level its transform
// gives instead of being transformed: the samples must be those of the full
// path (saturation, mismatch control, transform) for every DC value and
// beyond, intra and predicted, with the C and the fastest kernels.
TEST(Recon, DcOnlyBlocksReconstructAsTransformed) {
  std::vector<int> values;
  for (int dc = -2048; dc <= 2047; ++dc) values.push_back(dc);
  for (int dc : {-32768, -2049, 2048, 3001, 32767}) values.push_back(dc);
  for (unsigned flags : {0u, cpu_flags()})
    for (bool saturate : {false, true})
      for (int type : {MACROBLOCK_INTRA, MACROBLOCK_MOTION_FORWARD}) {
        SCOPED_TRACE(testing::Message() << "flags " << flags << " saturate " << saturate
                                        << " intra " << (type == MACROBLOCK_INTRA));
        Pictures p;
        decoder_dsp_init(p.d.dsp, flags, false);
        p.d.geom.mb_width = 3, p.d.geom.block_count = 6;
        Macroblock m;
        m.macroblock_type = type;
        m.motion_type = MC_FRAME;
        m.coded_block_pattern = 0x3F;
        const Plane start = p.store[2][0];
        for (int dc : values) {
          Plane out[2];
          for (int shortcut : {0, 1}) {
            p.store[2][0] = start;
            p.d.base.block[0][0] = int16_t(dc);
            p.d.base.dc_only_blocks = shortcut;
            motion_compensation(p.d, m, 0, true, saturate, 0);
            for (int k = 0; k < 64; ++k) ASSERT_EQ(p.d.base.block[0][k], 0) << "cleared";
            out[shortcut] = p.store[2][0];
          }
          ASSERT_EQ(out[1], out[0]) << "dc " << dc;
        }
      }
}

}  // namespace
}  // namespace quell::dec
