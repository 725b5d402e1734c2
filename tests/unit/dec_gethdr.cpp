// Header and extension parsing on crafted elementary streams.
#include <gtest/gtest.h>

#include <string>

#include "common/fatal.h"
#include "dec_testutil.h"
#include "decoder/decode.h"
#include "decoder/getbits.h"
#include "decoder/gethdr.h"

namespace quell::dec {
namespace {

using test::BitPacker;
using test::Bytes;
using test::Stream;

// ---- stream builders (field layouts of ISO/IEC 11172-2 / 13818-2) ----

struct Matrix {
  // An entry goes out as one byte, so a value has to stay within 0 to 255.
  int v[64];  // in transmission (zig-zag) order
};

// Consecutive values make each entry identify its own scan position. With 64 entries, first can be
// at most 192 before the last one no longer fits a byte; the largest used here is 180, which ends
// at 243.
Matrix Ramp(int first) {
  Matrix m;
  for (int i = 0; i < 64; i++) m.v[i] = first + i;
  return m;
}

// A null matrix writes just the load flag 0, and the decoder then has to default, keep or copy the
// matrix, depending on which header the flag is in.
void Put_Matrix(BitPacker &b, const Matrix *m) {
  b.put(m != nullptr, 1);
  if (m)
    for (int i = 0; i < 64; i++) b.put(static_cast<uint32_t>(m->v[i]), 8);
}

// Carries the low 12 bits of each size. Anything above 4095 has to be supplied through the h_ext
// and v_ext arguments of Sequence_Extension.
void Sequence_Header(BitPacker &b, int h, int v, const Matrix *intra = nullptr,
                     const Matrix *non_intra = nullptr) {
  b.start_code(0xB3);
  b.put(static_cast<uint32_t>(h) & 0xfff, 12);
  b.put(static_cast<uint32_t>(v) & 0xfff, 12);
  b.put(2, 4);         // aspect_ratio_information
  b.put(3, 4);         // frame_rate_code
  // A non-zero base value, so that a test can tell adding the extension bits from replacing the
  // value.
  b.put(0x12345, 18);  // bit_rate_value
  b.put(1, 1);         // marker
  b.put(0x155, 10);    // vbv_buffer_size
  b.put(0, 1);         // constrained_parameters_flag
  Put_Matrix(b, intra);
  Put_Matrix(b, non_intra);
}

// Has to come straight after Sequence_Header to turn the stream into MPEG-2. Without it the tests
// expect mpeg2_flag to stay 0.
void Sequence_Extension(BitPacker &b, int progressive, int h_ext = 0, int v_ext = 0) {
  b.start_code(0xB5);
  b.put(1, 4);
  b.put(0x48, 8);  // profile_and_level_indication: Main@Main
  b.put(static_cast<uint32_t>(progressive), 1);
  b.put(1, 2);  // chroma_format 4:2:0
  b.put(static_cast<uint32_t>(h_ext), 2);
  b.put(static_cast<uint32_t>(v_ext), 2);
  // These 12 bits sit above the 18 of bit_rate_value, so 3 here adds 3 << 18.
  b.put(0x003, 12);  // bit_rate_extension
  b.put(1, 1);
  b.put(0x02, 8);  // vbv_buffer_size_extension
  b.put(0, 1);     // low_delay
  b.put(0, 2);
  b.put(0, 5);
}

// Each of the four matrices has its own load flag, in the order luma intra, luma non-intra, chroma
// intra, chroma non-intra. Passing nullptr sends the flag as 0.
void Quant_Matrix_Extension(BitPacker &b, const Matrix *intra, const Matrix *non_intra,
                            const Matrix *chroma_intra, const Matrix *chroma_non_intra) {
  b.start_code(0xB5);
  b.put(3, 4);
  Put_Matrix(b, intra);
  Put_Matrix(b, non_intra);
  Put_Matrix(b, chroma_intra);
  Put_Matrix(b, chroma_non_intra);
}

// Writes time code 01:02:03 frame 4 with closed_gop set. The small distinct numbers show up
// swapped fields, and FrameNumbersSurviveTemporalReferenceWrap reads them back.
void Gop(BitPacker &b) {
  b.start_code(0xB8);
  b.put(0, 1);
  b.put(1, 5);
  b.put(2, 6);
  b.put(1, 1);
  b.put(3, 6);
  b.put(4, 6);
  b.put(1, 1);
  b.put(0, 1);
}

// tref takes 10 bits, so it can run from 0 to 1023 and a longer group has to wrap.
void Picture_Header(BitPacker &b, int tref, int type) {
  b.start_code(0x00);
  b.put(static_cast<uint32_t>(tref), 10);
  b.put(static_cast<uint32_t>(type), 3);
  b.put(0xFFFF, 16);
  if (type == 2 || type == 3) b.put(0x1, 4);  // full_pel 0, f_code 1
  if (type == 3) b.put(0x1, 4);
  b.put(0, 1);  // extra_bit_picture
}

struct Coding {
  // The defaults describe a progressive frame picture (structure 3), so a test sets just the
  // fields it is about.
  int structure = 3, top_field_first = 0, q_scale_type = 0, alternate_scan = 0,
      repeat_first_field = 0, progressive_frame = 1;
};

void Picture_Coding_Extension(BitPacker &b, const Coding &c) {
  b.start_code(0xB5);
  b.put(8, 4);
  // Four 4-bit codes in one write: f_code[0][0] = 1, [0][1] = 2, [1][0] = 3 and [1][1] = 4.
  b.put(0x1234, 16);  // f_codes
  b.put(1, 2);        // intra_dc_precision
  b.put(static_cast<uint32_t>(c.structure), 2);
  b.put(static_cast<uint32_t>(c.top_field_first), 1);
  b.put(0, 1);  // frame_pred_frame_dct
  b.put(0, 1);  // concealment_motion_vectors
  b.put(static_cast<uint32_t>(c.q_scale_type), 1);
  b.put(1, 1);  // intra_vlc_format
  b.put(static_cast<uint32_t>(c.alternate_scan), 1);
  b.put(static_cast<uint32_t>(c.repeat_first_field), 1);
  b.put(0, 1);  // chroma_420_type
  b.put(static_cast<uint32_t>(c.progressive_frame), 1);
  // With this flag 0, no composite display fields follow and the extension ends here.
  b.put(0, 1);  // composite_display_flag
}

// The row doubles as the low byte of the start code, so rows count from 1; row 0 would be a
// picture start code.
void Slice(BitPacker &b, int row) {
  b.start_code(static_cast<uint32_t>(row));
  // The pattern has no zero byte, so a search for the next start code cannot stop inside it.
  b.put(0x5A5A5A, 24);  // arbitrary slice data
}

// The sequence end code is what lets a test expect Get_Hdr to return 0 after the last picture.
void End(BitPacker &b) { b.start_code(0xB7); }

// ---- matrices ----

// Expected raster matrix for Ramp(first) sent in zig-zag order: the value at
// raster position r is first + (position of r in the zig-zag scan).
void Expect_Ramp(const int *m, int first) {
  // Raster 1 before raster 8 tells the zig-zag scan from its transpose, where the two would be
  // exchanged.
  EXPECT_EQ(m[0], first + 0);
  EXPECT_EQ(m[1], first + 1);
  EXPECT_EQ(m[8], first + 2);
  EXPECT_EQ(m[16], first + 3);
  EXPECT_EQ(m[9], first + 4);
  EXPECT_EQ(m[2], first + 5);
  EXPECT_EQ(m[7], first + 28);
  EXPECT_EQ(m[56], first + 35);
  EXPECT_EQ(m[63], first + 63);
  // Every transmitted value lands somewhere exactly once.
  bool seen[64] = {};
  for (int i = 0; i < 64; i++) {
    int k = m[i] - first;
    // The range test comes first so that seen[k] is not indexed out of bounds. A failed ASSERT
    // leaves this helper only; the calling test goes on.
    ASSERT_TRUE(k >= 0 && k < 64 && !seen[k]) << "raster " << i;
    seen[k] = true;
  }
}

// Compares the first and last rows and one entry of the second row, enough to tell the default
// table from a ramp or a flat matrix without repeating all 64 values.
void Expect_Default_Intra(const int *m) {
  const int first_row[8] = {8, 16, 19, 22, 26, 27, 29, 34};
  const int last_row[8] = {27, 29, 35, 38, 46, 56, 69, 83};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(m[i], first_row[i]);
    EXPECT_EQ(m[56 + i], last_row[i]);
  }
  EXPECT_EQ(m[8], 16);  // the matrix is symmetric but for a few entries
  EXPECT_EQ(m[1], 16);
}

void Expect_All(const int *m, int v) {
  for (int i = 0; i < 64; i++) ASSERT_EQ(m[i], v) << i;
}

// Sends two sequence headers in one stream: the first loads both matrices, the second loads none
// and must bring the defaults back. Each Get_Hdr call runs up to and including one picture header,
// so the state can be examined after each.
TEST(Gethdr, SequenceHeaderMatrices) {
  Matrix intra = Ramp(10), non_intra = Ramp(100);
  BitPacker b;
  Sequence_Header(b, 176, 144, &intra, &non_intra);
  Picture_Header(b, 0, 1);
  Sequence_Header(b, 176, 144);  // defaults again
  Picture_Header(b, 1, 1);
  End(b);
  Stream s(b.out);
  Decoder &d = *s;
  ASSERT_EQ(Get_Hdr(d), 1);
  EXPECT_EQ(d.base.load_intra_quantizer_matrix, 1);
  EXPECT_EQ(d.base.load_non_intra_quantizer_matrix, 1);
  Expect_Ramp(d.base.intra_quantizer_matrix, 10);
  Expect_Ramp(d.base.non_intra_quantizer_matrix, 100);
  // No chroma matrix was sent; a matrix loaded in the sequence header has to be copied to its
  // chroma counterpart too.
  Expect_Ramp(d.base.chroma_intra_quantizer_matrix, 10);
  Expect_Ramp(d.base.chroma_non_intra_quantizer_matrix, 100);
  EXPECT_EQ(d.base.mpeg2_flag, 0);  // no sequence extension
  ASSERT_EQ(Get_Hdr(d), 1);
  EXPECT_EQ(d.base.load_intra_quantizer_matrix, 0);
  Expect_Default_Intra(d.base.intra_quantizer_matrix);
  Expect_Default_Intra(d.base.chroma_intra_quantizer_matrix);
  Expect_All(d.base.non_intra_quantizer_matrix, 16);
  Expect_All(d.base.chroma_non_intra_quantizer_matrix, 16);
  EXPECT_EQ(Get_Hdr(d), 0);
}

TEST(Gethdr, QuantMatrixExtensionRules) {
  // The four ramps start at different values, so Expect_Ramp can tell which matrix ended up where.
  // All of them stay in the byte range, the highest value being 180 + 63 = 243.
  Matrix a = Ramp(1), c = Ramp(120), n = Ramp(60), cn = Ramp(180);
  BitPacker b;
  Sequence_Header(b, 176, 144);
  Sequence_Extension(b, 1);
  Picture_Header(b, 0, 1);
  Picture_Coding_Extension(b, {});
  // The extension follows the picture header, yet the call that returns that picture must already
  // have applied it.
  Quant_Matrix_Extension(b, &a, nullptr, nullptr, nullptr);  // luma intra only
  Picture_Header(b, 1, 2);
  Picture_Coding_Extension(b, {});
  Quant_Matrix_Extension(b, nullptr, nullptr, &c, nullptr);  // chroma intra only
  Picture_Header(b, 2, 2);
  Picture_Coding_Extension(b, {});
  Quant_Matrix_Extension(b, nullptr, &n, nullptr, &cn);  // non-intra, then chroma
  Sequence_Header(b, 176, 144);                          // resets all four
  Sequence_Extension(b, 1);
  Picture_Header(b, 0, 1);
  End(b);
  Stream s(b.out);
  Decoder &d = *s;
  // A reference, so the checks below see the state left by the latest Get_Hdr call.
  layer_state &l = d.base;

  ASSERT_EQ(Get_Hdr(d), 1);
  EXPECT_EQ(l.mpeg2_flag, 1);
  EXPECT_EQ(l.load_intra_quantizer_matrix, 1);
  EXPECT_EQ(l.load_chroma_intra_quantizer_matrix, 0);
  Expect_Ramp(l.intra_quantizer_matrix, 1);
  Expect_Ramp(l.chroma_intra_quantizer_matrix, 1);  // follows the luma matrix
  Expect_All(l.non_intra_quantizer_matrix, 16);
  Expect_All(l.chroma_non_intra_quantizer_matrix, 16);

  ASSERT_EQ(Get_Hdr(d), 1);
  // The load flags describe the latest extension only: this one sent no luma intra matrix, so the
  // flag drops to 0 while the matrix itself stays.
  EXPECT_EQ(l.load_intra_quantizer_matrix, 0);
  EXPECT_EQ(l.load_chroma_intra_quantizer_matrix, 1);
  Expect_Ramp(l.intra_quantizer_matrix, 1);  // left alone
  Expect_Ramp(l.chroma_intra_quantizer_matrix, 120);

  ASSERT_EQ(Get_Hdr(d), 1);
  EXPECT_EQ(l.load_non_intra_quantizer_matrix, 1);
  EXPECT_EQ(l.load_chroma_non_intra_quantizer_matrix, 1);
  Expect_Ramp(l.non_intra_quantizer_matrix, 60);
  // Both non-intra matrices came in one extension. Luma is copied to chroma first and the chroma
  // matrix then replaces the copy; the other order would leave 60 here instead of 180.
  Expect_Ramp(l.chroma_non_intra_quantizer_matrix, 180);
  // Still the ramp from the picture before, since this extension sent neither intra matrix.
  Expect_Ramp(l.chroma_intra_quantizer_matrix, 120);

  ASSERT_EQ(Get_Hdr(d), 1);
  Expect_Default_Intra(l.intra_quantizer_matrix);
  Expect_Default_Intra(l.chroma_intra_quantizer_matrix);
  Expect_All(l.non_intra_quantizer_matrix, 16);
  Expect_All(l.chroma_non_intra_quantizer_matrix, 16);
}

// ---- sequence values ----

TEST(Gethdr, SequenceExtensionWidensSizesAndRates) {
  BitPacker b;
  Sequence_Header(b, 0x010, 0x020);
  // The extension bits go above the 12 header bits: 1 * 4096 + 16 = 4112 wide and 2 * 4096 + 32 =
  // 8224 high.
  Sequence_Extension(b, 0, 1, 2);
  b.start_code(0xB2);  // user data, skipped unread
  // 00 00 02 B5 is one bit pattern away from an extension start code and must not be taken for
  // one. The closing 00 puts an extra zero byte before the next start code, which still has to be
  // found.
  b.bytes({0x00, 0x00, 0x02, 0xB5, 0x80, 0xFF, 0x00});
  Picture_Header(b, 7, 1);
  End(b);
  Stream s(b.out);
  Decoder &d = *s;
  ASSERT_EQ(Get_Hdr(d), 1);
  EXPECT_EQ(d.seq.horizontal_size, 4096 + 0x010);
  EXPECT_EQ(d.seq.vertical_size, 2 * 4096 + 0x020);
  EXPECT_EQ(d.seq.bit_rate_value, 0x12345 + (3 << 18));
  EXPECT_EQ(d.seq.vbv_buffer_size, 0x155 + (2 << 10));
  EXPECT_EQ(d.seq.aspect_ratio_information, 2);
  EXPECT_EQ(d.seq.frame_rate_code, 3);
  EXPECT_EQ(d.seq.profile_and_level_indication, 0x48);
  EXPECT_EQ(d.seq.progressive_sequence, 0);
  EXPECT_EQ(d.seq.chroma_format, 1);
  EXPECT_EQ(d.pic.temporal_reference, 7);
  EXPECT_EQ(d.pic.picture_coding_type, 1);
  EXPECT_EQ(Get_Hdr(d), 0);
}

// ---- frame numbering ----

TEST(Gethdr, FrameNumbersSurviveTemporalReferenceWrap) {
  // The pictures are listed in decoding order; framenum is the number expected in display order,
  // counted on across groups.
  struct Pic {
    bool gop;
    int tref, type, framenum;
  };
  // temporal_reference wraps from 1022 to 2 inside the first group; B
  // pictures before the wrapped anchor in display order keep their cycle.
  const Pic pics[] = {
      {true, 1020, 1, 1020},  {false, 1022, 2, 1022}, {false, 1021, 3, 1021}, {false, 2, 2, 1026},
      {false, 1023, 3, 1023}, {false, 0, 3, 1024},    {false, 1, 3, 1025},    {false, 5, 2, 1029},
      {false, 3, 3, 1027},    {false, 4, 3, 1028},    {true, 0, 1, 1030},     {false, 3, 2, 1033},
      {false, 1, 3, 1031},
  };
  // Worked through: after anchor 1022, the anchor with 2 has wrapped and becomes 1024 + 2 = 1026.
  // B picture 1023 keeps its cycle and stays 1023, while B pictures 0 and 1 become 1024 and 1025.
  // The highest number so far is 1029 when the second group starts, so its temporal_reference 0
  // becomes 1030.
  BitPacker b;
  Sequence_Header(b, 176, 144);
  for (const Pic &p : pics) {
    if (p.gop) Gop(b);
    Picture_Header(b, p.tref, p.type);
    // Nothing in this test reads the slice, so the next Get_Hdr call has to get past it to reach
    // the following header.
    Slice(b, 1);
  }
  End(b);
  Stream s(b.out);
  Decoder &d = *s;
  int max = -1;
  for (const Pic &p : pics) {
    ASSERT_EQ(Get_Hdr(d), 1);
    EXPECT_EQ(d.pic.temporal_reference, p.tref);
    EXPECT_EQ(d.numbering.True_Framenum, p.framenum) << "tref " << p.tref;
    // B pictures number below the anchor decoded before them, so the maximum must not drop: after
    // 1026, B picture 1023 leaves it at 1026.
    max = std::max(max, p.framenum);
    EXPECT_EQ(d.numbering.True_Framenum_max, max);
  }
  EXPECT_EQ(d.gop.hour, 1);
  EXPECT_EQ(d.gop.minute, 2);
  EXPECT_EQ(d.gop.sec, 3);
  EXPECT_EQ(d.gop.frame, 4);
  EXPECT_EQ(d.gop.closed_gop, 1);
  EXPECT_EQ(Get_Hdr(d), 0);
}

TEST(Gethdr, ThreeAnchorsAcrossTheWrap) {
  // P pictures 1020, 1022, 0 in one group; the next group starts right
  // above, whether its first anchor repeats temporal_reference 0 or not.
  BitPacker b;
  Sequence_Header(b, 176, 144);
  Gop(b);
  Picture_Header(b, 1020, 2);
  Picture_Header(b, 1022, 2);
  Picture_Header(b, 0, 2);
  Gop(b);
  Picture_Header(b, 0, 1);  // the same temporal_reference as the last anchor
  Picture_Header(b, 2, 2);
  Picture_Header(b, 1, 3);
  Gop(b);
  Picture_Header(b, 1, 1);  // a new value
  End(b);
  Stream s(b.out);
  Decoder &d = *s;
  // The third anchor wraps to 1024 + 0. The second group then starts at 1024 + 1 = 1025, giving
  // 1025, 1027 and 1026, and the third starts at 1028, so its temporal_reference 1 gives 1029.
  const int want[] = {1020, 1022, 1024, 1025, 1027, 1026, 1029};
  for (int w : want) {
    ASSERT_EQ(Get_Hdr(d), 1);
    EXPECT_EQ(d.numbering.True_Framenum, w);
  }
}

// ---- slice headers ----

struct SliceCase {
  const char *name;
  bool mpeg2;
  int vertical_size, q_scale_type, dp;
  // An extension of -1 means that no extension bits are written and slice_header should return 0.
  // The code is the 5-bit value sent; quantizer_scale is what it should decode to.
  int extension, code, quantizer_scale;
};

// The expected scale is the code itself in MPEG-1 (10), twice the code for the linear MPEG-2 type
// (20), and a table value for the non-linear one (12). The 2800 and 2801 line cases sit on either
// side of the limit above which MPEG-2 slices carry three more position bits; MPEG-1 has none even
// at 2900 lines.
TEST(Gethdr, SliceHeaderFields) {
  const SliceCase cases[] = {
      {"MPEG-1", false, 2900, 0, 0, -1, 10, 10},
      {"MPEG-2 linear", true, 576, 0, 0, -1, 10, 20},
      {"MPEG-2 non-linear", true, 576, 1, 0, -1, 10, 12},
      {"MPEG-2 non-linear top", true, 576, 1, 0, -1, 31, 112},
      {"MPEG-2 2800 lines", true, 2800, 0, 0, -1, 3, 6},
      {"MPEG-2 2801 lines", true, 2801, 0, 0, 5, 3, 6},
      {"MPEG-2 taller, non-linear", true, 4000, 1, 0, 7, 17, 28},
      {"data partitioning", true, 576, 0, 1, -1, 4, 8},
  };
  for (const SliceCase &c : cases) {
    SCOPED_TRACE(c.name);
    BitPacker b;
    // The tallest case, 4000 lines, still fits in 12 bits, so the sequence extension needs no
    // v_ext.
    Sequence_Header(b, 720, c.vertical_size);
    if (c.mpeg2) {
      Sequence_Extension(b, 1);
      if (c.dp) {
        b.start_code(0xB5);  // sequence scalable extension: data partitioning
        b.put(5, 4);
        b.put(0, 2);
        b.put(0, 4);
      }
    }
    Picture_Header(b, 0, 1);
    if (c.mpeg2) {
      Coding coding;
      coding.q_scale_type = c.q_scale_type;
      Picture_Coding_Extension(b, coding);
    }
    b.start_code(0x01);
    // The order is fixed: position extension, then priority breakpoint, then quantizer code.
    // Reading an optional field that is not there, or missing one that is, shifts all that
    // follows.
    if (c.extension >= 0) b.put(static_cast<uint32_t>(c.extension), 3);
    if (c.dp) b.put(0x55, 7);
    b.put(static_cast<uint32_t>(c.code), 5);
    b.put(1, 1);  // extra information follows
    b.put(1, 1);  // intra_slice
    b.put(0, 7);  // slice_picture_id_enable, slice_picture_id
    b.put(1, 1);
    // Two extra bytes, each announced by a 1 bit; the 0 bit after them ends the list. slice_header
    // has to step over both.
    b.put(0xAB, 8);
    b.put(1, 1);
    b.put(0xCD, 8);
    b.put(0, 1);
    b.put(0x2D, 6);  // what the macroblock layer reads next
    End(b);
    Stream s(b.out);
    Decoder &d = *s;
    ASSERT_EQ(Get_Hdr(d), 1);
    EXPECT_EQ(d.base.mpeg2_flag, c.mpeg2 ? 1 : 0);
    // The mode is expected one above the 2-bit code sent, here 0, which leaves 0 to mean a stream
    // that is not scalable.
    EXPECT_EQ(d.base.scalable_mode, c.dp ? 1 : 0);
    next_start_code(d);
    // slice_header starts behind the start code, so the test has to consume those 32 bits itself.
    ASSERT_EQ(Get_Bits32(d), 0x00000101u);
    EXPECT_EQ(slice_header(d), c.extension < 0 ? 0 : c.extension);
    EXPECT_EQ(d.base.quantizer_scale, c.quantizer_scale);
    EXPECT_EQ(d.base.intra_slice, 1);
    if (c.dp) {
      EXPECT_EQ(d.base.priority_breakpoint, 0x55);
    }
    // Reading the pattern intact proves that the header took exactly its own bits.
    EXPECT_EQ(Get_Bits(d, 6), 0x2Du);
  }
}

// Calls slice_header on bare header bits with no sequence parsed, so the code 9 is used unscaled.
TEST(Gethdr, SliceHeaderWithoutExtraInformation) {
  BitPacker b;
  b.put(9, 5);
  b.put(0, 1);
  b.put(0x3F, 6);
  Stream s(b.out);
  Decoder &d = *s;
  // Set beforehand to show that a header without the intra_slice part clears the flag rather than
  // keeping the last slice's value.
  d.base.intra_slice = 1;
  EXPECT_EQ(slice_header(d), 0);
  EXPECT_EQ(d.base.quantizer_scale, 9);
  EXPECT_EQ(d.base.intra_slice, 0);
  EXPECT_EQ(Get_Bits(d, 6), 0x3Fu);
}

// ---- picture extensions ----

TEST(Gethdr, PictureDisplayExtensionOffsetCount) {
  // The extension does not state how many offsets it holds; the parser has to derive that from
  // progressive_sequence and the picture coding extension read earlier. A wrong count would read
  // too few offsets or run into the filler.
  struct Case {
    const char *name;
    int progressive_sequence;
    Coding coding;
    int offsets;
  };
  Coding frame_rff;  // interlaced frame picture with repeat_first_field
  frame_rff.progressive_frame = 0;
  frame_rff.repeat_first_field = 1;
  Coding frame_plain = frame_rff;
  frame_plain.repeat_first_field = 0;
  Coding field;
  // A single field is shown once, hence one offset; an interlaced frame has two fields, and a
  // repeated first field makes three.
  field.structure = 1;
  field.progressive_frame = 0;
  Coding prog_rff_tff;
  // In a progressive sequence the two flags together select how often the frame is shown: three
  // times with top_field_first set, twice without it.
  prog_rff_tff.repeat_first_field = 1;
  prog_rff_tff.top_field_first = 1;
  Coding prog_rff = prog_rff_tff;
  prog_rff.top_field_first = 0;
  const Case cases[] = {
      {"interlaced frame, repeat first field", 0, frame_rff, 3},
      {"interlaced frame", 0, frame_plain, 2},
      {"field picture", 0, field, 1},
      {"progressive, repeated twice", 1, prog_rff_tff, 3},
      {"progressive, repeated once", 1, prog_rff, 2},
      {"progressive", 1, Coding{}, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BitPacker b;
    Sequence_Header(b, 176, 144);
    Sequence_Extension(b, c.progressive_sequence);
    Picture_Header(b, 0, 1);
    Picture_Coding_Extension(b, c.coding);
    b.start_code(0xB5);
    b.put(7, 4);
    // An offset pair takes 34 bits: two 16-bit values, each followed by a marker bit.
    for (int i = 0; i < c.offsets; i++) {
      b.put(static_cast<uint32_t>(100 + i), 16);
      b.put(1, 1);
      b.put(static_cast<uint32_t>(200 + i), 16);
      b.put(1, 1);
    }
    // Fill the byte so that a longer read would see this pattern.
    b.put(0x7F, 7);
    b.put(0xFFFFFF, 24);
    Picture_Header(b, 1, 1);
    End(b);
    Stream s(b.out);
    Decoder &d = *s;
    // A sentinel in the last slot; it has to survive in the cases with fewer than three offsets.
    d.pic.frame_center_horizontal_offset[2] = -1;
    ASSERT_EQ(Get_Hdr(d), 1);
    for (int i = 0; i < c.offsets; i++) {
      EXPECT_EQ(d.pic.frame_center_horizontal_offset[i], 100 + i);
      EXPECT_EQ(d.pic.frame_center_vertical_offset[i], 200 + i);
    }
    if (c.offsets < 3) {
      EXPECT_EQ(d.pic.frame_center_horizontal_offset[2], -1);  // untouched
    }
    EXPECT_EQ(d.pic.picture_structure, c.coding.structure);
    EXPECT_EQ(d.pic.repeat_first_field, c.coding.repeat_first_field);
    // Reaching the second picture shows that the parser found its way back to a start code after
    // the filler.
    ASSERT_EQ(Get_Hdr(d), 1);
    EXPECT_EQ(d.pic.temporal_reference, 1);
  }
}

TEST(Gethdr, PictureCodingSpatialAndCopyrightExtensions) {
  BitPacker b;
  Sequence_Header(b, 176, 144);
  Sequence_Extension(b, 0);
  b.start_code(0xB5);  // sequence scalable extension: spatial
  b.put(5, 4);
  b.put(1, 2);
  b.put(9, 4);
  b.put(88, 14);
  b.put(1, 1);
  b.put(72, 14);
  b.put(1, 5);
  b.put(2, 5);
  b.put(3, 5);
  b.put(4, 5);
  Picture_Header(b, 0, 1);
  Coding coding;
  // Structure 2 and the flags below differ from the defaults in Coding, so a field the parser
  // failed to store would be noticed.
  coding.structure = 2;
  coding.top_field_first = 1;
  coding.q_scale_type = 1;
  coding.alternate_scan = 1;
  coding.progressive_frame = 0;
  Picture_Coding_Extension(b, coding);
  b.start_code(0xB5);  // picture spatial scalable extension
  b.put(9, 4);
  b.put(1023, 10);
  b.put(1, 1);
  // The offset is a 15-bit two's complement number: 32767 - 32768 = -1. The next one, 16383, is
  // the highest value with the sign bit clear and must stay positive.
  b.put(32767, 15);  // -1
  b.put(1, 1);
  b.put(16383, 15);  // largest positive
  b.put(2, 2);
  b.put(1, 1);
  b.put(0, 1);
  b.start_code(0xB5);  // copyright extension
  b.put(4, 4);
  b.put(1, 1);
  b.put(0xA5, 8);
  b.put(1, 1);
  b.put(0, 7);
  b.put(1, 1);
  b.put(0xFFFFF, 20);
  b.put(1, 1);
  b.put(0x2AAAAA, 22);
  b.put(1, 1);
  b.put(0x155555, 22);
  Picture_Header(b, 1, 1);  // clears the spatial flag
  End(b);
  Stream s(b.out);
  Decoder &d = *s;
  ASSERT_EQ(Get_Hdr(d), 1);
  EXPECT_EQ(d.base.scalable_mode, SC_SPAT);
  EXPECT_EQ(d.seq.layer_id, 9);
  EXPECT_EQ(d.seq.lower_layer_prediction_horizontal_size, 88);
  EXPECT_EQ(d.seq.lower_layer_prediction_vertical_size, 72);
  EXPECT_EQ(d.seq.horizontal_subsampling_factor_m, 1);
  EXPECT_EQ(d.seq.horizontal_subsampling_factor_n, 2);
  EXPECT_EQ(d.seq.vertical_subsampling_factor_m, 3);
  EXPECT_EQ(d.seq.vertical_subsampling_factor_n, 4);
  EXPECT_EQ(d.pic.f_code[0][0], 1);
  EXPECT_EQ(d.pic.f_code[0][1], 2);
  EXPECT_EQ(d.pic.f_code[1][0], 3);
  EXPECT_EQ(d.pic.f_code[1][1], 4);
  EXPECT_EQ(d.pic.intra_dc_precision, 1);
  EXPECT_EQ(d.pic.picture_structure, 2);
  EXPECT_EQ(d.pic.top_field_first, 1);
  EXPECT_EQ(d.base.q_scale_type, 1);
  EXPECT_EQ(d.pic.intra_vlc_format, 1);
  EXPECT_EQ(d.base.alternate_scan, 1);
  EXPECT_EQ(d.pic.progressive_frame, 0);
  EXPECT_EQ(d.base.spatial_picture_flag, 1);
  EXPECT_EQ(d.pic.lower_layer_temporal_reference, 1023);
  EXPECT_EQ(d.pic.lower_layer_horizontal_offset, -1);
  EXPECT_EQ(d.pic.lower_layer_vertical_offset, 16383);
  EXPECT_EQ(d.pic.spatial_temporal_weight_code_table_index, 2);
  EXPECT_EQ(d.pic.lower_layer_progressive_frame, 1);
  EXPECT_EQ(d.pic.lower_layer_deinterlaced_field_select, 0);
  EXPECT_EQ(d.copyright.copyright_flag, 1);
  EXPECT_EQ(d.copyright.copyright_identifier, 0xA5);
  EXPECT_EQ(d.copyright.original_or_copy, 1);
  EXPECT_EQ(d.copyright.copyright_number_1, 0xFFFFF);
  EXPECT_EQ(d.copyright.copyright_number_2, 0x2AAAAA);
  EXPECT_EQ(d.copyright.copyright_number_3, 0x155555);
  ASSERT_EQ(Get_Hdr(d), 1);
  EXPECT_EQ(d.base.spatial_picture_flag, 0);
}

// ---- messages ----

TEST(Gethdr, UnexpectedAndReservedCodesAreReported) {
  // The same stream runs with and without Quiet_Flag: the flag may silence the messages but must
  // not change which pictures are found.
  for (int quiet = 0; quiet < 2; quiet++) {
    SCOPED_TRACE(quiet);
    BitPacker b;
    Slice(b, 5);  // a slice before any picture
    Sequence_Header(b, 176, 144);
    b.start_code(0xB5);  // reserved extension identifier 6
    b.put(6, 4);
    // Payload of an extension the parser does not know; it has to be skipped up to the next start
    // code.
    b.put(0xABCDE, 20);
    Picture_Header(b, 3, 1);
    b.start_code(0xB5);  // reserved identifier 0 after the picture
    b.put(0, 4);
    b.start_code(0xB4);  // sequence_error_code
    Picture_Header(b, 4, 1);
    End(b);
    Stream s(b.out);
    Decoder &d = *s;
    d.opt.Quiet_Flag = quiet;
    testing::internal::CaptureStderr();
    int r1 = Get_Hdr(d);
    // Kept now because the second Get_Hdr call overwrites temporal_reference, and the captured
    // text is wanted from both calls together.
    int t1 = d.pic.temporal_reference;
    int r2 = Get_Hdr(d);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(t1, 3);
    EXPECT_EQ(r2, 1);
    EXPECT_EQ(d.pic.temporal_reference, 4);
    if (quiet) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err,
                "Unexpected next_start_code 00000105 (ignored)\n"
                "reserved extension start code ID 6\n"
                "reserved extension start code ID 0\n"
                "Unexpected next_start_code 000001b4 (ignored)\n");
    }
  }
}

