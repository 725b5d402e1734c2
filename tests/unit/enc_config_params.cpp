// Reading the parameter file: line rules, derived values, forcing warnings,
// search-range limits, name templates and quantiser matrices.
#include <string>
#include <utility>
#include <vector>

#include "enc_config_support.h"
#include "enc_param_fixture.h"

namespace {

using quell::test::merged;
using quell::test::mpeg1_sif;
using quell::test::Overrides;
using quell::test::read_params;
using quell::test::TempFiles;

// Pins the fixture's default file, on which the other tests lay their overrides. It must load
// without warnings, otherwise the exact warning texts expected further down would not hold.
TEST(ConfigRead, DefaultFileFillsEveryField) {
  TempFiles tmp;
  auto o = read_params(tmp.param_file());
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.warnings, "");
  const auto &e = *o.e;
  // The title keeps its line end as part of the string, unlike the names on the following lines.
  EXPECT_EQ(e.param.id_string, "Quell test sequence, MP@ML\n");
  EXPECT_EQ(e.param.tplorg, "src%d");
  EXPECT_EQ(e.param.tplref, "rec%d");
  EXPECT_EQ(e.param.iqname, "-");
  EXPECT_EQ(e.param.niqname, "-");
  EXPECT_EQ(e.param.statname, "stat.out");
  EXPECT_EQ(e.param.inputtype, 0);
  EXPECT_EQ(e.param.nframes, 12);
  EXPECT_EQ(e.param.frame0, 0);
  EXPECT_EQ(e.param.tc0, 0);
  EXPECT_EQ(e.param.N, 12);
  EXPECT_EQ(e.param.M, 3);
  EXPECT_EQ(e.param.mpeg1, 0);
  EXPECT_EQ(e.param.fieldpic, 0);
  EXPECT_EQ(e.param.horizontal_size, 720);
  EXPECT_EQ(e.param.vertical_size, 576);
  EXPECT_EQ(e.param.aspectratio, 2);
  EXPECT_EQ(e.param.frame_rate_code, 3);
  // An exact comparison is fine here, since 25 and the bit rate below are whole numbers that a
  // double holds exactly.
  EXPECT_EQ(e.param.frame_rate, 25.0);
  EXPECT_EQ(e.param.bit_rate, 5000000.0);
  EXPECT_EQ(e.param.vbv_buffer_size, 112);
  EXPECT_EQ(e.param.profile, 4);
  EXPECT_EQ(e.param.level, 8);
  EXPECT_EQ(e.param.prog_seq, 0);
  EXPECT_EQ(e.param.chroma_format, 1);
  EXPECT_EQ(e.param.video_format, 1);
  EXPECT_EQ(e.param.color_primaries, 5);
  EXPECT_EQ(e.param.transfer_characteristics, 5);
  EXPECT_EQ(e.param.matrix_coefficients, 5);
  EXPECT_EQ(e.param.display_horizontal_size, 720);
  EXPECT_EQ(e.param.display_vertical_size, 576);
  EXPECT_EQ(e.param.topfirst, 1);
  // Flags are reduced to 0 or 1 on reading, so a sum of 3 means that all three are set.
  EXPECT_EQ(e.param.qscale_tab[0] + e.param.qscale_tab[1] + e.param.qscale_tab[2], 3);
  EXPECT_EQ(e.param.intravlc_tab[0], 1);
  EXPECT_EQ(e.param.intravlc_tab[1], 0);
  EXPECT_EQ(e.param.avg_act, 0.0);
  // There is one entry per picture position within M = 3: index 0 is the P picture, and indices 1
  // and 2 are the B pictures at those distances.
  ASSERT_EQ(e.param.motion_data.size(), 3u);
  EXPECT_EQ(e.param.motion_data[0].forw_hor_f_code, 2);
  EXPECT_EQ(e.param.motion_data[0].forw_vert_search, 11);
  EXPECT_EQ(e.param.motion_data[1].forw_hor_search, 3);
  EXPECT_EQ(e.param.motion_data[1].back_vert_search, 7);
  EXPECT_EQ(e.param.motion_data[2].forw_hor_search, 7);
  EXPECT_EQ(e.param.motion_data[2].back_hor_search, 3);
}

