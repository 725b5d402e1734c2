// Header writers and the sequence start and end: worked bytes and the
// fields read back with the standard's syntax.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "encoder/puthdr.h"
#include "encoder/putseq.h"
#include "encoder/vlctab.h"
#include "writer_bits.h"

using namespace quell::enc;
using quell::zig_zag_scan;
using quell::test::BitReader;
using quell::test::bits;
using quell::test::make_encoder;
using quell::test::written;

namespace {

// Turns spaced hex text into bytes so that expected streams can be written as they would be
// dumped. Parsing stops at the first text that is not a hex number, or at the end, so an empty
// string gives an empty vector.
std::vector<uint8_t> hex(const char *text) {
  std::vector<uint8_t> out;
  unsigned v;
  int n;
  // %n stores the characters consumed, leading blanks included, and does not count towards the
  // return value, so one converted byte gives 1. The blank in the format matches any run of
  // spaces, which lets the tables below use double spaces between headers.
  while (std::sscanf(text, " %2x%n", &v, &n) == 1) {
    out.push_back(static_cast<uint8_t>(v));
    text += n;
  }
  return out;
}

// Fills the last byte before reading, so this changes the encoder's stream. Tests that must show
// that the code under test aligned by itself read bits.bytes() directly instead.
std::vector<uint8_t> bytes_of(Encoder &e) {
  e.bits.alignbits();
  return e.bits.bytes();
}

// A 720x576 interlaced 4:2:0 MP@ML parameter set, 25 Hz, 5 Mbit/s.
void set_pal(Encoder &e) {
  e.param.horizontal_size = 720;
  e.param.vertical_size = 576;
  e.param.aspectratio = 2;
  e.param.frame_rate_code = 3;
  e.param.frame_rate = 25.0;
  e.param.bit_rate = 5000000.0;
  e.param.vbv_buffer_size = 112;
  e.param.profile = 4;
  e.param.level = 8;
  e.param.prog_seq = 0;
  e.param.chroma_format = 1;
  e.param.video_format = 2;
  e.param.color_primaries = 5;
  e.param.transfer_characteristics = 5;
  e.param.matrix_coefficients = 5;
  e.param.display_horizontal_size = 720;
  e.param.display_vertical_size = 576;
}

}  // namespace

// The four payload bytes 0C 35 23 80 pack 18 bits of bit rate (5000000 / 400 = 12500), a marker 1,
// 10 bits of VBV size (112), the constrained flag and the two matrix flags. The sizes 720 and 576
// are the 2D0 and 240 in 2D 02 40.
TEST(SequenceHeaders, WorkedBytes) {
  auto e = make_encoder();
  set_pal(*e);
  putseqhdr(*e);
  EXPECT_EQ(e->bits.bitcount(), 96);  // no matrices: start code and 64 bits
  putseqext(*e);
  putseqdispext(*e);
  putuserdata(*e, "Test\n");
  putseqend(*e);
  EXPECT_EQ(bytes_of(*e), hex("00 00 01 B3 2D 02 40 23 0C 35 23 80"
                              " 00 00 01 B5 14 82 00 01 00 00"
                              " 00 00 01 B5 25 05 05 05 0B 42 12 00"
                              " 00 00 01 B2 54 65 73 74 0A"
                              " 00 00 01 B7"));
}

