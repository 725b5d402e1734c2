// The probe's header reader on tiny hand-assembled streams: the values of
// every header, where pictures start and end, slice quantiser statistics,
// and prefixes of the stream cut at every byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "probe/report.h"
#include "probe/stream.h"

namespace quell::probe {
namespace {

// Writes fields most significant bit first.
struct StreamWriter {
  std::vector<uint8_t> bytes;
  // Counts every bit so far, padding included; bytes.size() is always this divided by 8, rounded
  // up, and put() relies on that to know when a new byte is due.
  int bit_count = 0;

  void put(unsigned value, int n) {
    for (int i = n - 1; i >= 0; i--) {
      // A byte is appended as zero just before its first bit, so only one bits need setting, and
      // bits left unwritten at the end of a byte read as zero.
      if (bit_count % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bit_count % 8));
      bit_count++;
    }
  }
  void start_code(unsigned code) {
    // Start codes must be byte aligned. After the GOP header's 59 bits, for instance, the count
    // moves from 235 to 240, so the next start code begins at byte 30.
    bit_count = static_cast<int>(8 * bytes.size());  // zero bits up to the byte
    put(0x000001, 24);
    put(code, 8);
  }
  void slice(unsigned number, int quantiser_scale_code) {
    start_code(number);
    put(quantiser_scale_code, 5);
    put(0, 1);     // extra_bit_slice
    // With the 32-bit start code this makes 46 bits, so a slice takes 6 bytes once the next start
    // code aligns. The alternating bits cannot be mistaken for a start code prefix.
    put(0xAA, 8);  // stands for macroblock data
  }
};

// 352x288 at 25 Hz doubled by frame_rate_extension_n, bit_rate_extension 1,
// vbv_buffer_size_extension 2, low_delay; one GOP with two field pictures.
// Byte offsets: sequence header 0, extension 12, GOP 22, picture 30 (its
// coding extension 38, slices 47 and 53), picture 59 (extension 68, slice
// 77), sequence_end_code 83, end 87.
std::vector<uint8_t> mpeg2_field_pair() {
  StreamWriter w;
  w.start_code(0xB3);
  w.put(352, 12), w.put(288, 12), w.put(2, 4), w.put(3, 4), w.put(5000, 18), w.put(1, 1);
  w.put(40, 10), w.put(0, 1), w.put(0, 1), w.put(0, 1);
  w.start_code(0xB5);
  w.put(1, 4), w.put(0x48, 8), w.put(0, 1), w.put(1, 2), w.put(0, 2), w.put(0, 2);
  // The fields are the upper 12 bits of the bit rate, a marker bit, the upper 8 bits of the buffer
  // size, low_delay, and the frame rate extensions n = 1 and d = 0.
  w.put(1, 12), w.put(1, 1), w.put(2, 8), w.put(1, 1), w.put(1, 2), w.put(0, 5);
  w.start_code(0xB8);
  // The time code is 01:02:03:04 with a marker bit between minutes and seconds. Four different
  // values expose any swapped fields.
  w.put(0, 1), w.put(1, 5), w.put(2, 6), w.put(1, 1), w.put(3, 6), w.put(4, 6), w.put(1, 1);
  w.put(0, 1);
  w.start_code(0x00);
  w.put(0, 10), w.put(1, 3), w.put(0x1234, 16), w.put(0, 1);
  w.start_code(0xB5);  // top field, q_scale_type 1
  w.put(8, 4), w.put(0xFFFF, 16), w.put(0, 2), w.put(1, 2), w.put(0, 3), w.put(1, 1), w.put(0, 7);
  w.slice(1, 4);
  w.slice(2, 10);
  w.start_code(0x00);
  w.put(0, 10), w.put(2, 3), w.put(0xFFFF, 16), w.put(0, 1), w.put(7, 3), w.put(0, 1);
  w.start_code(0xB5);  // bottom field, linear scale, top_field_first
  // The four f_code nibbles are 1, 2, 15 and 15. The final ten zero bits include q_scale_type,
  // which selects the linear scale.
  w.put(8, 4), w.put(0x12FF, 16), w.put(0, 2), w.put(2, 2), w.put(1, 1), w.put(0, 10);
  w.slice(1, 31);
  w.start_code(0xB7);
  return w.bytes;
}

TEST(ProbeStream, ReadsEveryHeaderOfAnMpeg2FieldPair) {
  const std::vector<uint8_t> data = mpeg2_field_pair();
  ASSERT_EQ(data.size(), 87u);
  const StreamInfo s = parse_stream(data);
  EXPECT_TRUE(s.warnings.empty());
  ASSERT_EQ(s.sequences.size(), 1u);
  const SequenceInfo &q = s.sequences[0];
  EXPECT_TRUE(q.mpeg2);
  EXPECT_EQ(q.horizontal_size, 352);
  EXPECT_EQ(q.vertical_size, 288);
  EXPECT_EQ(q.aspect_ratio_information, 2);
  EXPECT_EQ(q.profile_and_level_indication, 0x48);
  // The extension supplies the bits above the header's 18, giving 262144 + 5000 = 267144 units;
  // the buffer size below is extended above its 10 bits in the same way, to 2088.
  EXPECT_EQ(q.bit_rate_units(), (1 << 18) + 5000);
  EXPECT_EQ(q.vbv_buffer_size_units(), (2 << 10) + 40);
  EXPECT_EQ(q.low_delay, 1);
  EXPECT_DOUBLE_EQ(q.frame_rate(), 50.0);  // 25 * (1 + 1) / (0 + 1)
  ASSERT_EQ(s.gops.size(), 1u);
  EXPECT_EQ(s.gops[0].offset, 22);
  // Packs the four time code fields into one decimal number, so a single comparison checks them
  // all: 1, 2, 3 and 4 give 1234.
  EXPECT_EQ(s.gops[0].hours * 1000 + s.gops[0].minutes * 100 + s.gops[0].seconds * 10 +
                s.gops[0].pictures,
            1234);
  EXPECT_EQ(s.gops[0].closed_gop, 1);
  EXPECT_EQ(s.sequence_end_offset, 83);
  EXPECT_EQ(s.total_bytes, 87);
}

TEST(ProbeStream, PlacesPicturesAndAveragesSliceQuantisers) {
  const StreamInfo s = parse_stream(mpeg2_field_pair());
  ASSERT_EQ(s.pictures.size(), 2u);
  const PictureInfo &top = s.pictures[0], &bottom = s.pictures[1];
  EXPECT_EQ(top.picture_coding_type, I_PICTURE);
  EXPECT_EQ(top.vbv_delay, 0x1234);
  EXPECT_EQ(top.picture_structure, 1);
  EXPECT_EQ(top.q_scale_type, 1);
  // A picture runs from its own start code to the next picture's, or to the sequence end code for
  // the last one. Headers ahead of it are counted separately: 240 + 232 + 0 + 192 bits make up the
  // 83 bytes before the end code.
  EXPECT_EQ(top.bits(), 8 * (59 - 30));
  EXPECT_EQ(top.header_bits(), 8 * 30);
  EXPECT_EQ(top.slices, 2);
  // Codes 4 and 10 map to the non-linear scales 4 and 12.
  EXPECT_EQ(top.qcode_min, 4);
  EXPECT_EQ(top.qcode_max, 10);
  EXPECT_EQ(top.qscale_min, 4);
  EXPECT_EQ(top.qscale_max, 12);
  EXPECT_EQ(top.qscale_sum, 16);
  EXPECT_EQ(bottom.picture_coding_type, P_PICTURE);
  EXPECT_EQ(bottom.picture_structure, 2);
  EXPECT_EQ(bottom.top_field_first, 1);
  EXPECT_EQ(bottom.f_code[0][0], 1);
  EXPECT_EQ(bottom.f_code[0][1], 2);
  EXPECT_EQ(bottom.forward_f_code, 7);
  EXPECT_EQ(bottom.bits(), 8 * (83 - 59));
  // The second field follows the first one's slices directly, with no sequence or GOP header
  // between them.
  EXPECT_EQ(bottom.header_bits(), 0);
  EXPECT_EQ(bottom.qscale_max, 62);  // linear: twice code 31
}

TEST(ProbeStream, Mpeg1KeepsTheCodeAsScaleAndFrameDefaults) {
  StreamWriter w;
  w.start_code(0xB3);
  w.put(176, 12), w.put(144, 12), w.put(1, 4), w.put(5, 4), w.put(0x3FFFF, 18), w.put(1, 1);
  w.put(20, 10), w.put(1, 1), w.put(0, 1), w.put(0, 1);
  w.start_code(0x00);
  // A B picture, so both vector directions are present: full-pel forward with f_code 2, then
  // half-pel backward with f_code 4.
  w.put(5, 10), w.put(3, 3), w.put(300, 16), w.put(1, 1), w.put(2, 3), w.put(0, 1), w.put(4, 3);
  w.put(0, 1);
  w.slice(1, 5);
  const StreamInfo s = parse_stream(w.bytes);
  ASSERT_EQ(s.sequences.size(), 1u);
  EXPECT_FALSE(s.sequences[0].mpeg2);
  EXPECT_DOUBLE_EQ(s.sequences[0].frame_rate(), 30.0);
  ASSERT_EQ(s.pictures.size(), 1u);
  const PictureInfo &p = s.pictures[0];
  EXPECT_EQ(p.temporal_reference, 5);
  EXPECT_EQ(p.full_pel_forward_vector, 1);
  EXPECT_EQ(p.forward_f_code, 2);
  EXPECT_EQ(p.backward_f_code, 4);
  // MPEG-1 has no picture coding extension to carry these two, so the parser has to report a
  // progressive frame picture by itself.
  EXPECT_EQ(p.picture_structure, 3);
  EXPECT_EQ(p.progressive_frame, 1);
  // The slice's code 5 is the scale itself here; the MPEG-2 linear rule would have given 10.
  EXPECT_EQ(p.qscale_min, 5);
  EXPECT_EQ(p.end, static_cast<long long>(w.bytes.size()));  // no end code: the data's end
  EXPECT_EQ(s.sequence_end_offset, -1);
}

TEST(ProbeStream, DumpLinesFollowTheDocumentedFormat) {
  const std::string dump = format_dump(parse_stream(mpeg2_field_pair()));
  // The newlines at both ends of the expected text make it match a whole line, so an added or
  // missing field fails. The middle figures are means over the two slices: (4 + 10) / 2 = 7 and (4
  // + 12) / 2 = 8.
  EXPECT_NE(
      dump.find("\npicture 0 offset=30 type=I tref=0 structure=1 tff=0 rff=0 progressive_frame=0 "
                "f_code=15,15,15,15 vbv_delay=4660 bits=232 header_bits=240 slices=2 "
                "q_scale_type=1 qcode=4/7.00/10 qscale=4/8.00/12\n"),
      std::string::npos)
      << dump;
  EXPECT_NE(dump.find("\ngop offset=22 time_code=01:02:03:04 drop_frame_flag=0 closed_gop=1 "
                      "broken_link=0\n"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("\nend pictures=2 sequences=1 gops=1 bytes=87 sequence_end_code=1\n"),
            std::string::npos)
      << dump;
}

// Every prefix: pictures stay inside the data, truncated headers are noted.
TEST(ProbeStream, PrefixesCutAtEveryByteStayInsideTheData) {
  const std::vector<uint8_t> full = mpeg2_field_pair();
  // The bound is inclusive, so the empty stream and the complete one are both tried.
  for (size_t length = 0; length <= full.size(); length++) {
    const std::vector<uint8_t> cut(full.begin(), full.begin() + length);
    const StreamInfo s = parse_stream(cut);
    EXPECT_LE(s.pictures.size(), 2u) << length;
    for (const PictureInfo &p : s.pictures) {
      EXPECT_LE(p.unit_start, p.offset) << length;
      // Strict, because a reported picture must hold at least one byte, even when the cut falls
      // right behind its start code.
      EXPECT_LT(p.offset, p.end) << length;
      EXPECT_LE(p.end, static_cast<long long>(length)) << length;
    }
  }
  // Cut inside the first picture header, after its start code.
  const StreamInfo s = parse_stream(std::vector<uint8_t>(full.begin(), full.begin() + 36));
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_FALSE(s.warnings.empty());
}

}  // namespace
}  // namespace quell::probe
