/*
 * Checks the encoder's picture statistics and its picture heading by feeding them small pictures
 * whose results can be worked out by hand. The error measure is first tested directly on two
 * arrays. The other tests run a report through a helper that points the encoder's statistics
 * stream at a temporary file and hands back the text. That text is compared character by
 * character, or by fragments in one test, so a change in spacing or rounding of the reports shows
 * up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "enc_picio_fixture.h"
#include "encoder/motion.h"
#include "encoder/stats.h"

namespace {

using namespace quell::enc;
using namespace quell::enc::test;

// Runs `body` with the statistics stream on a temporary file and returns what it wrote.
template <class F>
std::string captured(Encoder &e, F body) {
  std::FILE *f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  // Must be set before body runs, because the reports write to whatever stream the encoder holds
  // at that moment.
  e.io.statfile = f;
  body();
  std::string out;
  // A stream that was just written has to be repositioned before it may be read.
  std::rewind(f);
  // An int, so that EOF stays distinct from a byte of value 0xFF.
  int c;
  while ((c = std::fgetc(f)) != EOF) out += static_cast<char>(c);
  std::fclose(f);
  // The file is closed by now; clearing the pointer keeps the encoder from holding a dead stream
  // between captures.
  e.io.statfile = nullptr;
  return out;
}

TEST(CalcSNR1, VarianceOfSourceAndMeanSquaredError) {
  // Source columns alternate 0 and 10 (mean 5, variance 25); the
  // reconstruction is 2 higher everywhere (MSE 4). Rows are 6 apart, 4 used.
  uint8_t org[6 * 3], rec[6 * 3];
  for (int i = 0; i < 18; i++) {
    // The row spacing 6 is even, so i & 1 is also the parity of the column. A sample of 200 taken
    // from columns 4 or 5 would upset both results.
    org[i] = i % 6 < 4 ? (i & 1) * 10 : 200;  // columns 4, 5 lie outside
    rec[i] = i % 6 < 4 ? org[i] + 2 : 0;
  }
  double v, e;
  calcSNR1(org, rec, 6, 4, 3, &v, &e);
  EXPECT_DOUBLE_EQ(v, 25.0);
  EXPECT_DOUBLE_EQ(e, 4.0);
  calcSNR1(org, org, 6, 4, 3, &v, &e);
  EXPECT_DOUBLE_EQ(e, 0.00001);  // an exact match is not a zero divisor
}

TEST(CalcSNR, FrameLinesHaveTheirExactFormat) {
  PicEncoder p(16, 16, CHROMA420);
  p.e.pic.pict_struct = FRAME_PICTURE;
  FrameStore org = p.frame(128), rec = p.frame(128);
  for (int i = 0; i < 256; i++) {
    org[0][i] = (i & 1) * 10;
    rec[0][i] = org[0][i] + 2;
  }
  for (int i = 0; i < 64; i++) org[2][i] = rec[2][i] = (i & 1) * 10;
  // 8 * 8 / 64 = 1, as a 4:2:0 chrominance plane of a 16 x 16 picture has 8 x 8 samples.
  rec[2][9] += 8;  // one of 64 samples off by 8: MSE 1
  std::string out = captured(p.e, [&] { calcSNR(p.e, org, rec); });
  // For Y, 10 log10(255 * 255 / 4) = 42.1 and 10 log10(25 / 4) = 7.96. U is flat, so its variance
  // of 0 gives a logarithm of minus infinity, while its error stops at 0.00001.
  EXPECT_EQ(out,
            "Y: variance=  25, MSE=  4 (42.1 dB), SNR=7.96 dB\n"
            "U: variance=   0, MSE=1e-05 (98.1 dB), SNR=-inf dB\n"
            "V: variance=  25, MSE=  1 (48.1 dB), SNR= 14 dB\n");
}

TEST(CalcSNR, MeasuresTheActiveAreaOfEachField) {
  // 30 x 28 active in a 32 x 32 coded interlaced frame. Inside the active
  // area the reconstruction is off by 3 on top-field rows and 1 on bottom
  // rows (chroma: 2 and 0); outside it, off by 100, which must not count.
  PicEncoder p(30, 28, CHROMA420, true);
  ASSERT_EQ(p.e.geom.height, 32);
  FrameStore org = p.frame(0), rec = p.frame(0);
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 32; c++) {
      uint8_t s = (c & 1) * 10;
      org[0][r * 32 + c] = s;
      // The 28 active rows hold 14 of each field, so the frame's MSE is (9 + 1) / 2 = 5, between
      // the 9 and 1 of the single fields.
      rec[0][r * 32 + c] = r < 28 && c < 30 ? s + (r & 1 ? 1 : 3) : s + 100;
    }
  for (int r = 0; r < 16; r++)
    for (int c = 0; c < 16; c++)
      for (int k : {1, 2}) {
        org[k][r * 16 + c] = 128;
        // Chrominance has 15 x 14 active samples in a 16 x 16 plane. Its source is flat, which is
        // why the expected SNR is -inf in each case.
        rec[k][r * 16 + c] = r < 14 && c < 15 ? 128 + (r & 1 ? 0 : 2) : 178;
      }
  struct Case {
    int pict_struct;
    const char *want;
  } cases[] = {
      {TOP_FIELD,
       "Y: variance=  25, MSE=  9 (38.6 dB), SNR=4.44 dB\n"
       "U: variance=   0, MSE=  4 (42.1 dB), SNR=-inf dB\n"
       "V: variance=   0, MSE=  4 (42.1 dB), SNR=-inf dB\n"},
      {BOTTOM_FIELD,
       "Y: variance=  25, MSE=  1 (48.1 dB), SNR= 14 dB\n"
       "U: variance=   0, MSE=1e-05 (98.1 dB), SNR=-inf dB\n"
       "V: variance=   0, MSE=1e-05 (98.1 dB), SNR=-inf dB\n"},
      {FRAME_PICTURE,
       "Y: variance=  25, MSE=  5 (41.1 dB), SNR=6.99 dB\n"
       "U: variance=   0, MSE=  2 (45.1 dB), SNR=-inf dB\n"
       "V: variance=   0, MSE=  2 (45.1 dB), SNR=-inf dB\n"},
  };
  for (const Case &c : cases) {
    p.e.pic.pict_struct = c.pict_struct;
    if (c.pict_struct != FRAME_PICTURE) {
      // A field's lines are two frame lines apart. The doubling starts from width, not width2, so
      // doing it again for the second field changes nothing; the frame case runs last with these
      // values still set.
      p.e.geom.width2 = 2 * p.e.geom.width;
      p.e.geom.chrom_width2 = 2 * p.e.geom.chrom_width;
    }
    EXPECT_EQ(captured(p.e, [&] { calcSNR(p.e, org, rec); }), c.want) << c.pict_struct;
  }
}

TEST(CalcSNR, IdenticalPictureShowsTheFloorOfTheError) {
  PicEncoder p(16, 16, CHROMA444);
  p.e.pic.pict_struct = FRAME_PICTURE;
  FrameStore org = p.frame(0);
  // 4:4:4 chrominance planes are as large as luminance, so one loop bound serves all three and
  // their lines differ only in the label.
  for (int k = 0; k < 3; k++)
    for (int i = 0; i < 256; i++) org[k][i] = (i & 1) * 10;
  std::string out = captured(p.e, [&] { calcSNR(p.e, org, org); });
  // 10 log10(25 / 0.00001) = 63.98
  const std::string line = "variance=  25, MSE=1e-05 (98.1 dB), SNR= 64 dB\n";
  EXPECT_EQ(out, "Y: " + line + "U: " + line + "V: " + line);
}

// Builds one entry from the fields the statistics tests vary. The arguments are plain ints in a
// fixed order, so a swapped pair would still compile.
macroblock_info mb(int type, int motion, int cbp, int skipped, int mquant) {
  macroblock_info m;
  m.macroblock_type = type;
  m.motion_type = motion;
  m.cbp = cbp;
  m.skipped = skipped;
  m.mquant = mquant;
  return m;
}

TEST(Stats, CountsAndMapsOfAMixedPicture) {
  PicEncoder p(64, 48, CHROMA420);
  ASSERT_EQ(p.e.geom.mb_width, 4);
  ASSERT_EQ(p.e.geom.mb_height2, 3);
  const int F = MB_FORWARD, B = MB_BACKWARD, I = MB_INTRA, P = MB_PATTERN, Q = MB_QUANT;
  // Entries run left to right, then down, four to a row, matching the cells of the expected maps.
  p.e.stores.mbinfo = {// skipped P macroblock (inherits forward), two intra, forward field
                       mb(F, MC_FRAME, 0, 1, 8), mb(I | Q, MC_FRAME, 0x3F, 0, 10),
                       mb(I, MC_FRAME, 0x3F, 0, 10), mb(F | P, MC_FIELD, 0x01, 0, 12),
                       // dual prime with quant, interpolated without coefficients, interpolated
                       // field, backward field
                       mb(F | P | Q, MC_DMV, 0x03, 0, 12), mb(F | B, MC_FRAME, 0, 0, 12),
                       mb(F | B | P, MC_FIELD, 0x20, 0, 6), mb(B | P, MC_FIELD, 0x10, 0, 6),
                       // backward frame without coefficients, forward frame, no motion
                       // compensation, skipped B (interpolated; cbp bit 6 lies past block_count)
                       mb(B, MC_FRAME, 0, 0, 6), mb(F | P, MC_FRAME, 0x04, 0, 6),
                       mb(P, MC_FRAME, 0x08, 0, 7), mb(F | B, MC_FRAME, 0x41, 1, 7)};
  // The counts overlap: the two skipped macroblocks also count as forward and interpolated, giving
  // 4 and 3, but not as "not coded", which covers only the two unskipped ones with cbp 0. In the
  // quantiser map a cell is filled at the start of a row or when the value differs from its left
  // neighbour, so the 12 and the 6 are repeated in the first column.
  std::string out = captured(p.e, [&] { stats(p.e); });
  // Map cells are three characters wide: "%3d" or three spaces.
  // 12 macroblocks, 72 blocks; 20 coded blocks = 6 + 6 + 1 + 2 + 1 + 1 + 1 + 1 + 1.
  EXPECT_EQ(out,
            "\npicture statistics:\n"
            " # of intra coded macroblocks:     2 (16.7%)\n"
            " # of coded blocks:               20 (27.8%)\n"
            " # of not coded macroblocks:       2 (16.7%)\n"
            " # of skipped macroblocks:         2 (16.7%)\n"
            " # of forw. pred. macroblocks:     4 (33.3%)\n"
            " # of backw. pred. macroblocks:    2 (16.7%)\n"
            " # of interpolated macroblocks:    3 (25.0%)\n"
            "\nmacroblock_type map:\n"
            "SN IQ I  f  \n"
            "pQ DN d  b  \n"
            "BN F  0  SN \n"
            "\nmquant map:\n"
            "  8 10    12\n"
            " 12     6   \n"
            "  6     7   \n");
}

TEST(Stats, ForwardFramePictureWithQuantChanges) {
  PicEncoder p(48, 16, CHROMA420);
  // The second macroblock carries MB_QUANT but keeps the value 4, so its quantiser cell stays
  // blank: the change of value counts, not the flag. Its type cell still shows the Q.
  p.e.stores.mbinfo = {mb(MB_FORWARD | MB_PATTERN | MB_QUANT, MC_FRAME, 0x3F, 0, 4),
                       mb(MB_FORWARD | MB_PATTERN | MB_QUANT, MC_FRAME, 0x3F, 0, 4),
                       mb(MB_FORWARD | MB_PATTERN | MB_QUANT, MC_FRAME, 0x3F, 0, 31)};
  std::string out = captured(p.e, [&] { stats(p.e); });
  EXPECT_NE(out.find("\nmacroblock_type map:\nFQ FQ FQ \n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nmquant map:\n  4    31\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" # of coded blocks:               18 (100.0%)\n"), std::string::npos) << out;
}

// Windows are printed as given; f_code f allows -4 * 2^f ... 4 * 2^f - 0.5.
TEST(ReportPicture, HeadingShowsTheDirectionsThePictureUses) {
  struct Case {
    int type;
    const char *tail;  // the lines after alternate_scan
  } cases[] = {
      {I_TYPE, ""},
      {P_TYPE,
       " forward search window: -11...11 / -7...7\n"
       " forward vector range: -16...15.5 / -8...7.5\n"},
      {B_TYPE,
       " forward search window: -11...11 / -7...7\n"
       " forward vector range: -16...15.5 / -8...7.5\n"
       " backward search window: -3...3 / -5...5\n"
       " backward vector range: -32...31.5 / -64...63.5\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    // A fresh encoder for each case; the frame_pred_frame_dct and intra_vlc_format lines expect 0
    // without being set here.
    Encoder e;
    e.pic.pict_type = c.type;
    e.pic.temp_ref = 3;
    e.pic.q_scale_type = 1;
    e.pic.altscan = 1;
    e.pic.forw_hor_f_code = 2;
    e.pic.forw_vert_f_code = 1;
    e.pic.back_hor_f_code = 3;
    e.pic.back_vert_f_code = 4;
    // Four different numbers, so that a mix-up of forward with backward or horizontal with
    // vertical would show in the text.
    const SearchRanges s{11, 7, 3, 5};
    const std::string out = captured(e, [&] { report_picture(e, 4, 6, s); });
    // The leading blank in " IPB" takes index 0, so types 1, 2 and 3 pick I, P and B.
    EXPECT_EQ(out, std::string("\nFrame 4 (#6 in display order):\n") +
                       " picture_type=" + " IPB"[c.type] +
                       "\n"
                       " temporal_reference=3\n"
                       " frame_pred_frame_dct=0\n"
                       " q_scale_type=1\n"
                       " intra_vlc_format=0\n"
                       " alternate_scan=1\n" +
                       c.tail);
  }
}

}  // namespace