// Sequence header and extension read back field by field.
TEST(SequenceHeaders, SplitFieldsAcrossHeaderAndExtension) {
  // Each value field holds the low bits for the sequence header and each ext field the high bits
  // for the extension: 18 + 12 bits for the bit rate in units of 400 bit/s, 10 + 8 for the VBV
  // size, 12 + 2 for each picture dimension.
  struct Case {
    double bit_rate;
    int vbv, hsize, vsize;
    int br_value, br_ext, vbv_value, vbv_ext, h_value, h_ext, v_value, v_ext;
  };
  // The third row overflows every header field: 200000000 / 400 = 500000 = 262144 + 237856, 1835 =
  // 1024 + 811, 4100 = 4096 + 4 and 8195 = 2 * 4096 + 3. The last row fills all the fields with
  // ones; its rate is 400 * (2^30 - 1).
  const Case cases[] = {
      {5000000, 112, 720, 576, 12500, 0, 112, 0, 720, 0, 576, 0},
      {4000001, 112, 720, 576, 10001, 0, 112, 0, 720, 0, 576, 0},  // rounded up
      {200000000, 1835, 4100, 8195, 237856, 1, 811, 1, 4, 1, 3, 2},
      {429496729200.0, 262143, 16383, 16383, 262143, 4095, 1023, 255, 4095, 3, 4095, 3},
  };
  for (const Case &c : cases) {
    auto e = make_encoder();
    set_pal(*e);
    e->param.bit_rate = c.bit_rate;
    e->param.vbv_buffer_size = c.vbv;
    e->param.horizontal_size = c.hsize;
    e->param.vertical_size = c.vsize;
    e->param.constrparms = 1;
    e->param.prog_seq = 1;
    e->param.chroma_format = 2;
    e->param.profile = 1;
    e->param.level = 4;
    putseqhdr(*e);
    putseqext(*e);
    BitReader r{written(e->bits)};
    EXPECT_EQ(r.get(32), 0x1B3);
    EXPECT_EQ(r.get(12), c.h_value);
    EXPECT_EQ(r.get(12), c.v_value);
    EXPECT_EQ(r.get(4), 2);  // aspect ratio
    EXPECT_EQ(r.get(4), 3);  // frame rate code
    EXPECT_EQ(r.get(18), c.br_value);
    EXPECT_EQ(r.get(1), 1);
    EXPECT_EQ(r.get(10), c.vbv_value);
    EXPECT_EQ(r.get(1), 1);  // constrained_parameters_flag
    EXPECT_EQ(r.get(2), 0);  // no matrices; 96 bits, no fill
    EXPECT_EQ(r.get(32), 0x1B5);
    EXPECT_EQ(r.get(4), 1);
    EXPECT_EQ(r.get(8), 0x14);  // High profile, High level
    EXPECT_EQ(r.get(1), 1);     // progressive_sequence
    EXPECT_EQ(r.get(2), 2);     // 4:2:2
    EXPECT_EQ(r.get(2), c.h_ext);
    EXPECT_EQ(r.get(2), c.v_ext);
    EXPECT_EQ(r.get(12), c.br_ext);
    EXPECT_EQ(r.get(1), 1);
    EXPECT_EQ(r.get(8), c.vbv_ext);
    EXPECT_EQ(r.get(8), 0);  // low_delay, frame_rate_extension_n, _d
    // The extension is 32 + 48 bits and so ends on a byte boundary; a field of the wrong width
    // would leave bits over or run short here.
    EXPECT_TRUE(r.at_end());
    // Joins the two parts again, for example 237856 + (1 << 18) = 500000, so the helper must
    // return the whole 30-bit value and not just the header's share.
    EXPECT_EQ(bit_rate_value(e->param), c.br_value + (c.br_ext << 18));
  }
}

TEST(SequenceHeaders, MatricesGoOutInZigZagOrder) {
  // Bit 0 of load selects the intra matrix and bit 1 the non-intra one, so the passes are intra
  // only, non-intra only and both.
  for (int load = 1; load <= 3; load++) {
    auto e = make_encoder();
    set_pal(*e);
    // Every entry differs from the others, and the ranges 1..64 and 137..200 do not overlap, so a
    // wrong order or swapped matrices cannot pass unnoticed.
    for (int i = 0; i < 64; i++) {
      e->param.intra_q[i] = static_cast<uint8_t>(i + 1);
      e->param.inter_q[i] = static_cast<uint8_t>(200 - i);
    }
    e->param.load_iquant = load & 1;
    e->param.load_niquant = (load >> 1) & 1;
    e->pic.altscan = 1;  // the scan of the blocks does not matter here
    putseqhdr(*e);
    EXPECT_EQ(e->bits.bitcount(), 96 + 512 * (e->param.load_iquant + e->param.load_niquant));
    BitReader r{written(e->bits)};
    // The 62 bits are 12 + 12 for the size, 4 + 4 for aspect ratio and frame rate, 18 for the bit
    // rate, a marker, 10 for the VBV size and the constrained flag.
    r.get(32 + 62);  // up to constrained_parameters_flag
    // A wrong flag shifts all that follows, so the test stops here instead of reporting 64
    // misleading mismatches.
    ASSERT_EQ(r.get(1), e->param.load_iquant);
    if (e->param.load_iquant) {
      const int first[10] = {1, 2, 9, 17, 10, 3, 4, 11, 18, 25};  // raster index + 1
      for (int i = 0; i < 64; i++) {
        int v = r.get(8);
        EXPECT_EQ(v, zig_zag_scan[i] + 1);
        if (i < 10) {
          EXPECT_EQ(v, first[i]);
        }
      }
    }
    // This flag comes after the intra matrix when there is one, not next to the first flag, so it
    // can only be read once those 512 bits are consumed.
    ASSERT_EQ(r.get(1), e->param.load_niquant);
    if (e->param.load_niquant) {
      for (int i = 0; i < 64; i++) EXPECT_EQ(r.get(8), 200 - zig_zag_scan[i]);
    }
  }
}

