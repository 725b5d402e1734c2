#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "encoder/progress.h"

namespace {

using namespace quell::enc;

// Figures and the words they make; rates, times and rounding worked out by hand.
struct TextCase {
  const char *what;
  ProgressFigures figures;
  const char *text;
};

TEST(ProgressText, FiguresInWords) {
  const TextCase cases[] = {
      // 24 fps; 720000 bits over 12 frames at 25 Hz = 1.5 Mbit/s; 38 frames
      // left take 1.58 s, shown as 2.
      {"mid-run", {12, 50, 0.5, 720000, 25}, "frame 12 of 50, 24.0 fps, 1500 kbit/s, 0:02 left"},
      {"total unknown: no time left",
       {12, kFramesUnknown, 0.5, 720000, 25},
       "frame 12, 24.0 fps, 1500 kbit/s"},
      {"nothing coded yet", {0, 50, 0, 0, 25}, "frame 0 of 50"},
      {"no time gone: no speed, no time left", {1, 10, 0, 40000, 25}, "frame 1 of 10, 1000 kbit/s"},
      {"frame rate unknown: no bit rate",
       {5, 10, 1.0, 1000, 0},
       "frame 5 of 10, 5.0 fps, 0:01 left"},
      // 600 frames at 10 fps: a minute.
      {"minutes", {10, 610, 1.0, 40000, 25}, "frame 10 of 610, 10.0 fps, 100 kbit/s, 1:00 left"},
      // 100000 frames at 1 fps: 27 h 46 min 40 s.
      {"hours",
       {1, 100001, 1.0, 8000, 25},
       "frame 1 of 100001, 1.0 fps, 200 kbit/s, 27:46:40 left"},
      {"days are capped",
       {1, 2000000, 100.0, 8000, 25},
       "frame 1 of 2000000, 0.0 fps, 200 kbit/s, 99:59:59 left"},
      // 18 Mbit over 30 frames at 30 Hz: 18 Mbit/s.
      {"finished, Mbit/s",
       {30, 30, 2.0, 18000000, 30},
       "frame 30 of 30, 15.0 fps, 18.00 Mbit/s, 0:00 left"},
      {"just under 10 Mbit/s stays in kbit/s",
       {1, 1, 1.0, 399960, 25},
       "frame 1 of 1, 1.0 fps, 9999 kbit/s, 0:00 left"},
  };
  for (const TextCase &c : cases) EXPECT_EQ(progress_text(c.figures), c.text) << c.what;
}

// What a line wrote to its stream.
class ProgressLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out = std::tmpfile();
    ASSERT_NE(out, nullptr);
  }
  void TearDown() override {
    line.stop();
    std::fclose(out);
  }
  std::string written() {
    std::fflush(out);
    std::rewind(out);
    std::string s;
    for (int c; (c = std::fgetc(out)) != EOF;) s += static_cast<char>(c);
    return s;
  }
  std::FILE *out = nullptr;
  ProgressLine line;
};

TEST_F(ProgressLineTest, DrawsAtMostTenTimesASecondAndEndsWithTheLastFigures) {
  line.start(out, 100.0);
  line.frame(1, 3, 40000, 25, 100.5);   // the first frame: drawn
  line.frame(2, 3, 80000, 25, 100.55);  // a twentieth of a second later: not
  line.frame(3, 3, 120000, 25, 100.75);
  const std::string drawn =
      "\rframe 1 of 3, 2.0 fps, 1000 kbit/s, 0:01 left"
      "\rframe 3 of 3, 4.0 fps, 1000 kbit/s, 0:00 left";
  EXPECT_EQ(written(), drawn);
  line.finish();  // all shown already: only the line's end
  EXPECT_FALSE(line.on());
  EXPECT_EQ(written(), drawn + "\n");
}

TEST_F(ProgressLineTest, FinishDrawsFiguresNotYetShown) {
  line.start(out, 0.0);
  line.frame(1, 3, 40000, 25, 0.5);
  line.frame(2, 3, 80000, 25, 0.55);  // 3.6 fps; 1 frame left takes 0.28 s
  line.finish();
  EXPECT_EQ(written(),
            "\rframe 1 of 3, 2.0 fps, 1000 kbit/s, 0:01 left"
            "\rframe 2 of 3, 3.6 fps, 1000 kbit/s, 0:01 left\n");
}

TEST_F(ProgressLineTest, AShorterLineBlanksWhatTheLongerLeft) {
  line.start(out, 0.0);
  line.frame(10, kFramesUnknown, 400000, 25, 1.0);
  line.frame(11, kFramesUnknown, 44000, 25, 2.0);
  line.finish();
  EXPECT_EQ(written(),
            "\rframe 10, 10.0 fps, 1000 kbit/s"
            "\rframe 11, 5.5 fps, 100 kbit/s  \n");  // two characters shorter
}

TEST_F(ProgressLineTest, AMessageBreakEndsTheLineOnceAndTheNextStartsAfresh) {
  line.start(out, 0.0);
  line.frame(10, kFramesUnknown, 400000, 25, 1.0);
  progress_break();
  progress_break();  // no line open: nothing
  std::fputs("Warning\n", out);
  line.frame(11, kFramesUnknown, 44000, 25, 2.0);  // a new line: nothing to blank
  progress_break();
  line.finish();  // the last figures again, below the message
  EXPECT_EQ(written(),
            "\rframe 10, 10.0 fps, 1000 kbit/s\nWarning\n"
            "\rframe 11, 5.5 fps, 100 kbit/s\n"
            "\rframe 11, 5.5 fps, 100 kbit/s\n");
}

TEST_F(ProgressLineTest, OffOrWithNothingCodedItWritesNothing) {
  line.start(nullptr, 0.0);
  EXPECT_FALSE(line.on());
  line.frame(1, 3, 40000, 25, 0.5);
  line.finish();
  progress_break();
  ProgressLine idle;
  idle.start(out, 0.0);
  EXPECT_TRUE(idle.on());
  idle.finish();
  EXPECT_EQ(written(), "");
}

TEST_F(ProgressLineTest, StopEndsTheLineAndAMoveHandsItOver) {
  line.start(out, 0.0);
  line.frame(1, 2, 40000, 25, 0.5);
  ProgressLine moved(std::move(line));
  EXPECT_FALSE(line.on());  // NOLINT: a moved-from line is off
  EXPECT_TRUE(moved.on());
  moved.frame(2, 2, 80000, 25, 1.0);
  moved.stop();
  moved.stop();
  EXPECT_EQ(written(),
            "\rframe 1 of 2, 2.0 fps, 1000 kbit/s, 0:01 left"
            "\rframe 2 of 2, 2.0 fps, 1000 kbit/s, 0:00 left\n");
}

}  // namespace
