/*
 * Tests the reader of YUV4MPEG2 streams from the header line to the frame store. A header is first
 * parsed on its own and then checked against the encoder parameters, which also decides whether
 * chrominance must be moved between centred and co-sited positions. The shift is tested on single
 * rows. A fixture then writes tiny streams to a file and drives the source in its normal order:
 * construct it, advance over a range of frames, copy a frame that is held, ask for the shortfall.
 * The frame count in the parameters is shared state that the source updates when it meets the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "encoder/global.h"
#include "encoder/ready4m.h"

namespace {

using namespace quell::enc;

// Turns a fatal error into its text so that a table can compare accepted and refused input alike.
// Exceptions of another type pass through and fail the test.
std::string fault_of(const std::function<void()> &f) {
  try {
    f();
  } catch (const quell::FatalError &e) {
    return e.what();
  }
  return "(no fault)";
}

TEST(Y4mHeader, ReadsTagsInAnyOrderAndDefaultsTheRest) {
  struct Case {
    const char *line;
    long long w, h, n, d;
    char interlace;
    const char *chroma;
  } cases[] = {
      {"YUV4MPEG2 W720 H576 F25:1 Ip A0:0 C420mpeg2 XYSCSS=420MPEG2", 720, 576, 25, 1, 'p',
       "420mpeg2"},
      {"YUV4MPEG2 C444 It F30000:1001 H480 W704", 704, 480, 30000, 1001, 't', "444"},
      {"YUV4MPEG2  W16  H8 F24000:1001 Zfuture X", 16, 8, 24000, 1001, '?', "420jpeg"},
      {"YUV4MPEG2 W2 H2 F50:2 Im C422", 2, 2, 50, 2, 'm', "422"},
  };
  for (const Case &c : cases) {
    const Y4mHeader hd = parse_y4m_header(c.line, "in");
    EXPECT_EQ(hd.w, c.w) << c.line;
    EXPECT_EQ(hd.h, c.h) << c.line;
    EXPECT_EQ(hd.rate_n, c.n) << c.line;
    EXPECT_EQ(hd.rate_d, c.d) << c.line;
    EXPECT_EQ(hd.interlace, c.interlace) << c.line;
    EXPECT_EQ(hd.chroma, c.chroma) << c.line;
  }
}

// The magic must be a whole word, so YUV4MPEG2X is refused, and a number must use up its whole
// tag, so H2x is too. Unprintable bytes are shown as question marks.
TEST(Y4mHeader, RefusesWhatIsNotAStreamHeader) {
  struct Case {
    const char *line, *message;
  } cases[] = {
      {"YUV4MPEG W2 H2 F25:1", "in: not a YUV4MPEG2 stream (it starts \"YUV4MPEG W2 H2 F25:1\")"},
      {"YUV4MPEG2X W2 H2 F25:1",
       "in: not a YUV4MPEG2 stream (it starts \"YUV4MPEG2X W2 H2 F25:1\")"},
      {"\x01\x02", "in: not a YUV4MPEG2 stream (it starts \"??\")"},
      {"YUV4MPEG2 W0 H2 F25:1", "in: YUV4MPEG2 header tag \"W0\" is malformed"},
      {"YUV4MPEG2 W2 H2x F25:1", "in: YUV4MPEG2 header tag \"H2x\" is malformed"},
      {"YUV4MPEG2 W2 H2 F25", "in: YUV4MPEG2 header tag \"F25\" is malformed"},
      {"YUV4MPEG2 W2 H2 F25:0", "in: YUV4MPEG2 header tag \"F25:0\" is malformed"},
      {"YUV4MPEG2 W2 H2 F25:1 Ix", "in: YUV4MPEG2 header tag \"Ix\" is malformed"},
      {"YUV4MPEG2 H2 F25:1", "in: YUV4MPEG2 header has no picture size (W and H)"},
      {"YUV4MPEG2 W2 H2", "in: YUV4MPEG2 header has no frame rate (F)"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fault_of([&] { parse_y4m_header(c.line, "in"); }), c.message) << c.line;
}

// 176x144 MPEG-2 4:2:0 at 25 Hz, interlaced, top field first.
Params mpeg2_params() {
  Params p;
  p.horizontal_size = 176;
  p.vertical_size = 144;
  p.frame_rate_code = 3;
  p.chroma_format = CHROMA420;
  p.topfirst = 1;
  return p;
}

TEST(Y4mHeader, ChecksAgainstTheParametersAndChoosesTheSiting) {
  // The tags of each case are appended to this valid header, and a later tag replaces an earlier
  // one: with W720 added, the size checked is 720x144.
  const std::string fits = "YUV4MPEG2 W176 H144 F25:1";
  struct Case {
    std::string tags;
    // Changes the parameters for one case; a null pointer keeps the defaults from mpeg2_params.
    void (*set)(Params &);
    std::string message;  // empty: accepted
    // 4:2:0 is shifted only if the stream and the target differ: C420jpeg and C420 are centred,
    // C420mpeg2 is co-sited, MPEG-2 needs co-sited and MPEG-1 centred. 4:2:2 and 4:4:4 are kept.
    // The value is not looked at when a message is expected.
    Siting siting = Siting::keep;
  } cases[] = {
      {"", nullptr, "", Siting::to_cosited},
      {" C420jpeg Ip", nullptr, "", Siting::to_cosited},
      {" C420 I?", nullptr, "", Siting::to_cosited},
      {" C420mpeg2 It", nullptr, "", Siting::keep},
      {" Im F50:2", nullptr, "", Siting::to_cosited},
      {" C420mpeg2", [](Params &p) { p.mpeg1 = 1, p.prog_seq = 1; }, "", Siting::to_centred},
      {" C420jpeg Ip", [](Params &p) { p.mpeg1 = 1, p.prog_seq = 1; }, "", Siting::keep},
      {" C422", [](Params &p) { p.chroma_format = CHROMA422; }, "", Siting::keep},
      {" C444 Ib", [](Params &p) { p.chroma_format = CHROMA444, p.topfirst = 0; }, "",
       Siting::keep},
      {" F24000:1001", [](Params &p) { p.pulldown = 1, p.frame_rate_code = 4; }, "",
       Siting::to_cosited},
      {" F48:2", [](Params &p) { p.pulldown = 1, p.frame_rate_code = 5; }, "", Siting::to_cosited},
      {" W720", nullptr, "YUV4MPEG2 size 720x144 differs from the parameter file's 176x144"},
      {" F30:1", nullptr,
       "YUV4MPEG2 frame rate 30:1 differs from the parameter file's 25:1 (frame_rate_code 3)"},
      {" F25:1", [](Params &p) { p.frame_rate_code = 7; },
       "YUV4MPEG2 frame rate 25:1 differs from the parameter file's 60000:1001 (frame_rate_code "
       "7)"},
      {" F30000:1001", [](Params &p) { p.pulldown = 1, p.frame_rate_code = 4; },
       "YUV4MPEG2 frame rate 30000:1001 differs from 24000:1001, the film rate that 2:3 pulldown "
       "to the parameter file's frame_rate_code 4 (30000:1001) needs"},
      {" Ib", nullptr,
       "YUV4MPEG2 interlacing Ib (bottom field first) differs from the parameter file's "
       "top_field_first 1 (top field first)"},
      {" It", [](Params &p) { p.prog_seq = 1; },
       "YUV4MPEG2 interlacing It (top field first) differs from the parameter file's progressive "
       "sequence"},
      {" C422", nullptr,
       "YUV4MPEG2 chroma C422 (4:2:2) differs from the parameter file's chroma_format 1 (4:2:0)"},
      {" C420jpeg", [](Params &p) { p.chroma_format = CHROMA444; },
       "YUV4MPEG2 chroma C420jpeg (4:2:0) differs from the parameter file's chroma_format 3 "
       "(4:4:4)"},
      {" C420p10", nullptr,
       "YUV4MPEG2 chroma C420p10 has samples of more than 8 bits; only 8-bit samples are read"},
      {" C444p16", [](Params &p) { p.chroma_format = CHROMA444; },
       "YUV4MPEG2 chroma C444p16 has samples of more than 8 bits; only 8-bit samples are read"},
      // A tag of any length shows its first 40 characters.
      {" C420p" + std::string(60, '9'), nullptr,
       "YUV4MPEG2 chroma C420p" + std::string(36, '9') +
           "... has samples of more than 8 bits; only 8-bit samples are read"},
      {" Cmono16", nullptr,
       "YUV4MPEG2 chroma Cmono16 has samples of more than 8 bits; only 8-bit samples are read"},
      {" Cmono", nullptr,
       "YUV4MPEG2 chroma Cmono is not read (C420jpeg, C420mpeg2, C420, C422 and C444 are)"},
      {" C411", nullptr,
       "YUV4MPEG2 chroma C411 is not read (C420jpeg, C420mpeg2, C420, C422 and C444 are)"},
  };
  for (const Case &c : cases) {
    // Built anew for each case, because the setter alters it. Rates are compared as ratios: F50:2
    // fits 25:1, and with pulldown the stream needs 4/5 of the coded rate, so F48:2 fits code 5.
    Params p = mpeg2_params();
    if (c.set) c.set(p);
    const std::string line = fits + c.tags;
    Siting got = Siting::keep;
    const std::string fault =
        fault_of([&] { got = check_y4m_header(parse_y4m_header(line, "in"), p, "in"); });
    if (!c.message.empty()) {
      EXPECT_EQ(fault, std::string("in: ") + c.message) << line;
    } else {
      EXPECT_EQ(fault, "(no fault)") << line;
      EXPECT_EQ(got, c.siting) << line;
    }
  }
  // Only a part of the message is compared here: the refusal of C420paldv has to mention this
  // option name.
  EXPECT_NE(fault_of([&] {
              check_y4m_header(parse_y4m_header(fits + " C420paldv", "in"), mpeg2_params(), "in");
            }).find("out_h_chr_pos"),
            std::string::npos);
}

// A linear ramp moved by a quarter sample stays a ramp: each sample takes
// the ramp's value a quarter sample to the left (co-sited) or right
// (centred), the clamped edge sample keeping its own.
TEST(Y4mSiting, AQuarterSampleShiftKeepsARampLinear) {
  constexpr int n = 16;
  uint8_t ramp[n], out[n];
  // A slope of 8 makes a quarter sample exactly 2, so no rounding blurs the result: sample 5 is 44
  // and becomes 42 co-sited or 46 centred. The largest value, 124, fits a byte.
  for (int k = 0; k < n; k++) ramp[k] = static_cast<uint8_t>(8 * k + 4);
  siting_shift_row(Siting::to_cosited, ramp, out, n);
  // The first sample has no left neighbour; the clamped index mixes it with itself.
  EXPECT_EQ(out[0], ramp[0]);
  for (int k = 1; k < n; k++) EXPECT_EQ(out[k], 8 * k + 2) << k;
  siting_shift_row(Siting::to_centred, ramp, out, n);
  for (int k = 0; k + 1 < n; k++) EXPECT_EQ(out[k], 8 * k + 6) << k;
  EXPECT_EQ(out[n - 1], ramp[n - 1]);
  // Flat rows stay flat at the extremes; keep copies.
  for (uint8_t v : {0, 255}) {
    uint8_t flat[n];
    std::fill(flat, flat + n, v);
    for (Siting s : {Siting::to_cosited, Siting::to_centred, Siting::keep}) {
      siting_shift_row(s, flat, out, n);
      for (int k = 0; k < n; k++) EXPECT_EQ(out[k], v);
    }
  }
  siting_shift_row(Siting::keep, ramp, out, n);
  EXPECT_TRUE(std::equal(ramp, ramp + n, out));
}

// A small stream in a file: the frames read, the count fixed at its end,
// frames dropped, edges extended, the message about a short source.
class Y4mSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the file name, so tests of this fixture do not overwrite each
    // other's stream.
    name_ = ::testing::TempDir() + "enc_ready4m_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".y4m";
  }
  void TearDown() override { std::remove(name_.c_str()); }

  // frames frames of 4x2 samples (4:2:0), sample value 16 * frame + index;
  // tail: bytes written after them.
  void write(int frames, const std::string &tail = "") {
    // Opening for writing empties the file, so one test can call this repeatedly.
    std::FILE *f = std::fopen(name_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The C420mpeg2 tag matches the MPEG-2 parameters, so the siting is kept and the sample values
    // can be compared unshifted.
    std::fputs("YUV4MPEG2 W4 H2 F25:1 C420mpeg2\n", f);
    for (int i = 0; i < frames; i++) {
      // The second frame carries a parameter behind FRAME, which the reader has to accept.
      std::fputs(i == 1 ? "FRAME Ixyz\n" : "FRAME\n", f);
      // Twelve bytes are 8 of luminance and 2 for each chrominance plane. Frame 2 thus holds 32 to
      // 39, then 40 and 41, then 42 and 43.
      for (int k = 0; k < 12; k++) std::fputc(16 * i + k, f);
    }
    // The tail ends at its first zero byte, so it cannot contain one.
    std::fputs(tail.c_str(), f);
    std::fclose(f);
  }
  Params params(int nframes) {
    Params p;
    p.horizontal_size = 4;
    p.vertical_size = 2;
    p.frame_rate_code = 3;
    p.chroma_format = CHROMA420;
    // Zero asks for all the frames up to the end of the input.
    p.nframes = nframes;
    return p;
  }
  std::string name_;
};

TEST_F(Y4mSourceTest, ReadsUntilTheEndAndFixesTheCount) {
  write(3);
  Params p = params(0);
  Y4mSource src(p, name_);
  // The constructor replaces the 0 by a placeholder, because the true count is unknown until the
  // end is met.
  EXPECT_EQ(p.nframes, kUntilTheEnd);
  src.advance(p, 0, 1);
  EXPECT_EQ(p.nframes, kUntilTheEnd);  // the end is not met yet
  // Asking far beyond the end makes the source meet it and store the real count. Moving the start
  // to 1 releases frame 0.
  src.advance(p, 1, 100);
  EXPECT_EQ(p.nframes, 3);
  EXPECT_EQ(src.shortfall(), "");

  // Frame 2 into a 6x4 store (chrominance 3x2): edges replicated.
  std::vector<uint8_t> y(24), u(6), v(6);
  FrameStore fs;
  // The store only receives pointers; the vectors own the memory and have to outlive its use.
  fs[0] = y.data(), fs[1] = u.data(), fs[2] = v.data();
  src.copy_frame(2, fs, 6, 4, 3, 2);
  const std::vector<uint8_t> want_y = {32, 33, 34, 35, 35, 35, 36, 37, 38, 39, 39, 39,
                                       36, 37, 38, 39, 39, 39, 36, 37, 38, 39, 39, 39};
  EXPECT_EQ(y, want_y);
  EXPECT_EQ(u, (std::vector<uint8_t>{40, 41, 41, 40, 41, 41}));
  EXPECT_EQ(v, (std::vector<uint8_t>{42, 43, 43, 42, 43, 43}));
  // Frame 0 was dropped by the second advance.
  EXPECT_EQ(fault_of([&] { src.copy_frame(0, fs, 6, 4, 3, 2); }),
            name_ + ": frame 0 is not held (not read yet, or dropped)");
}

TEST_F(Y4mSourceTest, AShortOrCutSourceEndsTheCountWhereItEnds) {
  struct Case {
    // The number of frames asked for, with 0 for all. A fixed count is lowered to the 3 complete
    // frames, and the message says where the input stopped: between frames, inside the samples or
    // inside a frame header.
    int count;
    std::string tail, message;
  } cases[] = {
      {5, "", ": the input ended after 3 of 5 frames; the stream holds those 3"},
      {5, "FRAME\n\x01\x02",
       ": the input ended after 3 of 5 frames (frame 3 is cut short); the stream holds those 3"},
      {0, "FRA", ": the input ended inside frame 3; the stream holds the 3 complete frames"},
      {3, "FRAME\n\x01", ""},  // what follows the count is never read
      {0, "", ""},
  };
  for (const Case &c : cases) {
    write(3, c.tail);
    Params p = params(c.count);
    Y4mSource src(p, name_);
    // Asks for more frames than the file holds, so the end is reached unless the count stops the
    // reading first.
    src.advance(p, 0, 10);
    EXPECT_EQ(p.nframes, 3) << c.count << " " << c.tail;
    // A source that delivered what was asked reports an empty text, without even the file name.
    EXPECT_EQ(src.shortfall(), c.message.empty() ? "" : name_ + c.message) << c.tail;
  }
}

TEST_F(Y4mSourceTest, RefusesAMalformedFrameHeaderAndAnEmptySource) {
  write(2, "FRAMES\n");
  Params p = params(0);
  // Construction succeeds since the first frame is sound; the bad header comes to light only when
  // advance reaches it. FRAMES is refused because FRAME must be a whole word, and frames are
  // numbered from 0.
  Y4mSource src(p, name_);
  EXPECT_EQ(fault_of([&] { src.advance(p, 0, 5); }),
            name_ + ": frame 2 has the header \"FRAMES\", expected FRAME");
  write(0);
  // Resets the count, which the first source has changed.
  p = params(0);
  // With a stream header alone the constructor itself fails, before any call to advance.
  EXPECT_EQ(fault_of([&] { Y4mSource s(p, name_); }),
            name_ + ": the input holds no frame after its YUV4MPEG2 stream header");
}

}  // namespace