TEST(Gethdr, TemporalScalabilityIsRefused) {
  struct Case {
    // mode is written only for id 5, the sequence scalable extension; for id 10 the -1 is a
    // filler.
    int id, mode;
    const char *message;
  };
  const Case cases[] = {
      {5, 3, "temporal scalability not implemented\n"},
      {10, -1, "temporal scalability not supported\n"},
  };
  for (const Case &c : cases) {
    BitPacker b;
    Sequence_Header(b, 176, 144);
    Sequence_Extension(b, 1);
    if (c.id == 5) {
      b.start_code(0xB5);
      b.put(5, 4);
      b.put(static_cast<uint32_t>(c.mode), 2);
      b.put(0, 4);
    }
    Picture_Header(b, 0, 1);
    // Identifier 10 belongs to a picture, so it goes after the picture header, whereas identifier
    // 5 above has to precede it.
    if (c.id == 10) {
      b.start_code(0xB5);
      b.put(10, 4);
      b.put(0, 20);
    }
    End(b);
    Stream s(b.out);
    try {
      Get_Hdr(*s);
      // Reached only if Get_Hdr returns, so a stream accepted by mistake fails the test instead of
      // passing unnoticed.
      ADD_FAILURE() << "no error for extension " << c.id;
    } catch (const FatalError &e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.status, 1);
    }
  }
}

