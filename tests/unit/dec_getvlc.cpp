// The macroblock-level VLC decoders against code-word lists written out by
// hand, against the shared lists their tables are built from, and their
// invalid-code handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/vlc_tables.h"
#include "dec_testutil.h"
#include "decoder/getbits.h"
#include "decoder/getvlc.h"

namespace quell::dec {
namespace {

using test::BitPacker;
using test::Stream;

// Counts only the binary digits, so blanks that group a code for reading do not enter the length.
int length_of(const std::string &bits) {
  int n = 0;
  for (char c : bits) n += (c == '0' || c == '1');
  return n;
}

// The trailing bits must not change the result; each code is tried with
// two different continuations, which also reveal how many bits were taken.
constexpr uint32_t kTails[] = {0xFFFF, 0x0F0F};

// One expectation: the bits as text, with optional blanks as in "00 1", and the number the decoder
// must return for them.
struct Case {
  std::string code;
  int value;
};

// Runs each code on a fresh Stream per tail, so no decoder state or fault carries over between
// cases. Setup takes the Decoder before the decode call, because state such as the picture type
// selects the code table. Correct value, clear Fault_Flag and correct length are checked
// separately, since a decoder can get one right and another wrong.
template <class Setup, class Decode>
void check_codes(const std::vector<Case> &cases, Setup setup, Decode decode) {
  for (const Case &c : cases) {
    // The 0x0F0F tail is the one that exposes a wrong length. Taking one bit too many makes the
    // later read give 0x1E1F, and one too few gives 0x0787 or 0x8787. With 0xFFFF one bit too many
    // still reads 0xFFFF, because more ones follow, but that tail does show whether ones behind
    // the code disturb the value.
    for (uint32_t tail : kTails) {
      BitPacker bp;
      bp.put_bits(c.code);
      bp.put(tail, 16);
      // Keeps known bits behind the tail, so a look-ahead or an overlong read still falls on
      // written data.
      bp.put(0xFFFFFFFF, 32);
      Stream s(bp.out);
      setup(*s);
      // Must run before the Get_Bits check below, which relies on the decoder having moved the
      // read position to the end of the code.
      EXPECT_EQ(decode(*s), c.value) << "code " << c.code;
      EXPECT_EQ((*s).Fault_Flag, 0) << "code " << c.code;
      EXPECT_EQ(Get_Bits(*s, 16), tail) << "code " << c.code << " consumed a wrong length";
    }
  }
}

// Setup for decoders that are tested without choosing any picture or layer state first.
void nothing(Decoder &) {}

// Flag values: 1 intra, 2 pattern, 4 backward, 8 forward, 16 quant,
// 32 weight code follows, 64 predicted from the lower layer only.
TEST(GetVlc, MacroblockTypeIPictureAndD) {
  // 17 is 16 + 1, an intra macroblock that also carries a new quantiser.
  check_codes(
      {{"1", 1}, {"01", 17}}, [](Decoder &d) { d.pic.picture_coding_type = I_TYPE; },
      Get_macroblock_type);
  // Only one code is listed for D pictures. A leading 0 is invalid there and is tested in
  // InvalidMacroblockTypes.
  check_codes(
      {{"1", 1}}, [](Decoder &d) { d.pic.picture_coding_type = D_TYPE; }, Get_macroblock_type);
}

// The values are sums of the flags above: "1" gives 10 = 8 + 2, forward with pattern, and "00010"
// gives 26 = 16 + 8 + 2, the same with quant.
TEST(GetVlc, MacroblockTypePPicture) {
  check_codes(
      {{"1", 10},
       {"01", 2},
       {"001", 8},
       {"00011", 1},
       {"00010", 26},
       {"00001", 18},
       {"000001", 17}},
      [](Decoder &d) { d.pic.picture_coding_type = P_TYPE; }, Get_macroblock_type);
}

// In the three shortest code pairs the last bit adds the pattern flag: "10" is 12 = 8 + 4 and "11"
// is 14 = 12 + 2. The longer codes do not follow that scheme, so each is spelled out.
TEST(GetVlc, MacroblockTypeBPicture) {
  check_codes(
      {{"10", 12},
       {"11", 14},
       {"010", 4},
       {"011", 6},
       {"0010", 8},
       {"0011", 10},
       {"00011", 1},
       {"00010", 30},
       {"000011", 26},
       {"000010", 22},
       {"000001", 17}},
      [](Decoder &d) { d.pic.picture_coding_type = B_TYPE; }, Get_macroblock_type);
}

// Here 0 is a legal result, for "001". It equals the value returned for an invalid code, so the
// Fault_Flag check in check_codes is what tells the two apart.
TEST(GetVlc, MacroblockTypeSnrLayerIgnoresPictureType) {
  for (int type : {I_TYPE, P_TYPE, B_TYPE})
    check_codes(
        {{"1", 2}, {"01", 18}, {"001", 0}},
        [type](Decoder &d) {
          d.pic.picture_coding_type = type;
          d.ld->scalable_mode = SC_SNR;
        },
        Get_macroblock_type);
}

// The flag 64 appears alone or with others: 66 = 64 + 2 and 82 = 64 + 16 + 2.
TEST(GetVlc, MacroblockTypeSpatialIPicture) {
  check_codes(
      {{"1", 1}, {"01", 17}, {"0011", 66}, {"0010", 82}, {"0001", 64}},
      [](Decoder &d) {
        d.pic.picture_coding_type = I_TYPE;
        d.ld->spatial_picture_flag = 1;
      },
      Get_macroblock_type);
}

// The flag 32 joins the ordinary ones here: 42 = 32 + 8 + 2 and 58 = 32 + 16 + 8 + 2. P and B use
// different tables for the same bits, so "000111" is 34 in a P picture and 38 in a B picture.
TEST(GetVlc, MacroblockTypeSpatialPAndBPictures) {
  check_codes(
      {{"10", 10},
       {"011", 42},
       {"0000100", 2},
       {"000111", 34},
       {"0010", 8},
       {"0000111", 32},
       {"0011", 40},
       {"010", 26},
       {"000100", 58},
       {"0000110", 18},
       {"0000101", 50},
       {"11", 66},
       {"000101", 82},
       {"000110", 64},
       {"0000011", 1},
       {"0000010", 17}},
      [](Decoder &d) {
        d.pic.picture_coding_type = P_TYPE;
        d.ld->spatial_picture_flag = 1;
      },
      Get_macroblock_type);
  // B codes run up to nine bits, against seven for P.
  check_codes(
      {{"10", 12},        {"11", 14},        {"010", 4},        {"011", 6},
       {"0010", 8},       {"0011", 10},      {"000110", 36},    {"000111", 38},
       {"000100", 40},    {"000101", 42},    {"0000110", 1},    {"0000111", 30},
       {"0000100", 26},   {"0000101", 22},   {"00000100", 58},  {"00000101", 54},
       {"000001100", 17}, {"000001101", 66}, {"000001110", 82}, {"000001111", 64}},
      [](Decoder &d) {
        d.pic.picture_coding_type = B_TYPE;
        d.ld->spatial_picture_flag = 1;
      },
      Get_macroblock_type);
}

// An invalid code reports, sets Fault_Flag and returns a harmless value;
// only the bit-by-bit I and D decoders consume their bits.
TEST(GetVlc, InvalidMacroblockTypes) {
  const struct {
    int type, spatial, snr;
    std::string code;
    int value, consumed;
  } cases[] = {
      {I_TYPE, 0, 0, "00", 17, 2},       {D_TYPE, 0, 0, "0", 1, 1},
      {P_TYPE, 0, 0, "000000", 0, 0},    {B_TYPE, 0, 0, "000000", 0, 0},
      {I_TYPE, 1, 0, "0000", 0, 0},      {P_TYPE, 1, 0, "0000001", 0, 0},
      {P_TYPE, 1, 0, "0000000", 0, 0},   {B_TYPE, 1, 0, "00000011", 0, 0},
      {B_TYPE, 1, 0, "000000001", 0, 0}, {P_TYPE, 0, 1, "000", 0, 0},
  };
  for (const auto &c : cases) {
    BitPacker bp;
    bp.put_bits(c.code);
    bp.put_bits("0000000000");  // keeps every continuation invalid
    // A pattern behind the zeros gives the position away: a run of zeros alone would look the same
    // after a shift by a few bits.
    bp.put(0xA5A5, 16);
    Stream s(bp.out);
    Decoder &d = *s;
    d.pic.picture_coding_type = c.type;
    d.base.spatial_picture_flag = c.spatial;
    d.base.scalable_mode = c.snr ? SC_SNR : 0;
    // The message is compared below, so it must not be suppressed.
    d.opt.Quiet_Flag = 0;
    // Capture has to start before the decode call and be collected right after it, so that the
    // text belongs to this one call.
    testing::internal::CaptureStderr();
    int v = Get_macroblock_type(d);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(v, c.value) << c.code;
    EXPECT_EQ(d.Fault_Flag, 1) << c.code;
    EXPECT_EQ(out, "Invalid macroblock_type code\n") << c.code;
    // The bits not consumed are still there.
    BitPacker rest;
    // These codes hold no blanks, so a character index is also a bit index.
    rest.put_bits(c.code.substr(c.consumed));
    rest.put_bits("0000000000");
    rest.put(0xA5A5, 16);
    int n = length_of(c.code) - c.consumed + 10 + 16;
    // The expected bits are taken from each byte starting at the top: k = 0 is bit 7 of byte 0, k
    // = 9 is bit 6 of byte 1.
    for (int k = 0; k < n; ++k)
      ASSERT_EQ(Get_Bits1(d), unsigned((rest.out[k / 8] >> (7 - k % 8)) & 1)) << c.code;
  }
}

// An unknown picture type is handled differently from a bad code: it also returns 0 and consumes
// nothing, but Fault_Flag stays 0. Quiet_Flag changes the message only.
TEST(GetVlc, UnknownPictureTypeReportedUnlessQuiet) {
  for (int quiet = 0; quiet < 2; ++quiet) {
    BitPacker bp;
    bp.put(0xFFFFFFFF, 32);
    Stream s(bp.out);
    (*s).pic.picture_coding_type = 5;
    (*s).opt.Quiet_Flag = quiet;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Get_macroblock_type(*s), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              quiet ? "" : "Get_macroblock_type(): unrecognized picture coding type\n");
    EXPECT_EQ((*s).Fault_Flag, 0);
    EXPECT_EQ(Show_Bits(*s, 32), 0xFFFFFFFFu);
  }
}

// macroblock_address_increment.
const std::vector<Case> kIncrements = {
    {"1", 1},
    {"011", 2},
    {"010", 3},
    {"0011", 4},
    {"0010", 5},
    {"00011", 6},
    {"00010", 7},
    {"0000111", 8},
    {"0000110", 9},
    {"00001011", 10},
    {"00001010", 11},
    {"00001001", 12},
    {"00001000", 13},
    {"00000111", 14},
    {"00000110", 15},
    {"0000010111", 16},
    {"0000010110", 17},
    {"0000010101", 18},
    {"0000010100", 19},
    {"0000010011", 20},
    {"0000010010", 21},
    {"00000100011", 22},
    {"00000100010", 23},
    {"00000100001", 24},
    {"00000100000", 25},
    {"00000011111", 26},
    {"00000011110", 27},
    {"00000011101", 28},
    {"00000011100", 29},
    {"00000011011", 30},
    {"00000011010", 31},
    {"00000011001", 32},
    {"00000011000", 33},
};

TEST(GetVlc, MacroblockAddressIncrement) {
  check_codes(kIncrements, nothing, Get_macroblock_address_increment);
  // Each escape adds 33 to the increment that finally follows, and stuffing adds nothing. Two
  // escapes and "011" give 33 + 33 + 2 = 68; escape, stuffing and "0010" give 33 + 5 = 38.
  const std::string escape = "00000001000", stuffing = "00000001111";
  check_codes({{escape + "1", 34},
               {escape + escape + "011", 68},
               {stuffing + stuffing + escape + "1", 34},
               {stuffing + "00000011000", 33},
               {escape + stuffing + "0010", 38}},
              nothing, Get_macroblock_address_increment);
}

// The codes probe gaps in the table: all zeros, 9 between the escape (8) and stuffing (15), and 23
// just below the lowest ordinary code, 24. The fallback is 1 rather than 0, the same as a valid
// "1", so only Fault_Flag marks the failure.
TEST(GetVlc, InvalidMacroblockAddressIncrement) {
  for (std::string code : {"00000000000", "00000001001", "00000010111"}) {
    BitPacker bp;
    bp.put_bits(code);
    bp.put(0, 21);
    Stream s(bp.out);
    (*s).opt.Quiet_Flag = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Get_macroblock_address_increment(*s), 1) << code;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Invalid macroblock_address_increment code\n");
    EXPECT_EQ((*s).Fault_Flag, 1);
    // The code text is parsed as binary, so "00000010111" must still show as 23 in the next 11
    // bits.
    EXPECT_EQ(Show_Bits(*s, 11), unsigned(std::stoi(code, nullptr, 2))) << "nothing consumed";
  }
}