TEST(ConfigRead, EveryLineGoesToItsField) {
  // Distinct values on every line that takes one (reserved profile: no
  // level checks), so a line read into the wrong field shows.
  TempFiles tmp;
  auto o = read_params(tmp.param_file(
      {{1, "id"},        {4, "iq.mat"},     {5, "niq.mat"},    {6, "-stats"},     {7, "2"},
       {8, "33"},        {9, "44"},         {21, "1"},         {23, "9"},         {24, "14"},
       {27, "3"},        {28, "6"},         {29, "7"},         {30, "4"},         {31, "700"},
       {32, "500"},      {33, "2"},         {35, "0 1 0"},     {36, "1 0 1"},     {37, "0 1 0"},
       {38, "0 1 1"},    {39, "1 1 0"},     {42, "77"},        {43, "88"},        {44, "123.5"},
       {45, "1001"},     {46, "1002"},      {47, "1003"},      {48, "1004"},      {49, "1005"},
       {50, "1006"},     {51, "3 4 20 21"}, {52, "5 6 22 23"}, {53, "7 8 24 25"}, {54, "9 3 26 27"},
       {55, "4 3 28 29"}}));
  ASSERT_EQ(o.error, "");
  const auto &e = *o.e;
  EXPECT_EQ(e.param.id_string, "id\n");
  EXPECT_EQ(e.param.iqname, "iq.mat");
  EXPECT_EQ(e.param.niqname, "niq.mat");
  EXPECT_EQ(e.param.statname, "-stats");
  EXPECT_EQ(e.param.inputtype, 2);
  EXPECT_EQ(e.param.nframes, 33);
  EXPECT_EQ(e.param.frame0, 44);
  EXPECT_EQ(e.param.low_delay, 1);
  EXPECT_EQ(e.param.profile, 9);
  EXPECT_EQ(e.param.level, 14);
  EXPECT_EQ(e.param.video_format, 3);
  EXPECT_EQ(e.param.color_primaries, 6);
  EXPECT_EQ(e.param.transfer_characteristics, 7);
  EXPECT_EQ(e.param.matrix_coefficients, 4);
  EXPECT_EQ(e.param.display_horizontal_size, 700);
  EXPECT_EQ(e.param.display_vertical_size, 500);
  EXPECT_EQ(e.param.dc_prec, 2);
  // Neighbouring lines have different patterns, so a table filled from the line before or after it
  // fails at one index or more.
  const int fpd[3] = {0, 1, 0}, con[3] = {1, 0, 1}, qs[3] = {0, 1, 0}, iv[3] = {0, 1, 1},
            alt[3] = {1, 1, 0};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(e.param.frame_pred_dct_tab[i], fpd[i]) << i;
    EXPECT_EQ(e.param.conceal_tab[i], con[i]) << i;
    EXPECT_EQ(e.param.qscale_tab[i], qs[i]) << i;
    EXPECT_EQ(e.param.intravlc_tab[i], iv[i]) << i;
    EXPECT_EQ(e.param.altscan_tab[i], alt[i]) << i;
  }
  EXPECT_EQ(e.param.P, 77);
  EXPECT_EQ(e.param.r, 88);
  EXPECT_EQ(e.param.avg_act, 123.5);
  EXPECT_EQ(e.param.Xi, 1001);
  EXPECT_EQ(e.param.Xp, 1002);
  EXPECT_EQ(e.param.Xb, 1003);
  EXPECT_EQ(e.param.d0i, 1004);
  EXPECT_EQ(e.param.d0p, 1005);
  EXPECT_EQ(e.param.d0b, 1006);
  ASSERT_EQ(e.param.motion_data.size(), 3u);
  const auto &m = e.param.motion_data;
  // Whole vectors are compared so that swapped horizontal and vertical values, or an f_code taken
  // for a search width, show in one message.
  EXPECT_EQ((std::vector<int>{m[0].forw_hor_f_code, m[0].forw_vert_f_code, m[0].forw_hor_search,
                              m[0].forw_vert_search}),
            (std::vector<int>{3, 4, 20, 21}));
  EXPECT_EQ((std::vector<int>{m[1].forw_hor_f_code, m[1].forw_vert_f_code, m[1].forw_hor_search,
                              m[1].forw_vert_search, m[1].back_hor_f_code, m[1].back_vert_f_code,
                              m[1].back_hor_search, m[1].back_vert_search}),
            (std::vector<int>{5, 6, 22, 23, 7, 8, 24, 25}));
  EXPECT_EQ((std::vector<int>{m[2].forw_hor_f_code, m[2].forw_vert_f_code, m[2].forw_hor_search,
                              m[2].forw_vert_search, m[2].back_hor_f_code, m[2].back_vert_f_code,
                              m[2].back_hor_search, m[2].back_vert_search}),
            (std::vector<int>{9, 3, 26, 27, 4, 3, 28, 29}));
  // The P entry has no backward fields.
  EXPECT_EQ(m[0].back_hor_f_code, 0);
  EXPECT_EQ(m[0].back_vert_search, 0);
}

TEST(ConfigRead, MotionLinesFollowM) {
  TempFiles tmp;
  // M = 1: 51 lines, one entry.
  auto o = read_params(tmp.param_file({{12, "1"}}, 51));
  ASSERT_EQ(o.error, "");
  // The file needs 50 fixed lines, one line for P and two for each B distance: 51 lines for M = 1,
  // 55 for M = 3 and 57 for M = 4.
  EXPECT_EQ(o.e->param.motion_data.size(), 1u);
  // M = 4: 57 lines; the two extra lines serve the B picture at distance 3.
  o = read_params(tmp.param_file({{12, "4"}, {56, "2 1 13 5"}, {57, "1 2 6 14"}}));
  ASSERT_EQ(o.error, "");
  ASSERT_EQ(o.e->param.motion_data.size(), 4u);
  const auto &m3 = o.e->param.motion_data[3];
  EXPECT_EQ(m3.forw_hor_f_code, 2);
  EXPECT_EQ(m3.forw_hor_search, 13);
  EXPECT_EQ(m3.forw_vert_search, 5);
  EXPECT_EQ(m3.back_vert_f_code, 2);
  EXPECT_EQ(m3.back_hor_search, 6);
  EXPECT_EQ(m3.back_vert_search, 14);
}

