// The slice and macroblock loop on small crafted MPEG-1 pictures: skipped
// macroblocks, predictor resets, slice recovery and the field-pair rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/idct.h"
#include "dec_testutil.h"
#include "decoder/getbits.h"
#include "decoder/getpic.h"

namespace quell::dec {
namespace {

using test::BitPacker;
using test::Stream;

// An MPEG-1 P picture of 4 x `rows` macroblocks (64 x 16 rows) over
// `slices`, with a patterned reference in backward_reference_frame (it
// becomes the forward reference when the picture starts) and the other
// stores cleared to 0.
struct Picture {
  static constexpr int W = 64;
  const int H;
  Stream s;
  std::vector<uint8_t> planes[3][3];
  explicit Picture(const test::Bytes &bits, int rows = 1) : H(16 * rows), s(bits) {
    Decoder &d = *s;
    d.seq.horizontal_size = W, d.seq.vertical_size = H;
    d.geom.mb_width = 4, d.geom.mb_height = rows;
    d.geom.Coded_Picture_Width = W, d.geom.Coded_Picture_Height = H;
    d.geom.Chroma_Width = W / 2, d.geom.Chroma_Height = H / 2;
    d.seq.chroma_format = CHROMA420, d.geom.block_count = 6;
    d.pic.picture_structure = FRAME_PICTURE, d.pic.frame_pred_frame_dct = 1;
    d.pic.progressive_frame = 1;
    d.pic.picture_coding_type = P_TYPE;
    d.pic.forward_f_code = 1;
    for (int k = 0; k < 64; ++k) {
      d.base.intra_quantizer_matrix[k] = 16;
      d.base.non_intra_quantizer_matrix[k] = 16;
    }
    for (int st = 0; st < 3; ++st)
      for (int cc = 0; cc < 3; ++cc) {
        int pw = cc ? W / 2 : W, ph = cc ? H / 2 : H;
        planes[st][cc].assign(size_t(pw * ph), 0);
        if (st == 1)
          for (int i = 0; i < pw * ph; ++i) planes[st][cc][size_t(i)] = uint8_t((i * 37) & 255);
      }
    for (int cc = 0; cc < 3; ++cc) {
      d.frames.forward_reference_frame[cc] = planes[0][cc].data();
      d.frames.backward_reference_frame[cc] = planes[1][cc].data();
      d.frames.auxframe[cc] = planes[2][cc].data();
    }
  }
  Decoder &d() { return *s; }
  int ref(int x, int y) const { return planes[1][0][size_t(y * W + x)]; }
  int out(int x, int y) const { return planes[0][0][size_t(y * W + x)]; }
};

test::Bytes slice_stream(const std::vector<std::pair<int, std::string>> &slices) {
  BitPacker bp;
  for (auto &[row, body] : slices) {
    bp.start_code(uint32_t(row));
    bp.put_bits(body);
  }
  bp.start_code(0xB7);
  return bp.out;
}

// slice header: quantiser_scale_code 8, no extra information.
const std::string kHeader = "01000 0";

TEST(GetPic, SkippedMacroblockResetsTheForwardVector) {
  // MB 0: forward-only "001", vector (+1, 0) half samples; MB 1 skipped
  // (increment 2 = "011"); MB 2: forward-only with both codes 0, so its
  // vector is the predictor, which the skipped macroblock reset to zero.
  Picture p(slice_stream({{1, kHeader + "1 001 010 1" + "011 001 1 1"}}));
  Decode_Picture(p.d(), 0, 0);
  EXPECT_EQ(p.d().frames.forward_reference_frame[0], p.planes[1][0].data()) << "stores rotated";
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(p.out(x, y), (p.ref(x, y) + p.ref(x + 1, y) + 1) >> 1) << x << "," << y;
      ASSERT_EQ(p.out(16 + x, y), p.ref(16 + x, y)) << "skipped: zero vector";
      ASSERT_EQ(p.out(32 + x, y), p.ref(32 + x, y)) << "predictor reset by the skip";
    }
}

TEST(GetPic, SkippedRunsAcrossRowsCopyTheReference) {
  // Two rows of four: MB 0 coded with vector (+1, 0); increment 6 ("0001 1")
  // skips MBs 1 .. 5 across the row end; MB 6 coded with vector (+1, 0)
  // again (the skips reset the predictor); MB 7 skipped to the picture end
  // by an increment past it ("011": 2).
  Picture p(slice_stream({{1, kHeader + "1 001 010 1" + "00011 001 010 1" + "011 001 1 1"}}), 2);
  Decode_Picture(p.d(), 0, 0);
  for (int mb = 0; mb < 8; ++mb) {
    const bool coded = mb == 0 || mb == 6;
    const int bx = 16 * (mb % 4), by = 16 * (mb / 4);
    for (int y = by; y < by + 16; ++y)
      for (int x = bx; x < bx + 16; ++x) {
        const int want = coded ? (p.ref(x, y) + p.ref(x + 1, y) + 1) >> 1 : p.ref(x, y);
        ASSERT_EQ(p.out(x, y), want) << "MB " << mb << " at " << x << "," << y;
      }
  }
  // The chrominance vector of (+1, 0) is zero: all of it is the reference.
  EXPECT_EQ(p.planes[0][1], p.planes[1][1]);
  EXPECT_EQ(p.planes[0][2], p.planes[1][2]);
}

TEST(GetPic, PredictorCarriesOverWithoutSkip) {
  // The same vector twice through the predictor: MB 0 (+1, 0), MB 1 codes 0
  // keep (+1, 0); MB 2 adds +1 again: (+2, 0) = one full sample.
  Picture p(slice_stream({{1, kHeader + "1 001 010 1" + "1 001 1 1" + "1 001 010 1"}}));
  Decode_Picture(p.d(), 0, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(p.out(16 + x, y), (p.ref(16 + x, y) + p.ref(17 + x, y) + 1) >> 1);
      ASSERT_EQ(p.out(32 + x, y), p.ref(33 + x, y));
    }
}

TEST(GetPic, SliceRecovery) {
  // Slice 1 has an invalid first increment: reported, and decoding resumes
  // with the next slice (row 1 again, MB 0 forward zero).
  Picture p(slice_stream(
      {{1, kHeader + "00000000001"}, {1, kHeader + "1 001 1 1" + "1 001 1 1" + "1 001 1 1"}}));
  p.d().opt.Quiet_Flag = 0;
  testing::internal::CaptureStderr();
  Decode_Picture(p.d(), 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid macroblock_address_increment code\nstart_of_slice(): MBAinc unsuccessful\n"
            "start_of_slice(): Premature end of picture\n");
  for (int x = 0; x < 48; ++x) EXPECT_EQ(p.out(x, 5), p.ref(x, 5));
  EXPECT_EQ(p.out(50, 5), 0) << "the fourth macroblock was never coded";

  // A picture whose slices stop early ends at the next start code.
  Picture q(slice_stream({{1, kHeader + "1 001 1 1"}}));
  q.d().opt.Quiet_Flag = 0;
  testing::internal::CaptureStderr();
  Decode_Picture(q.d(), 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "start_of_slice(): Premature end of picture\n");
  EXPECT_EQ(q.out(3, 3), q.ref(3, 3));
  EXPECT_EQ(q.out(20, 3), 0) << "macroblocks never decoded keep the old store";

  // A slice below the picture ends it at once, without a message.
  Picture r(slice_stream({{2, kHeader + "1 001 1 1"}}));
  r.d().opt.Quiet_Flag = 0;
  testing::internal::CaptureStderr();
  Decode_Picture(r.d(), 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(r.out(3, 3), 0);
}

TEST(GetPic, CoefficientsOfAnAbandonedMacroblockDoNotLinger) {
  // Block 0 (pattern "1010") of a macroblock without vector ("01") takes a
  // DC coefficient, then an invalid code ends the slice. The next slice codes
  // block 0 again with only run 1, level 1: the picture must equal the one
  // without the broken slice.
  const std::string good = kHeader + "1 01 1010 0110 10";
  Picture broken(slice_stream({{1, kHeader + "1 01 1010 10 0000000000000000"}, {1, good}}));
  Picture clean(slice_stream({{1, good}}));
  Decode_Picture(broken.d(), 0, 0);
  Decode_Picture(clean.d(), 0, 0);
  EXPECT_EQ(broken.planes[0][0], clean.planes[0][0]);
  EXPECT_NE(clean.out(0, 0), clean.ref(0, 0)) << "the coefficient changes the prediction";
}

TEST(GetPic, IncrementEscapeSkipsToTheEnd) {
  // MB 0 coded, then an escape (+33) plus 1: the rest of the picture is
  // skipped and the picture ends there.
  Picture p(slice_stream({{1, kHeader + "1 001 010 1" + "00000001000 1 001 1 1"}}));
  p.d().opt.Quiet_Flag = 0;
  testing::internal::CaptureStderr();
  Decode_Picture(p.d(), 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (int x = 16; x < 64; ++x) EXPECT_EQ(p.out(x, 7), p.ref(x, 7));
}

TEST(GetPic, FieldPairBookkeeping) {
  Picture p(slice_stream({}));
  Decoder &d = p.d();
  d.output.Second_Field = 1;
  testing::internal::CaptureStderr();
  Decode_Picture(d, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "quiet";
  EXPECT_EQ(d.output.Second_Field, 0);
  d.output.Second_Field = 1;
  d.opt.Quiet_Flag = 0;
  testing::internal::CaptureStderr();
  Decode_Picture(d, 0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "odd number of field pictures\nstart_of_slice(): Premature end of picture\n");
  EXPECT_EQ(d.output.Second_Field, 0);

  Picture f(slice_stream({}));
  f.d().base.mpeg2_flag = 1;
  f.d().opt.Quiet_Flag = 1;
  f.d().pic.picture_structure = TOP_FIELD;
  f.d().geom.mb_height = 2;
  Decode_Picture(f.d(), 0, 0);
  EXPECT_EQ(f.d().output.Second_Field, 1);
  testing::internal::CaptureStderr();
  Output_Last_Frame_of_Sequence(f.d(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "quiet";
  f.d().opt.Quiet_Flag = 0;
  testing::internal::CaptureStderr();
  Output_Last_Frame_of_Sequence(f.d(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "last frame incomplete, not stored\n");
}

// macroblock_modes: motion type, vector count and format, dual prime,
// vertical halving and dct_type for each picture structure.
TEST(GetPic, MacroblockModes) {
  const struct {
    int type, structure, fpfd, conceal, spatial, table_index;
    std::string bits;
    int mb_type, stwtype, stwclass, motion_type, count, format, dmv, halving, dct_type;
  } cases[] = {
      // frame picture, frame_pred_frame_dct: frame motion, nothing read
      {P_TYPE, FRAME_PICTURE, 1, 0, 0, 0, "1", 10, 0, 0, MC_FRAME, 1, 1, 0, 0, 0},
      // field motion in a frame picture: two vectors, halved, dct_type read
      {P_TYPE, FRAME_PICTURE, 0, 0, 0, 0, "1 01 1", 10, 0, 0, MC_FIELD, 2, 0, 0, 1, 1},
      {P_TYPE, FRAME_PICTURE, 0, 0, 0, 0, "1 11 0", 10, 0, 0, MC_DMV, 1, 0, 1, 1, 0},
      // no pattern: no dct_type
      {P_TYPE, FRAME_PICTURE, 0, 0, 0, 0, "001 10", 8, 0, 0, MC_FRAME, 1, 1, 0, 0, 0},
      {B_TYPE, FRAME_PICTURE, 0, 0, 0, 0, "11 01 1", 14, 0, 0, MC_FIELD, 2, 0, 0, 1, 1},
      // field pictures: 16x8 has two vectors, nothing is halved
      {P_TYPE, TOP_FIELD, 0, 0, 0, 0, "1 10", 10, 0, 0, MC_16X8, 2, 0, 0, 0, 0},
      {P_TYPE, BOTTOM_FIELD, 0, 0, 0, 0, "1 11", 10, 0, 0, MC_DMV, 1, 0, 1, 0, 0},
      {B_TYPE, TOP_FIELD, 0, 0, 0, 0, "0010 01", 8, 0, 0, MC_FIELD, 1, 0, 0, 0, 0},
      // intra with concealment vectors
      {I_TYPE, FRAME_PICTURE, 0, 1, 0, 0, "1 1", 1, 0, 0, MC_FRAME, 1, 1, 0, 0, 1},
      {I_TYPE, TOP_FIELD, 0, 1, 0, 0, "01", 17, 0, 0, MC_FIELD, 1, 0, 0, 0, 0},
      // intra without: no motion; halving as for field vectors of frames
      {I_TYPE, FRAME_PICTURE, 0, 0, 0, 0, "1 0", 1, 0, 0, 0, 1, 0, 0, 1, 0},
      // spatial weights: table index 1, code 00 -> index 6 (class 3): one
      // field vector; table index 0 -> index 4 (class 1): two
      {P_TYPE, FRAME_PICTURE, 0, 0, 1, 1, "011 00 01 1", 42, 6, 3, MC_FIELD, 1, 0, 0, 1, 1},
      {P_TYPE, FRAME_PICTURE, 0, 0, 1, 0, "011 01 0", 42, 4, 1, MC_FIELD, 2, 0, 0, 1, 0},
      {P_TYPE, FRAME_PICTURE, 0, 0, 1, 3, "011 11 10 0", 42, 4, 1, MC_FRAME, 1, 1, 0, 0, 0},
      // lower-layer prediction only: index 8, class 4
      {I_TYPE, FRAME_PICTURE, 0, 0, 1, 0, "0001", 64, 8, 4, 0, 1, 0, 0, 1, 0},
  };
  for (const auto &c : cases) {
    BitPacker bp;
    bp.put_bits(c.bits);
    bp.put(0xC3A5, 16);
    bp.put(0xFFFFFFFF, 32);
    Stream s(bp.out);
    Decoder &d = *s;
    d.base.mpeg2_flag = 1;
    d.pic.picture_coding_type = c.type;
    d.pic.picture_structure = c.structure;
    d.pic.frame_pred_frame_dct = c.fpfd;
    d.pic.concealment_motion_vectors = c.conceal;
    d.base.spatial_picture_flag = c.spatial;
    d.pic.spatial_temporal_weight_code_table_index = c.table_index;
    int t = -1, stw = -1, cls = -1, mt = -1, n = -1, fmt = -1, dmv = -1, halve = -1, dct = -1;
    macroblock_modes(d, &t, &stw, &cls, &mt, &n, &fmt, &dmv, &halve, &dct);
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(d.Fault_Flag, 0);
    EXPECT_EQ(t, c.mb_type);
    EXPECT_EQ(stw, c.stwtype);
    EXPECT_EQ(cls, c.stwclass);
    EXPECT_EQ(mt, c.motion_type);
    EXPECT_EQ(n, c.count);
    EXPECT_EQ(fmt, c.format);
    EXPECT_EQ(dmv, c.dmv);
    EXPECT_EQ(halve, c.halving);
    EXPECT_EQ(dct, c.dct_type);
    EXPECT_EQ(Get_Bits(d, 16), 0xC3A5u) << "bits consumed";
  }

  // An invalid macroblock_type leaves every output alone.
  BitPacker bp;
  bp.put(0, 32);
  Stream s(bp.out);
  (*s).pic.picture_coding_type = P_TYPE;
  int v[9] = {-7, -7, -7, -7, -7, -7, -7, -7, -7};
  macroblock_modes(*s, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]);
  EXPECT_EQ((*s).Fault_Flag, 1);
  for (int x : v) EXPECT_EQ(x, -7);
}

// An MPEG-1 D picture: DC coefficients only, then an end_of_macroblock bit.
// The DC predictor runs on across blocks and macroblocks of the slice.
TEST(GetPic, DPicture) {
  // MB 0: luminance +3 (size 2, bits 11), then three zero differences, two
  // chrominance zero differences, end bit; MBs 1..3: all zero differences.
  const std::string zero_mb = "1 1 100 100 100 100 00 00 1";
  Picture p(
      slice_stream({{1, kHeader + "1 1 01 11 100 100 100 00 00 1" + zero_mb + zero_mb + zero_mb}}));
  p.d().pic.picture_coding_type = D_TYPE;
  Decode_Picture(p.d(), 0, 0);
  EXPECT_EQ(p.d().Fault_Flag, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(p.out(x, y), 128 + 3) << x << "," << y;
  for (int i = 0; i < 32 * 8; ++i) ASSERT_EQ(p.planes[0][1][size_t(i)], 128) << i;
}

}  // namespace
}  // namespace quell::dec