TEST(Gethdr, NextStartCodeAlignsThenSkipsBytes) {
  // Bits 101, rest of byte, then junk bytes including 00 00 and 01, then a
  // start code.
  Stream s({0xA3, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x01, 0xB8, 0x77});
  Decoder &d = *s;
  // 0xA3 is 1010 0011, so the first three bits are 101 = 5 and five bits of the byte are left for
  // next_start_code to drop.
  EXPECT_EQ(Get_Bits(d, 3), 5u);
  next_start_code(d);
  // Show_Bits looks without consuming, so the second next_start_code call begins exactly on the
  // start code. Getting here meant skipping the four bytes 00 00 02 01.
  EXPECT_EQ(Show_Bits(d, 32), 0x000001B8u);
  next_start_code(d);  // already there: nothing is skipped
  EXPECT_EQ(Get_Bits32(d), 0x000001B8u);
  EXPECT_EQ(extra_bit_information(d), 0);  // 0x77: first bit 0
}

// Five groups of a 1 bit and a byte, then a 0 bit to stop. The first byte is 0, so a reader that
// looked for the stop bit within the data would return too early.
TEST(Gethdr, ExtraBitInformationCountsBytes) {
  BitPacker b;
  for (int i = 0; i < 5; i++) {
    b.put(1, 1);
    b.put(static_cast<uint32_t>(i), 8);
  }
  b.put(0, 1);
  b.put(0x35, 6);
  Stream s(b.out);
  EXPECT_EQ(extra_bit_information(*s), 5);
  EXPECT_EQ(Get_Bits(*s, 6), 0x35u);
}