// The optional lines follow the motion lines; four-number lines left over
// from a larger M come between and are passed over.
TEST(ConfigRead, OptionalLinesAfterTheMotionLines) {
  // A 720x480 29.97 Hz file of progressive frames admits 2:3 pulldown.
  const Overrides ntsc_film = {{16, "480"}, {18, "4"}, {32, "480"}, {41, "1"}};
  // An nlines of -1 leaves the length to the fixture, while a positive number ends the file after
  // that many lines. The last three fields are the values expected from the first three optional
  // lines.
  struct Case {
    const char *what;
    Overrides ov;
    int nlines;
    int seqhdr, closed, pulldown;
  };
  const Case cases[] = {
      {"absent", {}, -1, 0, 0, 0},
      {"first only", {{56, "1   /* sequence headers */"}}, -1, 1, 0, 0},
      {"first two", {{56, "1"}, {57, "1"}}, -1, 1, 1, 0},
      {"second only", {{56, "0"}, {57, "1"}}, -1, 0, 1, 0},
      {"blank first line keeps 0", {{56, ""}, {57, "1"}}, -1, 0, 1, 0},
      {"third only", merged(ntsc_film, {{56, "0"}, {57, "0"}, {58, "1"}}), -1, 0, 0, 1},
      {"all three", merged(ntsc_film, {{56, "1"}, {57, "1"}, {58, "1"}}), -1, 1, 1, 1},
      {"M 1, leftover motion lines", {{12, "1"}, {56, "1"}, {57, "1"}}, -1, 1, 1, 0},
      {"M 1, right after its line", {{12, "1"}, {52, "0"}, {53, "1"}}, 53, 0, 1, 0},
      {"M 4, after its seven lines",
       {{12, "4"}, {56, "2 1 13 5"}, {57, "1 2 6 14"}, {58, "1"}, {59, "0"}},
       -1,
       1,
       0,
       0},
  };
  TempFiles tmp;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto o = read_params(tmp.param_file(c.ov, c.nlines));
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.e->param.seqhdr_every_gop, c.seqhdr);
    EXPECT_EQ(o.e->param.closed_gops, c.closed);
    EXPECT_EQ(o.e->param.pulldown, c.pulldown);
  }
  // The motion lines of M 4 are still read in full.
  auto o = read_params(tmp.param_file({{12, "4"}, {56, "2 1 13 5"}, {57, "1 2 6 14"}, {58, "1"}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.e->param.motion_data[3].back_vert_search, 14);
}

// The fourth optional line sets the variable-rate quantiser; without it the
// rate stays constant.
TEST(ConfigRead, VariableRateLine) {
  const std::pair<Overrides, int> cases[] = {
      {{}, 0},
      {{{56, "0"}, {57, "0"}, {58, "0"}}, 0},
      {{{56, "0"}, {57, "0"}, {58, "0"}, {59, "12   /* vbr_quantiser */"}}, 12},
      {{{56, "1"}, {57, "1"}, {58, "0"}, {59, "31"}}, 31},
  };
  TempFiles tmp;
  for (const auto &[ov, expected] : cases) {
    auto o = read_params(tmp.param_file(ov));
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.e->param.vbr_quantiser, expected);
  }
}