TEST(UserData, TextWithLineEnd) {
  auto e = make_encoder();
  e->bits.putbits(1, 1);  // a pending bit is filled with zeros first
  putuserdata(*e, "Test\n");
  EXPECT_EQ(bytes_of(*e), hex("80 00 00 01 B2 54 65 73 74 0A"));
}

TEST(GopHeader, TimeCodes) {
  struct Case {
    double frame_rate;
    int tc0, first_frame, expect;
  };
  // The 25 bits are the drop flag, 5 bits of hours (<< 19), 6 of minutes (<< 13), a marker that is
  // the constant 0x1000, 6 of seconds (<< 6) and 6 of pictures. Picture 91526 at 25 Hz is 3661
  // seconds and one picture. Rates over 1001 count with the rounded rate, 30 or 24, and the drop
  // flag stays 0.
  const Case cases[] = {
      {25.0, 0, 0, 0x1000},
      {25.0, 0, 91526, 0x83041},                            // 1:01:01, picture 1
      {30000.0 / 1001.0, 0, 30, 0x1040},                    // 0:00:01, picture 0
      {24000.0 / 1001.0, 0, 23, 0x1017},                    // 24 pictures per second
      {25.0, 90000, 10, 0x1000 | (1 << 19) | 10},           // tc0 1:00:00:00 plus 10
      {25.0, 24 * 3600 * 25, 5, 0x1005},                    // 24 hours wrap to 0
      {60.0, 0, 23 * 3600 * 60 + 59 * 3600 + 59 * 60 + 59,  // 23:59:59, picture 59
       (23 << 19) | (59 << 13) | 0x1000 | (59 << 6) | 59},
  };
  for (const Case &c : cases) {
    auto e = make_encoder();
    e->param.frame_rate = c.frame_rate;
    e->param.tc0 = c.tc0;
    EXPECT_EQ(time_code(e->param, c.first_frame), c.expect) << c.first_frame;
    putgophdr(*e, c.first_frame, 0);
    BitReader r{written(e->bits)};
    EXPECT_EQ(r.get(32), 0x1B8);
    EXPECT_EQ(r.get(25), c.expect);
    EXPECT_EQ(r.get(2), 0);  // open, broken_link 0
  }
  auto e = make_encoder();
  e->param.frame_rate = 25.0;
  putgophdr(*e, 0, 1);
  // The 25 bits of time code 0 hold only the marker, which gives the 08; closed_gop 1 follows in
  // the second bit of the last byte, then broken_link 0 and five fill bits make it 40.
  EXPECT_EQ(bytes_of(*e), hex("00 00 01 B8 00 08 00 40"));
}

// Film frames shown as 3, 2, 3, 2 fields start at fields 0 3 5 8 10 13 15
// 18 20 ..., so in display frames 0 1 2 4 5 6 7 9 10 ...; 12 film frames
// are 15 display frames, 48 are 60 (0:00:02, picture 0 at 30 Hz).
TEST(GopHeader, PulldownTimeCodesCountDisplayFrames) {
  // A film frame's display frame is its first field halved and rounded down: frame 3 starts at
  // field 8 and gives 4, so 3 is missing from the list, as is 8.
  const int display[] = {0, 1, 2, 4, 5, 6, 7, 9, 10};
  for (int f = 0; f < 9; f++) EXPECT_EQ(pulldown_display_frame(f), display[f]) << f;
  EXPECT_EQ(pulldown_display_frame(12), 15);
  auto e = make_encoder();
  e->param.frame_rate = 30000.0 / 1001.0;
  e->param.pulldown = 1;
  // Film frame 48 tells the two counts apart: it becomes display frame 60, second 2 picture 0,
  // whereas 48 used directly would give second 1 picture 18.
  putgophdr(*e, 48, 1);
  BitReader r{written(e->bits)};
  EXPECT_EQ(r.get(32), 0x1B8);
  EXPECT_EQ(r.get(25), 0x1000 | (2 << 6));
}