// ---- the driver's view of two layers ----

TEST(Headers, StreamsOutOfSync) {
  // The base layer has two pictures and the enhancement layer one, so the second Headers call
  // finds a picture in one stream and the end in the other.
  BitPacker base, enhan;
  Sequence_Header(base, 176, 144);
  Picture_Header(base, 0, 1);
  Picture_Header(base, 1, 2);
  End(base);
  Sequence_Header(enhan, 176, 144);
  Picture_Header(enhan, 0, 1);
  End(enhan);
  for (int quiet = 0; quiet < 2; quiet++) {
    Stream s(base.out);
    Decoder &d = *s;
    std::string epath = test::Temp_File(enhan.out);
    d.enhan.infile = open(epath.c_str(), O_RDONLY);
    // Initialize_Buffer fills the buffer of the layer that ld points to, so ld is switched to the
    // enhancement layer for this call and set back before Headers runs.
    d.ld = &d.enhan;
    Initialize_Buffer(d);
    d.ld = &d.base;
    d.opt.Two_Streams = 1;
    d.opt.Quiet_Flag = quiet;
    testing::internal::CaptureStderr();
    int r1 = Headers(d);
    int r2 = Headers(d);
    int r3 = Headers(d);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(r2, 1);  // the main layer decides
    // Both layers have ended by now and agree again, which is why the message is expected once and
    // not twice.
    EXPECT_EQ(r3, 0);
    EXPECT_EQ(d.ld, &d.base);
    EXPECT_EQ(err, quiet ? "" : "streams out of sync\n");
    // The test opened this descriptor and made the temporary file, so it releases both on each
    // pass of the loop.
    close(d.enhan.infile);
    std::remove(epath.c_str());
  }
}

}  // namespace
}  // namespace quell::dec