TEST(ConfigRead, LineUnitsAndRemarks) {
  TempFiles tmp;
  // A title of 253 characters and more keeps its first 253 as the user
  // data; the next line is still line 2.
  auto o = read_params(tmp.param_file({{1, std::string(253, 'x') + "abc%d remark"}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.e->param.id_string, std::string(253, 'x'));
  EXPECT_EQ(o.e->param.tplorg, "src%d");
  EXPECT_EQ(o.e->param.tplref, "rec%d");
  // Long lines elsewhere are whole lines too, however long their remark.
  o = read_params(tmp.param_file(
      {{8, "7" + std::string(300, ' ') + "remark" + std::string(100000, 'r')}, {9, "3"}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.e->param.nframes, 7);
  EXPECT_EQ(o.e->param.frame0, 3);
  // 252 characters and the line end still fit in one unit.
  o = read_params(tmp.param_file({{1, std::string(252, 'y')}}));
  ASSERT_EQ(o.error, "");
  // 252 characters plus the newline make exactly 253, the longest title that keeps its line end.
  EXPECT_EQ(o.e->param.id_string, std::string(252, 'y') + "\n");
  EXPECT_EQ(o.e->param.tplorg, "src%d");
  // Blanks before values, remarks after them; a blank name line keeps the
  // name (still empty); an empty first line is just its line end.
  o = read_params(tmp.param_file({{1, ""},
                                  {2, "   frame%03d   source frames"},
                                  {4, "    "},
                                  {15, "   704   width"},
                                  {19, "\t4.5e6 bit/s"},
                                  {35, " 1  0   1 per type"}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.e->param.id_string, "\n");
  // A name ends at the first blank, so the words after it are a remark and do not become part of
  // the template.
  EXPECT_EQ(o.e->param.tplorg, "frame%03d");
  EXPECT_EQ(o.e->param.iqname, "");
  EXPECT_EQ(o.e->param.horizontal_size, 704);
  EXPECT_EQ(o.e->param.bit_rate, 4500000.0);
  // The three numbers may be separated by differing runs of blanks, and the text after the third
  // is a remark.
  EXPECT_EQ(o.e->param.frame_pred_dct_tab[0], 1);
  EXPECT_EQ(o.e->param.frame_pred_dct_tab[1], 0);
  EXPECT_EQ(o.e->param.frame_pred_dct_tab[2], 1);
  // Huge numbers saturate instead of wrapping round into range.
  o = read_params(tmp.param_file({{15, "99999999999999999999"}}));
  // Twenty nines exceed even 64 bits, so the conversion itself has to saturate before the range
  // check sees the value.
  EXPECT_EQ(o.error, "horizontal_size must be between 1 and 16383");
  // Cut to 32 bits this number would become 720, a legal width, and the mistake would pass
  // unnoticed.
  o = read_params(tmp.param_file({{15, "4294968016"}}));  // 2^32 + 720
  EXPECT_EQ(o.error, "horizontal_size must be between 1 and 16383");
}

// Values as people write them: blanks before, a remark after at least one
// blank, a line end of either kind.
TEST(ConfigRead, ValuesAndRemarks) {
  using quell::enc::Params;
  // Each case replaces one line. The member pointer names the whole-number field to look at, so
  // one loop can serve different fields.
  struct Case {
    int line;
    const char *text;
    int Params::*field;  // the whole number it sets, or null for bit_rate
    double value;
  };
  // Covers a leading tab, a carriage return before the line end, an explicit sign, and decimals
  // with no digit on one side of the point: "1150000." is 1150000 and ".5e7" is 5000000.
  const Case cases[] = {
      {8, "5   frames to code", &Params::nframes, 5},
      {8, "\t5\r", &Params::nframes, 5},
      {8, "+5", &Params::nframes, 5},
      {9, "-3 starts before zero", &Params::frame0, -3},
      {8, "5\tframes", &Params::nframes, 5},
      {19, "1150000", nullptr, 1150000},
      {19, "1150000. bit/s", nullptr, 1150000},
      {19, ".5e7", nullptr, 5000000},
      {19, "4.5E+6", nullptr, 4500000},
      {19, "  2500000.0\t/* bit_rate */", nullptr, 2500000},
  };
  TempFiles tmp;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    auto o = read_params(tmp.param_file({{c.line, c.text}}));
    ASSERT_EQ(o.error, "");
    // A null member pointer selects bit_rate, the one decimal field in the table. The int fields
    // convert to double exactly, so equality holds for them too.
    if (c.field)
      EXPECT_EQ(o.e->param.*c.field, c.value);
    else
      EXPECT_EQ(o.e->param.bit_rate, c.value);
  }
}

// Text where a number belongs, a line short of its numbers and a file that
// ends early are fatal and say where: the line, its field and what is there.
TEST(ConfigRead, FaultsNameTheLineFieldAndText) {
  // An nlines of -1 keeps the fixture's length. Other values cut the file short to provoke the
  // "missing" message.
  struct Case {
    Overrides ov;
    std::string error;  // after "parameter file NAME "
    int nlines = -1;
  };
  // The message quotes at most 60 characters: of these 80, the first 57 appear, followed by three
  // dots.
  const std::string long_text(80, 'z');
  const Case cases[] = {
      {{{8, "abc"}}, "line 8 (number of frames): \"abc\" is not a whole number"},
      {{{8, "5O   frames"}}, "line 8 (number of frames): \"5O\" is not a whole number"},
      {{{8, "5.0"}}, "line 8 (number of frames): \"5.0\" is not a whole number"},
      {{{8, ""}}, "line 8 (number of frames): \"\" is not a whole number"},
      {{{8, "-"}}, "line 8 (number of frames): \"-\" is not a whole number"},
      {{{8, "/* 5 */"}}, "line 8 (number of frames): \"/*\" is not a whole number"},
      {{{7, "0x1"}}, "line 7 (input type): \"0x1\" is not a whole number"},
      {{{11, "twelve"}}, "line 11 (N, pictures per group): \"twelve\" is not a whole number"},
      {{{12, "3,"}}, "line 12 (M, distance between I/P pictures): \"3,\" is not a whole number"},
      {{{15, "720px"}}, "line 15 (horizontal_size): \"720px\" is not a whole number"},
      {{{17, "x2"}}, "line 17 (aspect_ratio_information): \"x2\" is not a whole number"},
      {{{19, "1,150,000"}}, "line 19 (bit_rate): \"1,150,000\" is not a decimal number"},
      {{{19, "abc"}}, "line 19 (bit_rate): \"abc\" is not a decimal number"},
      {{{19, "nan"}}, "line 19 (bit_rate): \"nan\" is not a decimal number"},
      {{{19, "inf"}}, "line 19 (bit_rate): \"inf\" is not a decimal number"},
      {{{19, "0x1p20"}}, "line 19 (bit_rate): \"0x1p20\" is not a decimal number"},
      {{{19, "1e999"}}, "line 19 (bit_rate): \"1e999\" is not a decimal number"},
      {{{19, "5e"}}, "line 19 (bit_rate): \"5e\" is not a decimal number"},
      {{{19, "."}}, "line 19 (bit_rate): \".\" is not a decimal number"},
      {{{44, "0.0x"}}, "line 44 (rate control avg_act): \"0.0x\" is not a decimal number"},
      {{{50, "1O"}}, "line 50 (rate control d0b): \"1O\" is not a whole number"},
      {{{10, "1:2"}},
       "line 10 (time code of the first frame): \"1:2\" is not a time code "
       "hh:mm:ss:ff"},
      {{{10, "1: 2:3:4"}},
       "line 10 (time code of the first frame): \"1:\" is not a time code "
       "hh:mm:ss:ff"},
      {{{10, "00:00:00:00x"}},
       "line 10 (time code of the first frame): \"00:00:00:00x\" is not "
       "a time code hh:mm:ss:ff"},
      {{{37, "1 1 x"}}, "line 37 (q_scale_type (I P B)): \"1 1 x\" is not three whole numbers"},
      {{{35, "1 1"}},
       "line 35 (frame_pred_frame_dct (I P B)): \"1 1\" is not three whole "
       "numbers"},
      {{{39, "0 0 0,"}},
       "line 39 (alternate_scan (I P B)): \"0 0 0,\" is not three whole "
       "numbers"},
      {{{51, "2 2 x 11"}},
       "line 51 (P pictures, forward motion): \"2 2 x 11\" is not four "
       "whole numbers"},
      {{{53, "1 1 7"}},
       "line 53 (B pictures at distance 1, backward motion): \"1 1 7\" is not "
       "four whole numbers"},
      {{{56, "abc"}}, "line 56 (repeat_sequence_header): \"abc\" is not a whole number"},
      {{{56, "1"}, {57, "1x"}}, "line 57 (closed_gop): \"1x\" is not a whole number"},
      {{{8, long_text}},
       "line 8 (number of frames): \"" + long_text.substr(0, 57) + "...\" is not a whole number"},
      {{}, "line 1 (title): missing, the file ends before it", 0},
      {{}, "line 8 (number of frames): missing, the file ends before it", 7},
      {{}, "line 31 (display_horizontal_size): missing, the file ends before it", 30},
      {{},
       "line 54 (B pictures at distance 2, forward motion): missing, the file ends before it",
       53},
  };
  TempFiles tmp;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    const std::string path = tmp.param_file(c.ov, c.nlines);
    auto o = read_params(path);
    // The message includes the path, which is known just at run time, so the table holds the part
    // after it. The full text is compared.
    EXPECT_EQ(o.error, "parameter file " + path + " " + c.error);
  }
}

TEST(ConfigRead, MissingFile) {
  auto o = read_params("/nonexistent-dir/none.par");
  EXPECT_EQ(o.error, "Couldn't open parameter file /nonexistent-dir/none.par");
}

// Any nonzero value counts as set, negative ones included, so -3 becomes 1. Code that adds flags
// up or uses them as an index can then rely on 0 or 1.
TEST(ConfigRead, FlagsBecomeZeroOrOne) {
  TempFiles tmp;
  auto o = read_params(tmp.param_file({{21, "7"},
                                       {34, "-3"},
                                       {35, "2 0 -1"},
                                       {36, "5 0 9"},
                                       {37, "0 4 0"},
                                       {38, "3 3 0"},
                                       {39, "0 0 -2"},
                                       {14, "2"}}));
  ASSERT_EQ(o.error, "");
  const auto &e = *o.e;
  EXPECT_EQ(e.param.low_delay, 1);
  EXPECT_EQ(e.param.topfirst, 1);
  EXPECT_EQ(e.param.fieldpic, 1);
  // These are the overrides above after reduction: "2 0 -1" becomes 1 0 1 and "0 4 0" becomes 0 1
  // 0.
  const int fpd[3] = {1, 0, 1}, con[3] = {1, 0, 1}, qs[3] = {0, 1, 0}, iv[3] = {1, 1, 0},
            alt[3] = {0, 0, 1};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(e.param.frame_pred_dct_tab[i], fpd[i]) << i;
    EXPECT_EQ(e.param.conceal_tab[i], con[i]) << i;
    EXPECT_EQ(e.param.qscale_tab[i], qs[i]) << i;
    EXPECT_EQ(e.param.intravlc_tab[i], iv[i]) << i;
    EXPECT_EQ(e.param.altscan_tab[i], alt[i]) << i;
  }
  // Normalised before the checks: mpeg1 = 2 selects the MPEG-1 limits.
  o = read_params(tmp.param_file({{13, "2"}, {15, "4096"}}));
  // A check that compared mpeg1 with 1 before it was reduced would miss the value 2 and let the
  // width of 4096 through here.
  EXPECT_EQ(o.error, "horizontal_size must be less than 4096 (MPEG-1)");
  // The encoder is still available after a failed read, and it shows the value as it stood when
  // the check failed.
  EXPECT_EQ(o.e->param.mpeg1, 1);
}

TEST(ConfigRead, FrameRateAndTimeCode) {
  TempFiles tmp;
  // Indexed by frame_rate_code - 1. The fractional rates are written as the quotients themselves,
  // so exact equality depends on the reader computing the same division.
  const double rates[8] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  // Time codes count whole pictures per second, with fractional rates rounded up: 30000/1001 is
  // about 29.97 and counts as 30.
  const int per_second[8] = {24, 24, 25, 30, 30, 50, 60, 60};
  for (int code = 1; code <= 8; code++) {
    SCOPED_TRACE(code);
    auto o =
        read_params(tmp.param_file({{23, "9"}, {18, std::to_string(code)}, {10, "00:00:01:00"}}));
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.e->param.frame_rate, rates[code - 1]);
    EXPECT_EQ(o.e->param.tc0, per_second[code - 1]);
  }
  // Without drop-frame counting, one hour at code 4 is 3600 x 30 = 108000. At 25 per second,
  // 00:01:02:03 is 62 x 25 + 3 = 1553, and 23:59:59:24 is 86399 x 25 + 24 = 2159999.
  struct {
    const char *rate, *tc;
    int tc0;
  } cases[] = {
      {"4", "01:00:00:00", 108000},  {"3", "10:00:00:00", 900000},   {"3", "00:01:02:03", 1553},
      {"3", "23:59:59:24", 2159999}, {"3", "1:2:3:4 remark", 93079},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tc);
    auto o = read_params(tmp.param_file({{23, "9"}, {18, c.rate}, {10, c.tc}}));
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.e->param.tc0, c.tc0);
  }
  // A million hours at 25 pictures per second is 90 billion pictures, far more than a 32-bit int
  // holds, so the total must be checked in a wider type. A negative part is refused wherever it
  // stands.
  for (const char *tc : {"1000000:00:00:00", "-1:00:00:00", "00:00:00:-1"}) {
    SCOPED_TRACE(tc);
    auto o = read_params(tmp.param_file({{10, tc}}));
    EXPECT_EQ(o.error, "time code of the first picture is out of range");
  }
}