// coded_block_pattern.
TEST(GetVlc, CodedBlockPattern) {
  // "000000001" is a valid code for 0 and must leave Fault_Flag clear.
  check_codes({{"111", 60},       {"1101", 4},       {"1100", 8},       {"1011", 16},
               {"1010", 32},      {"10011", 12},     {"10010", 48},     {"10001", 20},
               {"10000", 40},     {"01111", 28},     {"01110", 44},     {"01101", 52},
               {"01100", 56},     {"01011", 1},      {"01010", 61},     {"01001", 2},
               {"01000", 62},     {"001111", 24},    {"001110", 36},    {"001101", 3},
               {"001100", 63},    {"0010111", 5},    {"0010110", 9},    {"0010101", 17},
               {"0010100", 33},   {"0010011", 6},    {"0010010", 10},   {"0010001", 18},
               {"0010000", 34},   {"00011111", 7},   {"00011110", 11},  {"00011101", 19},
               {"00011100", 35},  {"00011011", 13},  {"00011010", 49},  {"00011001", 21},
               {"00011000", 41},  {"00010111", 14},  {"00010110", 50},  {"00010101", 22},
               {"00010100", 42},  {"00010011", 15},  {"00010010", 51},  {"00010001", 23},
               {"00010000", 43},  {"00001111", 25},  {"00001110", 37},  {"00001101", 26},
               {"00001100", 38},  {"00001011", 29},  {"00001010", 45},  {"00001001", 53},
               {"00001000", 57},  {"00000111", 30},  {"00000110", 46},  {"00000101", 54},
               {"00000100", 58},  {"000000111", 31}, {"000000110", 47}, {"000000101", 55},
               {"000000100", 59}, {"000000011", 27}, {"000000010", 39}, {"000000001", 0}},
              nothing, Get_coded_block_pattern);

  // Nine zeros are one step below the lowest valid code. They return 0 as well, but with a fault.
  BitPacker bp;
  bp.put(0, 9);
  bp.put(0x1FF, 9);
  Stream s(bp.out);
  (*s).opt.Quiet_Flag = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Get_coded_block_pattern(*s), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid coded_block_pattern code\n");
  EXPECT_EQ((*s).Fault_Flag, 1);
  // Nine zeros followed by nine ones read as 0x1FF in 18 bits only if the zeros have not been
  // skipped.
  EXPECT_EQ(Show_Bits(*s, 18), 0x1FFu);
}