TEST(PictureHeader, FCodesAfterVbvDelay) {
  struct Case {
    int mpeg1, type, forw, back;
    const char *tail;  // bits after vbv_delay, up to the fill
  };
  const Case cases[] = {
      {1, P_TYPE, 3, 15, "0 011 0"},      {0, P_TYPE, 3, 15, "0 111 0"},
      {1, B_TYPE, 3, 2, "0 011 0 010 0"}, {0, B_TYPE, 3, 2, "0 111 0 111 0"},
      {1, I_TYPE, 15, 15, "0"},           {0, I_TYPE, 15, 15, "0"},
  };
  for (const Case &c : cases) {
    auto e = make_encoder(c.mpeg1);
    set_pal(*e);
    e->pic.pict_type = c.type;
    e->pic.pict_struct = FRAME_PICTURE;
    // 517 needs all 10 bits of temporal_reference, so a cut to fewer bits would show.
    e->pic.temp_ref = 517;
    e->pic.forw_hor_f_code = c.forw;
    e->pic.back_hor_f_code = c.back;
    // The vertical codes differ from the horizontal ones, so writing the wrong field would put 101
    // in the tail.
    e->pic.forw_vert_f_code = e->pic.back_vert_f_code = 5;
    testing::internal::CaptureStderr();
    putpicthdr(*e);
    testing::internal::GetCapturedStderr();
    std::string s = written(e->bits);
    BitReader r{s};
    EXPECT_EQ(r.get(32), 0x100);
    EXPECT_EQ(r.get(10), 517);
    EXPECT_EQ(r.get(3), c.type);
    // Compared with the field as the call left it; no particular delay is expected.
    EXPECT_EQ(r.get(16), e->pic.vbv_delay);
    // Takes all the remaining bits, so a surplus bit after the tail fails as well.
    EXPECT_EQ(s.substr(r.pos), bits(c.tail)) << c.mpeg1 << " " << c.type;
  }
}

// vbv_delay is computed once the picture start code is out: the VBV model
// sees the bit count just after it.
TEST(PictureHeader, VbvDelayComputedAfterStartCode) {
  auto e = make_encoder();
  set_pal(*e);
  e->pic.pict_type = I_TYPE;
  e->pic.pict_struct = FRAME_PICTURE;
  e->bits.putbits(0x55, 8);  // earlier stream content, then 4 pending bits
  e->bits.putbits(0x5, 4);
  std::FILE *stat = std::tmpfile();
  ASSERT_NE(stat, nullptr);
  // The bit count seen by the VBV model is only visible in the text it writes to the statistics
  // file, so the test gives it a temporary one.
  e->io.statfile = stat;
  testing::internal::CaptureStderr();
  putpicthdr(*e);
  testing::internal::GetCapturedStderr();
  // Switching a stream from writing to reading needs a reposition in between, and the text has to
  // be read from its start.
  std::rewind(stat);
  std::string text;
  for (int c; (c = std::fgetc(stat)) != EOF;) text += static_cast<char>(c);
  std::fclose(stat);
  // 8 + 4 bits, filled to 16, plus the 32-bit start code.
  EXPECT_NE(text.find("(bitcount=48,"), std::string::npos) << text;
}