// Pairs the changes to the default file with the complete warning text they must produce. An empty
// text means that no warning may appear.
struct WarnCase {
  Overrides ov;
  std::string warnings;
};

// Comparing the whole text at once checks the wording and the order, and also that nothing else
// was printed. The trace lists the overridden lines, since many cases share the same warnings.
void expect_warnings(const std::vector<WarnCase> &cases) {
  TempFiles tmp;
  for (const WarnCase &c : cases) {
    std::string trace;
    for (const auto &[line, text] : c.ov) trace += std::to_string(line) + ":\"" + text + "\" ";
    SCOPED_TRACE(trace);
    auto o = read_params(tmp.param_file(c.ov));
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.warnings, c.warnings);
  }
}

TEST(ConfigWarnings, ForcingInOrder) {
  const Overrides sif = mpeg1_sif();
  // A warning appears just where a value really changes. In the plain MPEG-1 case the default
  // intravlc_tab is 1 0 0, so only index 0 is reported, and with frame_pred_frame_dct given as 0 1
  // 0 only indices 0 and 2 are. The order matters because one forced value triggers the next:
  // progressive_sequence forces progressive_frame, which in turn forces frame_pred_frame_dct.
  // Moving a rule in the reader therefore changes these texts.
  expect_warnings({
      {{}, ""},
      {sif, ""},
      // MPEG-1 on the interlaced MPEG-2 defaults: MPEG-1 forcing first,
      // then the rules for both stream types.
      {{{13, "1"}},
       "Warning: setting progressive_sequence = 1\n"
       "Warning: setting qscale_tab[0] = 0\n"
       "Warning: setting qscale_tab[1] = 0\n"
       "Warning: setting qscale_tab[2] = 0\n"
       "Warning: setting intravlc_tab[0] = 0\n"
       "Warning: setting progressive_frame = 1\n"
       "Warning: setting frame_pred_frame_dct[0] = 1\n"
       "Warning: setting frame_pred_frame_dct[1] = 1\n"
       "Warning: setting frame_pred_frame_dct[2] = 1\n"
       "Warning: setting top_field_first = 0\n"},
      {merged(sif, {{37, "1 1 1"}}),
       "Warning: setting qscale_tab[0] = 0\n"
       "Warning: setting qscale_tab[1] = 0\n"
       "Warning: setting qscale_tab[2] = 0\n"},
      {merged(sif, {{25, "0"}, {26, "2"}, {33, "1"}, {38, "0 1 0"}, {39, "1 0 1"}}),
       "Warning: setting progressive_sequence = 1\n"
       "Warning: setting chroma_format = 1 (4:2:0)\n"
       "Warning: setting intra_dc_precision = 0\n"
       "Warning: setting intravlc_tab[1] = 0\n"
       "Warning: setting altscan_tab[0] = 0\n"
       "Warning: setting altscan_tab[2] = 0\n"},
      // The constrained-parameters test comes before the forcing.
      {merged(sif, {{18, "6"}, {37, "1 0 0"}}),
       "Warning: setting constrained_parameters_flag = 0\n"
       "Warning: setting qscale_tab[0] = 0\n"},
      {{{25, "1"}, {14, "1"}, {34, "0"}},
       "Warning: setting progressive_frame = 1\n"
       "Warning: setting field_pictures = 0\n"
       "Warning: setting frame_pred_frame_dct[0] = 1\n"
       "Warning: setting frame_pred_frame_dct[1] = 1\n"
       "Warning: setting frame_pred_frame_dct[2] = 1\n"},
      {{{25, "1"}, {14, "1"}, {35, "0 1 0"}},
       "Warning: setting progressive_frame = 1\n"
       "Warning: setting field_pictures = 0\n"
       "Warning: setting frame_pred_frame_dct[0] = 1\n"
       "Warning: setting frame_pred_frame_dct[2] = 1\n"
       "Warning: setting top_field_first = 0\n"},
      {{{41, "1"}, {14, "1"}, {35, "1 1 1"}}, "Warning: setting field_pictures = 0\n"},
      {{{40, "1"}}, "Warning: setting repeat_first_field = 0\n"},
      // With repeat_first_field kept, top_field_first stays.
      {{{23, "1"}, {25, "1"}, {40, "1"}},
       "Warning: setting progressive_frame = 1\n"
       "Warning: setting frame_pred_frame_dct[0] = 1\n"
       "Warning: setting frame_pred_frame_dct[1] = 1\n"
       "Warning: setting frame_pred_frame_dct[2] = 1\n"},
      {{{22, "1"}}, "Warning: setting constrained_parameters_flag = 0\n"},
      {{{22, "1"}, {23, "9"}},
       "Warning: profile uses a reserved value, conformance checks skipped\n"
       "Warning: setting constrained_parameters_flag = 0\n"},
  });
}

