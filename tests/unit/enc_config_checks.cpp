// Every range, profile and level check, the N/M checks and their order.
#include <string>
#include <vector>

#include "enc_config_support.h"
#include "enc_param_fixture.h"

namespace {

using quell::test::Overrides;
using quell::test::read_params;
using quell::test::TempFiles;

// Feeds the encoder's parameter reader files that differ from a valid default in a few lines, and
// compares the complete error text. Each table row holds the changed lines and the expected
// message; run_cases writes the file, reads it back and compares. Rows that break two rules at
// once also fix the order of the checks, with the range checks ahead of the profile and level
// limits. The last test calls the reader directly because it looks at the warnings as well, which
// run_cases ignores.
struct CheckCase {
  // Maps a line number of the parameter file to the text that replaces that line, so {{11, "15"},
  // {12, "4"}} sets N to 15 and M to 4. Lines not listed keep their default, and a row can
  // therefore also fail on a default that no longer fits the changed value.
  Overrides ov;
  // "" when the file must pass; a text from "line " on follows the file's
  // name ("parameter file NAME line 8 (...)").
  const char *error;
  int nlines = -1;
};

// Runs the rows in order, each with a file of its own. A mismatch is recorded without ending the
// loop, so one run reports every row that disagrees.
void run_cases(const std::vector<CheckCase> &cases) {
  TempFiles tmp;
  for (const CheckCase &c : cases) {
    std::string trace;
    // Spells the row out for the failure report, for example 11:"15" 12:"4", since the rows have
    // no names and share one EXPECT_EQ.
    for (const auto &[line, text] : c.ov) trace += std::to_string(line) + ":\"" + text + "\" ";
    SCOPED_TRACE(trace);
    const std::string path = tmp.param_file(c.ov, c.nlines);
    auto o = read_params(path);
    const std::string want = std::string(c.error).starts_with("line ")
                                 ? "parameter file " + path + " " + c.error
                                 : std::string(c.error);
    // The whole text is compared, not a part of it, so a change to the wording of a message in the
    // encoder has to be repeated in these tables. An empty text means that the file was accepted.
    EXPECT_EQ(o.error, want);
  }
}

TEST(ConfigChecks, GroupStructure) {
  // N is tested for being positive before M, and M > N before divisibility: N = 3 with M = 6 fails
  // both of the latter but reports the size. N = 15 with M = 4 leaves a remainder of 3. The upper
  // limit of N is the larger of the frame count and 1024, so 2 frames allow 1024 and 2000 frames
  // allow 2000.
  run_cases({
      {{{7, "4"}},
       "input type must be 0 (component files), 1 (planar file), 2 (PPM) or 3 (YUV4MPEG2)"},
      {{{7, "-1"}},
       "input type must be 0 (component files), 1 (planar file), 2 (PPM) or 3 (YUV4MPEG2)"},
      {{{8, "-5"}}, "number of frames must not be negative"},
      {{{8, "0"}}, ""},
      // Twelve frames from 2147483636 end at the largest int.
      {{{9, "2147483636"}}, ""},
      {{{9, "2147483637"}}, "number of the first frame leaves no number for the last frame"},
      {{{8, "1"}, {9, "2147483647"}}, ""},
      {{{11, "0"}}, "N must be positive"},
      {{{11, "-12"}}, "N must be positive"},
      {{{11, "0"}, {12, "0"}}, "N must be positive"},
      {{{12, "0"}}, "M must be positive"},
      {{{12, "-3"}}, "M must be positive"},
      {{{11, "15"}, {12, "4"}}, "N must be an integer multiple of M"},
      {{{11, "3"}, {12, "6"}}, "M must not be larger than N"},
      {{{12, "1"}}, "", 51},
      // A group may reach past the sequence up to 1024 pictures; beyond
      // that only as far as the sequence goes.
      {{{8, "2"}, {11, "1024"}, {12, "1"}}, "", 51},
      {{{8, "0"}, {11, "1024"}, {12, "1"}}, "", 51},
      {{{8, "2"}, {11, "1025"}, {12, "1"}},
       "N must not be larger than the number of frames or 1024, whichever is larger",
       51},
      {{{8, "2000"}, {11, "2000"}, {12, "1"}}, "", 51},
      {{{8, "2000"}, {11, "2001"}, {12, "1"}},
       "N must not be larger than the number of frames or 1024, whichever is larger",
       51},
      // Refused before anything is sized by N or M.
      {{{11, "100000000"}, {12, "100000000"}},
       "N must not be larger than the number of frames or 1024, whichever is larger"},
      {{{8, "100000000"}, {11, "100000000"}, {12, "100000000"}},
       "line 56 (B pictures at distance 3, forward motion): missing, the file ends before it"},
      // Every motion line M needs must be there.
      {{{11, "12"}, {12, "12"}},
       "line 56 (B pictures at distance 3, forward motion): missing, the file ends before it"},
      {{{11, "12"}, {12, "12"}},
       "line 53 (B pictures at distance 1, backward motion): missing, "
       "the file ends before it",
       52},
      {{}, "line 51 (P pictures, forward motion): missing, the file ends before it", 50},
  });
}

// Values are chosen on both sides of each limit. A row that expects a profile or level message
// also shows that the range check let the value through: a buffer size of 262143 is the largest in
// range, and only the level refuses it. MPEG-1 rows at the limit expect no error, since no level
// is checked for them.
TEST(ConfigChecks, RangeChecksOneByOne) {
  // The bit rate limits come from header fields counted in units of 400 bit/s: 18 bits for MPEG-1
  // give 400 * 262143 = 104857200, and 30 bits for MPEG-2 give 400 * 1073741823 = 429496729200.
  // One more bit per second is out of range. The height of 578 fails for 4:2:0 field pictures
  // because each field has 289 lines, which cannot be halved for chrominance.
  run_cases({
      {{{15, "0"}}, "horizontal_size must be between 1 and 16383"},
      {{{15, "16384"}}, "horizontal_size must be between 1 and 16383"},
      {{{13, "1"}, {15, "4096"}}, "horizontal_size must be less than 4096 (MPEG-1)"},
      {{{15, "4096"}}, "horizontal_size must not be a multiple of 4096"},
      {{{15, "8192"}}, "horizontal_size must not be a multiple of 4096"},
      {{{15, "4097"}}, "horizontal_size must be a even (4:2:0 / 4:2:2)"},
      {{{15, "721"}, {26, "2"}}, "horizontal_size must be a even (4:2:0 / 4:2:2)"},
      // 4:4:4 may be odd: every range check passes, the profile refuses it.
      {{{15, "4097"}, {26, "3"}}, "chroma format must be 4:2:0 in specified Profile"},
      {{{16, "0"}}, "vertical_size must be between 1 and 16383"},
      {{{16, "16384"}}, "vertical_size must be between 1 and 16383"},
      {{{13, "1"}, {16, "4096"}}, "vertical size must be less than 4096 (MPEG-1)"},
      {{{13, "1"}, {16, "2801"}}, "vertical_size must not be greater than 2800 (MPEG-1)"},
      {{{13, "1"}, {16, "2800"}}, ""},
      {{{16, "4096"}}, "vertical_size must not be a multiple of 4096"},
      {{{16, "575"}}, "vertical_size must be a even (4:2:0)"},
      {{{16, "575"}, {26, "2"}, {14, "1"}}, "vertical_size must be a even (field pictures)"},
      {{{16, "578"}, {14, "1"}}, "vertical_size must be a multiple of 4 (4:2:0 field pictures)"},
      // 4:2:2 field pictures at 578 lines pass; High profile then sees 578 > 576.
      {{{16, "578"}, {14, "1"}, {26, "2"}, {23, "1"}},
       "Vertical size is greater than permitted in specified Level"},
      {{{13, "1"}, {17, "0"}}, "pel_aspect_ratio must be between 1 and 14 (MPEG-1)"},
      {{{13, "1"}, {17, "15"}}, "pel_aspect_ratio must be between 1 and 14 (MPEG-1)"},
      {{{13, "1"}, {17, "14"}}, ""},
      {{{17, "0"}}, "aspect_ratio_information must be 1, 2, 3 or 4"},
      {{{17, "5"}}, "aspect_ratio_information must be 1, 2, 3 or 4"},
      {{{18, "0"}}, "frame_rate code must be between 1 and 8"},
      {{{18, "9"}}, "frame_rate code must be between 1 and 8"},
      {{{19, "0"}}, "bit_rate must be positive"},
      {{{19, "-4000000"}}, "bit_rate must be positive"},
      {{{19, "429496729201"}}, "bit_rate must be less than 429 Gbit/s"},
      {{{19, "429496729200"}}, "Bit rate is greater than permitted in specified Level"},
      {{{13, "1"}, {19, "104857201"}}, "bit_rate must be less than 104 Mbit/s (MPEG-1)"},
      {{{13, "1"}, {19, "104857200"}}, ""},
      {{{20, "0"}}, "vbv_buffer_size must be in range 1..(2^18-1)"},
      {{{20, "262144"}}, "vbv_buffer_size must be in range 1..(2^18-1)"},
      {{{20, "262143"}}, "vbv_buffer_size exceeds High Level limit"},
      {{{13, "1"}, {20, "1024"}}, "vbv_buffer_size must be less than 1024 (MPEG-1)"},
      {{{13, "1"}, {20, "1023"}}, ""},
      {{{26, "0"}}, "chroma_format must be in range 1...3"},
      {{{26, "4"}}, "chroma_format must be in range 1...3"},
      {{{27, "-1"}}, "video_format must be in range 0...4"},
      {{{27, "5"}}, "video_format must be in range 0...4"},
      {{{27, "0"}}, ""},
      {{{28, "0"}}, "color_primaries must be in range 1...2 or 4...7"},
      {{{28, "3"}}, "color_primaries must be in range 1...2 or 4...7"},
      {{{28, "8"}}, "color_primaries must be in range 1...2 or 4...7"},
      {{{28, "7"}}, ""},
      {{{29, "3"}}, "transfer_characteristics must be in range 1...2 or 4...7"},
      {{{29, "0"}}, "transfer_characteristics must be in range 1...2 or 4...7"},
      {{{30, "3"}}, "matrix_coefficients must be in range 1...2 or 4...7"},
      {{{30, "8"}}, "matrix_coefficients must be in range 1...2 or 4...7"},
      {{{31, "-1"}}, "display_horizontal_size must be in range 0...16383"},
      {{{31, "16384"}}, "display_horizontal_size must be in range 0...16383"},
      {{{32, "16384"}}, "display_vertical_size must be in range 0...16383"},
      {{{31, "0"}, {32, "16383"}}, ""},
      {{{33, "-1"}}, "intra_dc_precision must be in range 0...3"},
      {{{33, "4"}}, "intra_dc_precision must be in range 0...3"},
  });
}

TEST(ConfigChecks, OptionalLines) {
  // The flags accept only 0 and 1, and the quantiser accepts both ends of 0 to 31. The last row
  // shows that a nonzero quantiser is allowed in MPEG-1 too, unlike pulldown.
  run_cases({
      {{{56, "2"}}, "repeat_sequence_header must be 0 or 1"},
      {{{56, "-1"}}, "repeat_sequence_header must be 0 or 1"},
      {{{56, "1"}, {57, "2"}}, "closed_gop must be 0 or 1"},
      {{{56, "0"}, {57, "-1"}}, "closed_gop must be 0 or 1"},
      {{{56, "1"}, {57, "1"}}, ""},
      {{{56, "0"}, {57, "0"}, {58, "2"}}, "pulldown must be 0 or 1"},
      {{{56, "0"}, {57, "0"}, {58, "-1"}}, "pulldown must be 0 or 1"},
      {{{56, "0"}, {57, "0"}, {58, "0"}, {59, "32"}}, "vbr_quantiser must be between 0 and 31"},
      {{{56, "0"}, {57, "0"}, {58, "0"}, {59, "-1"}}, "vbr_quantiser must be between 0 and 31"},
      {{{56, "0"}, {57, "0"}, {58, "0"}, {59, "31"}}, ""},
      {{{56, "0"}, {57, "0"}, {58, "0"}, {59, "1"}}, ""},
      {{{13, "1"}, {56, "0"}, {57, "0"}, {58, "0"}, {59, "8"}}, ""},
  });
}

// 2:3 pulldown needs progressive frames in an interlaced MPEG-2 sequence at
// 29.97 or 30 Hz, and sets repeat_first_field itself.
TEST(ConfigChecks, Pulldown) {
  // A base that passes once a frame rate code of 4 or 5 is added. The height of 480 is needed
  // because the default height exceeds the level's sample rate at code 4: at a width of 720, 480
  // lines at 30 Hz give 10368000 samples per second, as many as 576 lines at 25 Hz.
  const Overrides ntsc = {{16, "480"}, {32, "480"}, {41, "1"}, {56, "0"}, {57, "0"}, {58, "1"}};
  // Where both sets name the same line, the row's text must win over the base: the rows with {41,
  // "0"} and {58, "0"} depend on it. The final row turns pulldown off and passes at rate code 3,
  // so the frame rate condition holds only while pulldown is on.
  auto with = [&](const Overrides &more) { return quell::test::merged(ntsc, more); };
  run_cases({
      {with({{18, "4"}}), ""},
      {with({{18, "5"}}), ""},
      {with({{18, "3"}}), "pulldown needs frame_rate_code 4 or 5 (29.97 or 30 Hz)"},
      {with({{18, "1"}}), "pulldown needs frame_rate_code 4 or 5 (29.97 or 30 Hz)"},
      {with({{18, "4"}, {13, "1"}}), "pulldown needs an MPEG-2 stream"},
      {with({{18, "4"}, {25, "1"}}), "pulldown needs progressive_sequence = 0"},
      {with({{18, "4"}, {41, "0"}}), "pulldown needs progressive_frame = 1"},
      {with({{18, "4"}, {40, "1"}}),
       "pulldown needs repeat_first_field = 0 (it sets the flag per picture)"},
      {with({{18, "3"}, {58, "0"}}), ""},
  });
}

TEST(ConfigChecks, MotionEntries) {
  run_cases({
      {{{51, "0 2 11 11"}}, "f_code must be between 1 and 9"},
      {{{51, "2 10 11 11"}}, "f_code must be between 1 and 9"},
      {{{13, "1"}, {51, "8 2 11 11"}}, "f_code must be le less than 8"},
      {{{13, "1"}, {51, "2 8 11 11"}}, "f_code must be le less than 8"},
      {{{13, "1"}, {51, "8 10 11 11"}}, "f_code must be between 1 and 9"},
      {{{51, "2 2 0 11"}}, "search window must be positive"},
      {{{51, "2 2 11 -1"}}, "search window must be positive"},
      {{{53, "0 1 7 7"}}, "f_code must be between 1 and 9"},
      {{{55, "1 10 3 3"}}, "f_code must be between 1 and 9"},
      {{{13, "1"}, {53, "8 1 7 7"}}, "f_code must be le less than 8"},
      {{{53, "1 1 7 0"}}, "search window must be positive"},
      {{{54, "1 1 0 7"}}, "search window must be positive"},
      // Order inside and across entries.
      {{{51, "2 2 0 11"}, {53, "0 1 7 7"}}, "search window must be positive"},
      {{{52, "1 1 0 3"}, {53, "0 1 7 7"}}, "search window must be positive"},
      {{{13, "1"}, {52, "1 8 0 3"}}, "f_code must be le less than 8"},
      {{{33, "4"}, {51, "0 1 1 1"}}, "intra_dc_precision must be in range 0...3"},
  });
}

// Unless a row says otherwise, Main Profile at Main Level applies. Profile 5 is Simple and 1 is
// High; level 10 is Low, 6 is High 1440 and 4 is High. To reach a late check, a row must satisfy
// the earlier ones, which is why the Low Level rows for height and buffer size also set a width of
// 352 and a bit rate of 4000000.
TEST(ConfigChecks, ProfileAndLevel) {
  // The buffer size counts units of 16384 bits, so the Main Level limit of 1835008 bits is 112 and
  // 113 fails; the limits at levels 10, 6 and 4 are 29, 448 and 597. The rate 15000000.5 must
  // fail, so the fraction may not be dropped before the comparison. Level 10 with an f_code of 8
  // reports the f_code although the default width is too large as well, which places the f_code
  // checks before the sizes.
  run_cases({
      {{{23, "-1"}}, "profile must be between 0 and 15"},
      {{{23, "16"}}, "profile must be between 0 and 15"},
      {{{24, "-1"}}, "level must be between 0 and 15"},
      {{{24, "16"}}, "level must be between 0 and 15"},
      {{{23, "0"}}, "undefined Profile"},
      {{{23, "6"}}, "undefined Profile"},
      {{{23, "7"}}, "undefined Profile"},
      {{{23, "2"}}, "This encoder currently generates no scalable bitstreams"},
      {{{23, "3"}}, "This encoder currently generates no scalable bitstreams"},
      {{{24, "5"}}, "undefined Level"},
      {{{24, "0"}}, "undefined Level"},
      {{{24, "12"}}, "undefined Level"},
      {{{23, "5"}, {24, "10"}}, "undefined profile@level combination"},
      {{{23, "1"}, {24, "10"}}, "undefined profile@level combination"},
      {{{23, "5"}}, "Simple Profile does not allow B pictures"},
      {{{23, "5"}, {12, "1"}}, "", 51},
      {{{26, "2"}}, "chroma format must be 4:2:0 in specified Profile"},
      {{{23, "5"}, {12, "1"}, {26, "2"}}, "chroma format must be 4:2:0 in specified Profile", 51},
      {{{23, "1"}, {26, "2"}}, ""},
      {{{23, "1"}, {26, "3"}}, "chroma format must be 4:2:0 or 4:2:2 in High Profile"},
      {{{40, "1"}, {18, "1"}}, "repeat_first_first must be zero"},
      {{{40, "1"}, {18, "2"}}, "repeat_first_first must be zero"},
      {{{40, "1"}, {18, "3"}, {25, "1"}}, "repeat_first_first must be zero"},
      {{{40, "1"}, {18, "3"}}, ""},  // interlaced 25 Hz may repeat fields
      {{{40, "1"}, {18, "7"}, {25, "1"}, {24, "6"}}, ""},
      {{{40, "1"}, {18, "1"}, {23, "1"}}, ""},
      {{{33, "3"}}, "11 bit DC precision only allowed in High Profile"},
      {{{23, "1"}, {33, "3"}}, ""},
      {{{18, "6"}}, "Picture rate greater than permitted in specified Level"},
      {{{18, "8"}, {24, "10"}}, "Picture rate greater than permitted in specified Level"},
      {{{18, "6"}, {24, "6"}}, ""},
      {{{51, "9 2 11 11"}}, "forward horizontal f_code greater than permitted in specified Level"},
      {{{51, "2 6 11 11"}}, "forward vertical f_code greater than permitted in specified Level"},
      {{{54, "1 6 7 7"}}, "forward vertical f_code greater than permitted in specified Level"},
      {{{53, "9 1 7 7"}}, "backward horizontal f_code greater than permitted in specified Level"},
      {{{55, "1 6 3 3"}}, "backward vertical f_code greater than permitted in specified Level"},
      {{{51, "8 5 11 11"}, {53, "8 5 7 7"}}, ""},
      {{{51, "8 2 11 11"}, {24, "10"}},
       "forward horizontal f_code greater than permitted in specified Level"},
      {{{51, "2 5 11 11"}, {24, "10"}},
       "forward vertical f_code greater than permitted in specified Level"},
      {{{51, "9 2 11 11"}, {24, "6"}}, ""},
      {{{15, "722"}}, "Horizontal size is greater than permitted in specified Level"},
      {{{24, "10"}}, "Horizontal size is greater than permitted in specified Level"},
      {{{16, "580"}}, "Vertical size is greater than permitted in specified Level"},
      {{{15, "352"}, {16, "292"}, {24, "10"}, {19, "4000000"}, {20, "29"}},
       "Vertical size is greater than permitted in specified Level"},
      {{{15, "352"}, {16, "288"}, {24, "10"}, {19, "4000000"}, {20, "29"}}, ""},
      {{{18, "4"}}, "Sample rate is greater than permitted in specified Level"},
      {{{18, "4"}, {16, "480"}}, ""},
      {{{19, "15000000"}}, ""},
      {{{19, "15000000.5"}}, "Bit rate is greater than permitted in specified Level"},
      {{{20, "113"}}, "vbv_buffer_size exceeds High Level limit"},
      {{{24, "4"}, {15, "1920"}, {16, "1152"}, {18, "3"}, {19, "80000000"}, {20, "597"}}, ""},
      {{{24, "4"}, {15, "1920"}, {16, "1152"}, {18, "3"}, {20, "598"}},
       "vbv_buffer_size exceeds High Level limit"},
      {{{24, "6"}, {15, "1442"}}, "Horizontal size is greater than permitted in specified Level"},
      {{{15, "352"}, {16, "288"}, {24, "10"}, {19, "4000000"}, {20, "30"}},
       "vbv_buffer_size exceeds High Level limit"},
      {{{24, "6"}, {20, "448"}, {19, "60000000"}, {15, "1440"}, {16, "1152"}}, ""},
      {{{24, "6"}, {20, "449"}}, "vbv_buffer_size exceeds High Level limit"},
      {{{24, "6"}, {19, "60000001"}}, "Bit rate is greater than permitted in specified Level"},
      {{{24, "6"}, {16, "1154"}}, "Vertical size is greater than permitted in specified Level"},
      // Not checked at all for MPEG-1.
      {{{13, "1"}, {23, "2"}, {24, "5"}}, ""},
  });
}

// Every row breaks two rules and expects the message of the one checked first. Moving a check in
// the encoder can therefore fail here even when each check still works alone.
TEST(ConfigChecks, FirstFailureWins) {
  // Together the rows fix this order for the profile and level part: B pictures, chroma format, DC
  // precision, picture rate, then width, height, sample rate, bit rate and buffer size. The
  // f_codes come before the width, horizontal before vertical. The row with width 722 and video
  // format 5 shows that all this waits for the range checks.
  run_cases({
      {{{15, "0"}, {16, "0"}}, "horizontal_size must be between 1 and 16383"},
      {{{15, "722"}, {27, "5"}}, "video_format must be in range 0...4"},
      {{{23, "16"}, {24, "16"}}, "profile must be between 0 and 15"},
      {{{23, "5"}, {26, "2"}}, "Simple Profile does not allow B pictures"},
      {{{26, "2"}, {33, "3"}}, "chroma format must be 4:2:0 in specified Profile"},
      {{{33, "3"}, {18, "6"}}, "11 bit DC precision only allowed in High Profile"},
      {{{18, "6"}, {15, "722"}}, "Picture rate greater than permitted in specified Level"},
      {{{51, "9 6 11 11"}}, "forward horizontal f_code greater than permitted in specified Level"},
      {{{51, "9 2 11 11"}, {15, "722"}},
       "forward horizontal f_code greater than permitted in specified Level"},
      {{{15, "722"}, {16, "580"}}, "Horizontal size is greater than permitted in specified Level"},
      {{{16, "580"}, {20, "113"}}, "Vertical size is greater than permitted in specified Level"},
      {{{18, "4"}, {19, "16000000"}}, "Sample rate is greater than permitted in specified Level"},
      {{{19, "16000000"}, {20, "113"}}, "Bit rate is greater than permitted in specified Level"},
  });
}

// A profile above 7 is reserved: the reader must accept the file, give one warning and apply no
// profile or level limits.
TEST(ConfigChecks, ReservedProfileOnlyWarns) {
  TempFiles tmp;
  // Levels 0 and 5 are refused as undefined under the default profile, while 8 is a defined one.
  // The outcome must be the same for all of them, so the level is not looked up here.
  for (const char *level : {"0", "5", "8", "15"}) {
    SCOPED_TRACE(level);
    // Each value is in range, but many exceed Main Level or Main Profile: width 1920, 300 Mbit/s,
    // buffer size 2000, chroma format 3 and DC precision 3. A limit still applied by mistake would
    // show up as an error.
    auto o = read_params(tmp.param_file({{23, "9"},
                                         {24, level},
                                         {15, "1920"},
                                         {16, "1088"},
                                         {18, "8"},
                                         {19, "300000000"},
                                         {20, "2000"},
                                         {26, "3"},
                                         {33, "3"}}));
    EXPECT_EQ(o.error, "");
    // Compared with its line end, so a second warning or a repeated one fails too.
    EXPECT_EQ(o.warnings, "Warning: profile uses a reserved value, conformance checks skipped\n");
  }
  // The range checks still run first.
  auto o = read_params(tmp.param_file({{23, "9"}, {24, "8"}, {28, "3"}}));
  EXPECT_EQ(o.error, "color_primaries must be in range 1...2 or 4...7");
  // The warning must not appear when a range check fails, so it may be given only after those
  // checks have passed.
  EXPECT_EQ(o.warnings, "");
  o = read_params(tmp.param_file({{23, "9"}, {24, "16"}}));
  // The reserved profile skips the meaning of the level but not its range: 15 passes above, 16 is
  // refused.
  EXPECT_EQ(o.error, "level must be between 0 and 15");
}

}  // namespace