TEST(PictureCodingExtension, WorkedBytesAndFlags) {
  auto e = make_encoder();
  set_pal(*e);
  e->pic.forw_hor_f_code = e->pic.forw_vert_f_code = 2;
  e->pic.back_hor_f_code = e->pic.back_vert_f_code = 15;
  e->param.dc_prec = 1;
  e->pic.pict_struct = FRAME_PICTURE;
  e->pic.topfirst = 1;
  e->pic.q_scale_type = 1;
  e->pic.intravlc = 1;
  putpictcodext(*e);
  // After the extension id 8 come the codes 2 2 15 15, then dc_prec 01 and structure 11, which
  // make the F7. The ten flags 1 0 0 1 1 0 0 0 0 0 and six fill bits make 98 00.
  EXPECT_EQ(bytes_of(*e), hex("00 00 01 B5 82 2F F7 98 00"));

  struct Case {
    int pict_struct, topfirst, chroma_format, prog_frame, repeatfirst;
    const char *flags;  // top_field_first .. composite_display_flag
  };
  // Both field rows set topfirst to 1, so they fail if the parameter is passed through unchanged.
  // The two frame rows share prog_frame 1 and differ in chroma format, which shows that
  // chroma_420_type follows prog_frame for 4:2:0 only.
  const Case cases[] = {
      {TOP_FIELD, 1, 1, 0, 0, "0 0 0 0 0 0 0 0 0 0"},  // fields: top_field_first 0
      {BOTTOM_FIELD, 1, 1, 0, 0, "0 0 0 0 0 0 0 0 0 0"},
      {FRAME_PICTURE, 1, 1, 1, 1, "1 0 0 0 0 0 1 1 1 0"},  // 4:2:0: chroma_420_type = prog
      {FRAME_PICTURE, 0, 2, 1, 0, "0 0 0 0 0 0 0 0 1 0"},  // 4:2:2: chroma_420_type 0
  };
  for (const Case &c : cases) {
    auto f = make_encoder();
    f->pic.pict_struct = c.pict_struct;
    f->pic.topfirst = c.topfirst;
    f->param.chroma_format = c.chroma_format;
    f->param.prog_frame = c.prog_frame;
    f->pic.repeatfirst = c.repeatfirst;
    putpictcodext(*f);
    std::string s = written(f->bits);
    BitReader r{s};
    // Skips the start code, the extension id, the four f_codes and intra_dc_precision, up to
    // picture_structure.
    r.get(32 + 4 + 16 + 2);
    EXPECT_EQ(r.get(2), c.pict_struct);
    EXPECT_EQ(s.substr(r.pos, 10), bits(c.flags)) << c.pict_struct << c.chroma_format;
  }
}

TEST(SequenceEnd, AlignsThenEndCode) {
  auto e = make_encoder();
  e->bits.putbits(5, 3);
  putseqend(*e);
  EXPECT_EQ(e->bits.bitcount(), 40);
  // The bits 101 are filled to A0, which gives 8 + 32 = 40 bits. The bytes are read without a
  // further alignbits, so the end code must already be flushed.
  EXPECT_EQ(e->bits.bytes(), hex("A0 00 00 01 B7"));  // nothing left pending
}

// With no pictures the sequence loop writes the headers, the user data and
// the end code only.
TEST(PutSeq, HeaderOnlyStreams) {
  struct Case {
    int mpeg1;
    const char *id;
    const char *expect;
  };
  const Case cases[] = {
      {0, "Test\n",
       "00 00 01 B3 2D 02 40 23 0C 35 23 80  00 00 01 B5 14 82 00 01 00 00"
       "  00 00 01 B5 25 05 05 05 0B 42 12 00  00 00 01 B2 54 65 73 74 0A  00 00 01 B7"},
      {0, "\n",  // a bare line end gives no user data
       "00 00 01 B3 2D 02 40 23 0C 35 23 80  00 00 01 B5 14 82 00 01 00 00"
       "  00 00 01 B5 25 05 05 05 0B 42 12 00  00 00 01 B7"},
      {1, "x\n",  // MPEG-1: no extensions
       "00 00 01 B3 2D 02 40 23 0C 35 23 80  00 00 01 B2 78 0A  00 00 01 B7"},
      {1, "", "00 00 01 B3 2D 02 40 23 0C 35 23 80  00 00 01 B7"},
  };
  for (const Case &c : cases) {
    auto e = make_encoder(c.mpeg1);
    set_pal(*e);
    e->param.id_string = c.id;
    e->param.N = 12;
    e->param.M = 3;
    // Zero frames keeps the picture loop from running, so no source pictures are needed; N and M
    // are still set to ordinary values.
    e->param.nframes = 0;
    putseq(*e);
    // putseq has to finish on a byte boundary by itself, as nothing aligns the stream between the
    // call and the comparison.
    EXPECT_EQ(e->bits.bitcount() % 8, 0);
    EXPECT_EQ(e->bits.bytes(), hex(c.expect)) << c.mpeg1 << " " << c.id;
  }
}
