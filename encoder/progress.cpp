// The progress line: figures put into words, drawn in place with a carriage
// return, no more than ten times a second.
#include "encoder/progress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>

#include "common/strprintf.h"
#include "encoder/global.h"

namespace quell::enc {

namespace {

// The stream that holds an unfinished progress line, if any. It belongs to
// the stream, not to one encoder: whatever writes a message to that stream
// must end the line first, and the message writers know no encoder.
std::atomic<std::FILE *> open_line{nullptr};

// Ends the line on out if it is the one open.
void end_line_on(std::FILE *out) {
  std::FILE *expected = out;
  if (out && open_line.compare_exchange_strong(expected, nullptr)) {
    std::fputc('\n', out);
    std::fflush(out);
  }
}

// "0:07", "12:30", "1:02:03": whole seconds, rounded up so that only a
// finished run shows no time left.
std::string clock_text(double seconds) {
  const double capped = std::min(seconds, 359999.0);  // 99:59:59
  const long s = static_cast<long>(std::ceil(capped));
  if (s >= 3600) return strprintf("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return strprintf("%ld:%02ld", s / 60, s % 60);
}

std::string rate_text(double bits_per_second) {
  const double kbit = bits_per_second / 1000.0;
  if (kbit >= 10000.0) return strprintf("%.2f Mbit/s", kbit / 1000.0);
  return strprintf("%.0f kbit/s", kbit);
}

}  // namespace

std::string progress_text(const ProgressFigures &f) {
  std::string t = f.total > 0 ? strprintf("frame %d of %d", f.frames, f.total)
                              : strprintf("frame %d", f.frames);
  const bool timed = f.frames > 0 && f.seconds > 0;
  const double fps = timed ? f.frames / f.seconds : 0;
  if (timed) t += strprintf(", %.1f fps", fps);
  if (f.frames > 0 && f.frame_rate > 0)
    t += ", " + rate_text(static_cast<double>(f.bits) * f.frame_rate / f.frames);
  if (timed && f.total > 0) t += ", " + clock_text(std::max(0, f.total - f.frames) / fps) + " left";
  return t;
}

double progress_clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

ProgressLine::~ProgressLine() { stop(); }

ProgressLine &ProgressLine::operator=(ProgressLine &&other) noexcept {
  if (this != &other) {
    stop();
    out_ = std::exchange(other.out_, nullptr);
    start_ = other.start_;
    last_draw_ = other.last_draw_;
    drawn_ = other.drawn_;
    pending_ = other.pending_;
    width_ = other.width_;
    fig_ = other.fig_;
  }
  return *this;
}

void ProgressLine::start(std::FILE *out, double now) {
  stop();
  out_ = out;
  start_ = now;
  drawn_ = pending_ = false;
  width_ = 0;
  fig_ = ProgressFigures{};
}

void ProgressLine::stop() {
  end_line_on(out_);
  out_ = nullptr;
}

void ProgressLine::frame(int frames, int total, int64_t bits, double frame_rate, double now) {
  if (!out_) return;
  fig_ = ProgressFigures{frames, total, now - start_, bits, frame_rate};
  pending_ = true;
  if (drawn_ && now - last_draw_ < 0.1) return;
  draw();
  last_draw_ = now;
}

void ProgressLine::finish() {
  if (!out_) return;
  // The last figures, also after a message ended the line drawn before.
  if (pending_ || (drawn_ && open_line.load() != out_)) draw();
  stop();
}

void ProgressLine::draw() {
  const std::string text = progress_text(fig_);
  if (open_line.load() != out_) width_ = 0;  // a message ended the line: a fresh one
  std::string line = "\r" + text;
  if (text.size() < width_) line.append(width_ - text.size(), ' ');
  width_ = std::max(width_, text.size());
  std::fputs(line.c_str(), out_);
  std::fflush(out_);
  open_line.store(out_);
  drawn_ = true;
  pending_ = false;
}

void progress_break() {
  if (std::FILE *out = open_line.exchange(nullptr)) {
    std::fputc('\n', out);
    std::fflush(out);
  }
}

void progress_frame(Encoder &e, int done, int total) {
  if (!e.io.progress.on()) return;
  e.io.progress.frame(done, total, e.bits.bitcount(), e.param.frame_rate, progress_clock());
}

}  // namespace quell::enc