// The tests above look at the messages; this one makes sure that the parameters were changed to
// match them.
TEST(ConfigWarnings, ForcedValues) {
  TempFiles tmp;
  auto o = read_params(tmp.param_file({{25, "1"}, {14, "1"}, {34, "0"}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.e->param.prog_frame, 1);
  EXPECT_EQ(o.e->param.fieldpic, 0);
  for (int i = 0; i < 3; i++) EXPECT_EQ(o.e->param.frame_pred_dct_tab[i], 1);
  o = read_params(tmp.param_file(merged(mpeg1_sif(), {{25, "0"}, {26, "2"}, {33, "2"}})));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.e->param.prog_seq, 1);
  EXPECT_EQ(o.e->param.chroma_format, 1);
  EXPECT_EQ(o.e->param.dc_prec, 0);
  // The constrained-parameters test looks at size, rate and f_codes, none of which these overrides
  // touch, so the flag survives the forcing.
  EXPECT_EQ(o.e->param.constrparms, 1);
  o = read_params(tmp.param_file({{22, "1"}, {40, "1"}}));
  EXPECT_EQ(o.e->param.constrparms, 0);
  EXPECT_EQ(o.e->param.repeatfirst, 0);
  // A failing check ends the run before any warning.
  o = read_params(tmp.param_file({{22, "1"}, {40, "1"}, {20, "113"}}));
  EXPECT_EQ(o.error, "vbv_buffer_size exceeds High Level limit");
  EXPECT_EQ(o.warnings, "");
}

TEST(ConfigWarnings, SearchRangesFitTheFCodes) {
  // The largest width is 8 x 2^(f_code - 1) - 1, giving 7, 15 and 31 for f_codes 1, 2 and 3. In "1
  // 2 8 11" the horizontal 8 exceeds 7 and is reduced, while the vertical 11 fits within 15. The
  // messages do not name the picture, so the case with three lines repeats the forward pair: first
  // for P, then for the B picture, followed by its backward pair.
  expect_warnings({
      {{{51, "1 1 7 7"}}, ""},
      {{{51, "1 2 8 11"}}, "Warning: reducing forward horizontal search width to 7\n"},
      {{{51, "2 2 16 15"}}, "Warning: reducing forward horizontal search width to 15\n"},
      {{{51, "3 3 31 32"}}, "Warning: reducing forward vertical search width to 31\n"},
      {{{51, "1 1 8 8"}, {52, "1 1 8 8"}, {53, "1 1 9 9"}},
       "Warning: reducing forward horizontal search width to 7\n"
       "Warning: reducing forward vertical search width to 7\n"
       "Warning: reducing forward horizontal search width to 7\n"
       "Warning: reducing forward vertical search width to 7\n"
       "Warning: reducing backward horizontal search width to 7\n"
       "Warning: reducing backward vertical search width to 7\n"},
      {{{55, "1 1 3 100"}}, "Warning: reducing backward vertical search width to 7\n"},
  });
  TempFiles tmp;
  auto o = read_params(tmp.param_file({{51, "1 2 8 11"}, {53, "2 1 40 8"}}));
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.e->param.motion_data[0].forw_hor_search, 7);
  EXPECT_EQ(o.e->param.motion_data[0].forw_vert_search, 11);
  EXPECT_EQ(o.e->param.motion_data[1].back_hor_search, 15);
  EXPECT_EQ(o.e->param.motion_data[1].back_vert_search, 7);
}

