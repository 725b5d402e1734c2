// The progress line on a terminal: frames coded, frames per second, bit rate
// so far and the time left, drawn again in place as the frames go by.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace quell::enc {

struct Encoder;

// A frame count not known until the input ends.
constexpr int kFramesUnknown = 0;

// What the line shows.
struct ProgressFigures {
  int frames = 0;              // coded so far
  int total = kFramesUnknown;  // to code
  double seconds = 0;          // since the start
  int64_t bits = 0;            // of the stream so far
  double frame_rate = 0;       // of the stream, frames per second
};

// "frame 12 of 50, 24.0 fps, 1500 kbit/s, 0:02 left"; without a total
// "frame 12, 24.0 fps, 1500 kbit/s". A figure that cannot be known yet
// (no time gone, no frame coded) is left out.
std::string progress_text(const ProgressFigures &f);

// Seconds on a steady clock, for the calls below.
double progress_clock();

// The line itself, owned by the encoder's context; off until started.
class ProgressLine {
 public:
  ProgressLine() = default;
  // One line on the screen, one owner: a move hands it over.
  ProgressLine(ProgressLine &&other) noexcept { *this = std::move(other); }
  ProgressLine &operator=(ProgressLine &&other) noexcept;
  ~ProgressLine();

  // Draws on out from now on (nullptr: stays off); the clock starts at now.
  void start(std::FILE *out, double now);
  // No line after all; one already drawn is ended.
  void stop();
  bool on() const { return out_ != nullptr; }

  // frames of total coded, the stream bits bits long: drawn when a tenth of
  // a second has gone since the last drawing (and for the first frame).
  void frame(int frames, int total, int64_t bits, double frame_rate, double now);
  // The last figures drawn and the line ended; it is off afterwards.
  void finish();

 private:
  void draw();

  std::FILE *out_ = nullptr;
  double start_ = 0, last_draw_ = 0;
  bool drawn_ = false, pending_ = false;
  size_t width_ = 0;  // of the line on the screen, to blank what a shorter one leaves
  ProgressFigures fig_;
};

// Ends an unfinished progress line, so that the message written next starts
// on a line of its own. Every message the encoder writes while it codes
// calls this first; cheap when no line is open.
void progress_break();

// The sequence loop's one call per frame coded: done frames of total
// (kFramesUnknown when the input decides).
void progress_frame(Encoder &e, int done, int total);

}  // namespace quell::enc