// motion_code, the sign being the last bit.
TEST(GetVlc, MotionCode) {
  // A sign bit of 0 means positive: "010" is 1 and "011" is -1. The code "1" for zero has no sign
  // bit.
  check_codes({{"00000011001", -16},
               {"00000011011", -15},
               {"00000011101", -14},
               {"00000011111", -13},
               {"00000100001", -12},
               {"00000100011", -11},
               {"0000010011", -10},
               {"0000010101", -9},
               {"0000010111", -8},
               {"00000111", -7},
               {"00001001", -6},
               {"00001011", -5},
               {"0000111", -4},
               {"00011", -3},
               {"0011", -2},
               {"011", -1},
               {"1", 0},
               {"010", 1},
               {"0010", 2},
               {"00010", 3},
               {"0000110", 4},
               {"00001010", 5},
               {"00001000", 6},
               {"00000110", 7},
               {"0000010110", 8},
               {"0000010100", 9},
               {"0000010010", 10},
               {"00000100010", 11},
               {"00000100000", 12},
               {"00000011110", 13},
               {"00000011100", 14},
               {"00000011010", 15},
               {"00000011000", 16}},
              nothing, Get_motion_code);
}

TEST(GetVlc, InvalidMotionCodeNamesAddressAndPicture) {
  BitPacker bp;
  // The first 0 rules out the one-bit code for zero and is taken on its own. The next 11 bits
  // match no code and stay, showing 0x00B; had the first 0 stayed too, they would show 0x005.
  bp.put_bits("0 00000001011");
  bp.put(0, 20);
  Stream s(bp.out);
  Decoder &d = *s;
  d.opt.Quiet_Flag = 0;
  // Both numbers are set to distinct non-zero values so that the message shows whether each one
  // lands in its own place.
  d.position.MBA = 17;
  d.position.bitstream_framenum = 4;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Get_motion_code(d), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid motion_vector code (MBA 17, pic 4)\n");
  EXPECT_EQ(d.Fault_Flag, 1);
  EXPECT_EQ(Show_Bits(d, 11), 0x00Bu) << "only the leading 0 is consumed";
}