TEST(ConfigConstrained, Mpeg1Test) {
  // Each case is laid over the MPEG-1 file of 352x288 at 25 Hz, which is 22 x 18 = 396 macroblocks
  // and sits exactly on the limits of 396 per picture and 9900 per second. Most cases push one
  // quantity past its limit: 336x304 gives 21 x 19 = 399 macroblocks, too many even though 399 x
  // 24 = 9576 per second would do. An f_code may be at most 4, in either direction and for P and B
  // pictures alike.
  struct {
    Overrides ov;
    int flag;
  } cases[] = {
      {{}, 1},                                     // 396 macroblocks x 25 = 9900
      {{{18, "6"}}, 0},                            // 396 x 50
      {{{18, "5"}}, 0},                            // 396 x 30 = 11880
      {{{15, "704"}, {16, "576"}}, 0},             // 1584 macroblocks
      {{{15, "768"}, {16, "64"}}, 1},              // width limit is inclusive
      {{{15, "770"}, {16, "64"}}, 0},              // only the width fails
      {{{15, "32"}, {16, "576"}}, 1},              // height limit
      {{{15, "32"}, {16, "578"}}, 0},              // only the height fails
      {{{15, "336"}, {16, "304"}, {18, "2"}}, 0},  // 399 macroblocks, 399 x 24 <= 9900
      {{{15, "352"}, {16, "288"}, {18, "2"}}, 1},  // 396 x 24
      {{{15, "160"}, {16, "120"}, {18, "6"}}, 0},  // 80 x 50 fits, 50 Hz does not
      {{{15, "160"}, {16, "120"}, {18, "5"}}, 1},  // 30 Hz is allowed
      {{{51, "5 2 11 11"}}, 0},
      {{{51, "4 4 11 11"}, {53, "4 4 7 7"}}, 1},
      {{{55, "1 5 3 3"}}, 0},
      {{{52, "1 5 3 3"}}, 0},
      {{{22, "0"}, {18, "6"}}, 0},  // not asked for: no test, no warning
  };
  TempFiles tmp;
  for (const auto &c : cases) {
    std::string trace;
    for (const auto &[line, text] : c.ov) trace += std::to_string(line) + ":\"" + text + "\" ";
    SCOPED_TRACE(trace);
    const Overrides ov = merged(mpeg1_sif(), c.ov);
    auto o = read_params(tmp.param_file(ov));
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.e->param.constrparms, c.flag);
    const bool asked = ov.at(22) == "1";
    // A warning belongs just to a flag that was requested and then cleared. A flag that was 0 from
    // the start gives the same final value silently.
    EXPECT_EQ(o.warnings,
              asked && !c.flag ? "Warning: setting constrained_parameters_flag = 0\n" : "");
  }
}

TEST(ConfigTemplates, OnlyOneNumberConversion) {
  TempFiles tmp;
  // A doubled percent sign is literal text and does not count as a conversion. Flags, width and
  // precision are allowed, and a name with no conversion at all is accepted too.
  for (const char *ok :
       {"src%d", "frame%03d", "%%d_%d", "a%-5.3ib", "p%x", "plain", "-", "100%%_%+6u"}) {
    SCOPED_TRACE(ok);
    auto o = read_params(tmp.param_file({{2, ok}, {3, ok}}));
    EXPECT_EQ(o.error, "");
    // The template is stored as written, with "%%" not yet reduced, because the expansion happens
    // later for each picture.
    EXPECT_EQ(o.e->param.tplorg, ok);
  }
  const std::string src = "invalid source picture name template \"";
  const std::string rec = "invalid reconstructed picture name template \"";
  // In printf terms, %s and %n expect pointers, %ld expects a long, and a star or a second
  // conversion consumes a further argument, so none of them suits a single int. "abc%" ends in the
  // middle of a conversion, and %99999d would pad the name to 99999 characters.
  struct {
    int line;
    const char *tpl;
  } bad[] = {{2, "%s"},   {2, "%n"},    {2, "%d%d"}, {2, "%99999d"}, {2, "%ld"},
             {2, "abc%"}, {2, "f%c%d"}, {2, "%*d"},  {3, "%d%s"},    {3, "rec%n%d"}};
  for (const auto &b : bad) {
    SCOPED_TRACE(b.tpl);
    auto o = read_params(tmp.param_file({{b.line, b.tpl}}));
    const std::string prefix = (b.line == 2 ? src : rec) + b.tpl + "\": ";
    EXPECT_EQ(o.error.substr(0, prefix.size()), prefix);
    EXPECT_GT(o.error.size(), prefix.size());  // says why
  }
}

// ---- quantiser matrices ----

struct MatrixOutcome {
  // Stays empty when both matrices load.
  std::string error;
  quell::enc::Encoder e;
};

// Sets the two names directly and calls the matrix reader on its own, so no parameter file is
// involved. A name of "-" selects the default matrix. After a failure the parameters can still be
// inspected.
void load(MatrixOutcome &m, const std::string &iq, const std::string &niq) {
  m.e.param.iqname = iq;
  m.e.param.niqname = niq;
  try {
    quell::enc::read_quant_matrices(m.e.param);
  } catch (const quell::FatalError &f) {
    m.error = f.what();
  }
}

// Raster index of each zig-zag position, walked along the anti-diagonals.
std::vector<int> zigzag_to_raster() {
  std::vector<int> order;
  // Here s is row plus column, which runs from 0 to 14 in an 8x8 block.
  for (int s = 0; s < 15; s++)
    for (int k = 0; k <= s; k++) {
      // For s = 1 this gives raster 1 and then 8, and for s = 2 it gives 16, 9 and 2, so the scan
      // starts 0, 1, 8, 16, 9, 2.
      int r = s % 2 ? k : s - k;  // odd diagonals run down, even ones up
      int c = s - r;
      // From s = 8 on, a diagonal is longer than the block is wide. Its ends fall outside and are
      // skipped: for s = 8, row 8 is dropped and the walk starts at row 7, column 1.
      if (r < 8 && c < 8) order.push_back(8 * r + c);
    }
  return order;
}

// The load flags stay 0 for default matrices, yet both tables must still be filled, because they
// are used either way.
TEST(ConfigMatrices, Defaults) {
  MatrixOutcome m;
  load(m, "-", "-");
  ASSERT_EQ(m.error, "");
  EXPECT_EQ(m.e.param.load_iquant, 0);
  EXPECT_EQ(m.e.param.load_niquant, 0);
  // The default intra matrix as the standards list it in zig-zag order.
  const int zz[64] = {8,  16, 16, 19, 16, 19, 22, 22, 22, 22, 22, 22, 26, 24, 26, 27,
                      27, 27, 26, 26, 26, 26, 27, 27, 27, 29, 29, 29, 34, 34, 34, 29,
                      29, 29, 27, 27, 29, 29, 32, 32, 34, 34, 37, 38, 37, 35, 35, 34,
                      35, 38, 38, 40, 40, 40, 48, 48, 46, 46, 56, 56, 58, 69, 69, 83};
  const std::vector<int> raster = zigzag_to_raster();
  // The loop below indexes this list up to 63, so a wrong length has to stop the test here.
  ASSERT_EQ(raster.size(), 64u);
  for (int i = 0; i < 64; i++) {
    // The expected list is in zig-zag order while intra_q is in raster order. Position 3, for
    // example, has the value 19 and is found at raster index 16.
    EXPECT_EQ(m.e.param.intra_q[raster[i]], zz[i]) << "zig-zag position " << i;
    EXPECT_EQ(m.e.param.inter_q[i], 16) << i;
  }
}

TEST(ConfigMatrices, FromFiles) {
  TempFiles tmp;
  std::string text;
  // The values 1, 5, 9 up to 253 are all different and legal, so any reordering on the way in
  // would show. Tabs, spaces and line ends are mixed to show that any white space separates
  // values.
  for (int i = 0; i < 64; i++)
    text += std::to_string(i * 4 + 1) + (i % 8 == 7 ? "\n" : i % 3 ? " " : "\t ");
  // 300 would be refused as a matrix value, so a successful load proves that reading stops after
  // the 64th.
  text += "300 junk after the 64th value\n";
  const std::string good = tmp.write("good.mat", text);
  MatrixOutcome m;
  load(m, good, "-");
  ASSERT_EQ(m.error, "");
  EXPECT_EQ(m.e.param.load_iquant, 1);
  EXPECT_EQ(m.e.param.load_niquant, 0);
  // File values are stored in the order in which they appear, with no zig-zag conversion, unlike
  // the comparison with the standard's list above.
  for (int i = 0; i < 64; i++) EXPECT_EQ(m.e.param.intra_q[i], i * 4 + 1) << i;
  // The two matrices are independent: loading one from a file leaves the other at its default.
  EXPECT_EQ(m.e.param.inter_q[0], 16);

  MatrixOutcome n;
  std::string all255;
  for (int i = 0; i < 64; i++) all255 += "255 ";
  // 255 is the largest value accepted; the next test shows 256 being refused.
  load(n, "-", tmp.write("max.mat", all255));
  ASSERT_EQ(n.error, "");
  EXPECT_EQ(n.e.param.load_iquant, 0);
  EXPECT_EQ(n.e.param.load_niquant, 1);
  EXPECT_EQ(n.e.param.inter_q[63], 255);
  EXPECT_EQ(n.e.param.intra_q[0], 8);
}

TEST(ConfigMatrices, BadFiles) {
  TempFiles tmp;
  // Builds a file of 64 entries that is correct except at one position, so that the error can come
  // only from that entry.
  auto sixty_four = [](int pos, const std::string &v) {
    std::string t;
    for (int i = 0; i < 64; i++) t += (i == pos ? v : "16") + " ";
    return t;
  };
  // One value short of a full matrix, the closest case to a valid file.
  std::string short_text;
  for (int i = 0; i < 63; i++) short_text += "16 ";
  // The bad values are placed in the middle, at the end and at the start, so a check that leaves
  // out either end of the table fails.
  const std::string p0 = tmp.write("zero.mat", sixty_four(10, "0"));
  const std::string p256 = tmp.write("big.mat", sixty_four(63, "256"));
  const std::string pneg = tmp.write("neg.mat", sixty_four(0, "-16"));
  const std::string pshort = tmp.write("short.mat", short_text);
  // Reading stops at the word, after 20 good values, so the file is reported as too short and not
  // as holding an invalid value.
  const std::string pword = tmp.write("word.mat", sixty_four(20, "x16"));
  const std::string pempty = tmp.write("empty.mat", "");
  struct {
    std::string iq, niq, error;
  } cases[] = {
      {p0, "-", "invalid value in quant matrix"},
      {"-", p256, "invalid value in quant matrix"},
      {pneg, "-", "invalid value in quant matrix"},
      {pshort, "-", "quant matrix file " + pshort + " holds fewer than 64 values"},
      {"-", pword, "quant matrix file " + pword + " holds fewer than 64 values"},
      {pempty, "-", "quant matrix file " + pempty + " holds fewer than 64 values"},
      {"/nonexistent-dir/q.mat", "-", "Couldn't open quant matrix file /nonexistent-dir/q.mat"},
      // Intra first: its error wins.
      {p0, "/nonexistent-dir/q.mat", "invalid value in quant matrix"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.iq + " " + c.niq);
    MatrixOutcome m;
    load(m, c.iq, c.niq);
    // The whole message is compared. In the last case both names are bad, and the text shows that
    // the intra matrix was dealt with first.
    EXPECT_EQ(m.error, c.error);
  }
}

}  // namespace