// Zero takes one bit and the other values two, the second bit being the sign.
TEST(GetVlc, DualPrimeDifferential) {
  check_codes({{"0", 0}, {"10", 1}, {"11", -1}}, nothing, Get_dmvector);
}

// dct_dc_size luminance and chrominance with the differential bits that follow: a leading 0
// in the size bits makes the value negative, d - (2^size - 1).
TEST(GetVlc, DcDifferentials) {
  // In "101 010" the size is 3 and the bits are 2, giving 2 - 7 = -5. Size 0, "100", has no bits
  // after it. The last two rows are the extremes for size 11, the largest tested.
  check_codes({{"100", 0},
               {"00 1", 1},
               {"00 0", -1},
               {"01 10", 2},
               {"01 01", -2},
               {"101 111", 7},
               {"101 010", -5},
               {"110 1000", 8},
               {"1110 00000", -31},
               {"11110 111111", 63},
               {"111110 1000000", 64},
               {"1111110 00000000", -255},
               {"11111110 100000000", 256},
               {"111111110 0000000000", -1023},
               {"111111111 11111111111", 2047},
               {"111111111 00000000000", -2047}},
              nothing, Get_Luma_DC_dct_diff);
  // The size codes differ from luminance: "00" is size 0 here but size 1 there. In "1110 0111" the
  // size is 4 and the bits are 7, giving 7 - 15 = -8.
  check_codes({{"00", 0},
               {"01 1", 1},
               {"10 00", -3},
               {"110 100", 4},
               {"1110 0111", -8},
               {"11110 10000", 16},
               {"111110 000000", -63},
               {"1111110 1111111", 127},
               {"11111110 00000000", -255},
               {"111111110 100000000", 256},
               {"1111111110 0000000000", -1023},
               {"1111111111 11111111111", 2047}},
              nothing, Get_Chroma_DC_dct_diff);
}

// The lookup tables are derived from the shared code lists: every code word
// of every list goes through the reader and must give its value and take
// exactly its length (a wrong length shows in the bits left behind).
template <class List>
std::vector<Case> cases_of(const List &codes, const std::string &suffix = "") {
  std::vector<Case> out;
  for (const vlc::Code &c : codes) out.push_back({std::string(c.bits) + suffix, c.val});
  return out;
}

// This compares the reader with the lists its tables come from, so a wrong entry in a list would
// pass here. The hand-written cases above are what catch that, and both kinds of test are needed.
TEST(GetVlc, EveryCodeOfTheSharedListsDecodes) {
  // Holds the decoder state that selects a table next to the codes expected from it.
  struct TypeList {
    int picture_type, spatial, snr;
    std::vector<Case> cases;
  };
  const TypeList types[] = {{I_TYPE, 0, 0, cases_of(vlc::macroblock_type_I_codes)},
                            {P_TYPE, 0, 0, cases_of(vlc::macroblock_type_P_codes)},
                            {B_TYPE, 0, 0, cases_of(vlc::macroblock_type_B_codes)},
                            {I_TYPE, 1, 0, cases_of(vlc::macroblock_type_spatial_I_codes)},
                            {P_TYPE, 1, 0, cases_of(vlc::macroblock_type_spatial_P_codes)},
                            {B_TYPE, 1, 0, cases_of(vlc::macroblock_type_spatial_B_codes)},
                            {P_TYPE, 0, 1, cases_of(vlc::macroblock_type_snr_codes)}};
  for (const TypeList &t : types)
    check_codes(
        t.cases,
        [&t](Decoder &d) {
          d.pic.picture_coding_type = t.picture_type;
          d.ld->spatial_picture_flag = t.spatial;
          // Written only for the SNR row; the other rows keep the mode a new Stream starts with.
          if (t.snr) d.ld->scalable_mode = SC_SNR;
        },
        Get_macroblock_type);

  check_codes(cases_of(vlc::macroblock_address_increment_codes), nothing,
              Get_macroblock_address_increment);
  check_codes(cases_of(vlc::coded_block_pattern_codes), nothing, Get_coded_block_pattern);
  check_codes(cases_of(vlc::dmvector_codes), nothing, Get_dmvector);

  // A non-zero motion_code is followed by its sign: 0 positive.
  std::vector<Case> motion;
  // The list holds magnitudes without the sign, so a non-zero entry yields two cases, and zero
  // yields one with nothing appended.
  for (const vlc::Code &c : vlc::motion_code_codes) {
    motion.push_back({std::string(c.bits) + (c.val ? "0" : ""), c.val});
    if (c.val) motion.push_back({std::string(c.bits) + "1", -c.val});
  }
  check_codes(motion, nothing, Get_motion_code);

  // dct_dc_size s, then s one bits: the differential 2^s - 1.
  for (int chroma : {0, 1}) {
    std::vector<Case> dc;
    // Copying into a vector gives both branches of the conditional one type. The loop keeps that
    // temporary alive until it ends. Size 3 appends "111" and expects 7, and size 0 appends
    // nothing and expects 0. Negative differentials are covered by DcDifferentials only.
    for (const vlc::Code &c :
         chroma ? std::vector<vlc::Code>(std::begin(vlc::dct_dc_size_chrominance_codes),
                                         std::end(vlc::dct_dc_size_chrominance_codes))
                : std::vector<vlc::Code>(std::begin(vlc::dct_dc_size_luminance_codes),
                                         std::end(vlc::dct_dc_size_luminance_codes)))
      dc.push_back({std::string(c.bits) + std::string(size_t(c.val), '1'), (1 << c.val) - 1});
    check_codes(dc, nothing, chroma ? Get_Chroma_DC_dct_diff : Get_Luma_DC_dct_diff);
  }
}

}  // namespace
}  // namespace quell::dec
