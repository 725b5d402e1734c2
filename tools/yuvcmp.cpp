// yuvcmp: compares two sets of decoded or source frames and reports the
// per-frame, per-component PSNR; fails when frames are missing, when the
// counts differ or when a threshold is not met.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/pattern.h"
#include "tools/frameio.h"

namespace {

using quell::tools::kComponentSuffix;
using quell::tools::plane_height;
using quell::tools::plane_width;

// Printed only by --help. The defaults quoted here are set separately in Sizes and Options, and
// the exit codes in main() and its helpers, so a change there has to be repeated in this text.
const char kUsage[] =
    "usage: yuvcmp [options] A B\n"
    "Compares the frames of A with those of B, component by component.\n"
    "A and B are each either\n"
    "  - a name pattern containing '%' (one integer conversion, e.g. rec%d): frame n\n"
    "    is the three component files <name n>.Y, .U, .V (as quellpack and\n"
    "    quellunpack -o0 write them), or\n"
    "  - a plain file name: one planar stream, frames back to back, each Y then\n"
    "    U then V (ffmpeg -f rawvideo, mpeg2dec -o yuv write this).\n"
    "options:\n"
    "  --width W, --height H  luminance size (required)\n"
    "  --chroma F             420, 422 or 444 (default 420)\n"
    "  --frames N             compare N frames; each set must hold them all, a\n"
    "                         stream exactly N. Without it every frame is compared\n"
    "                         and the counts of A and B must agree.\n"
    "  --first-a N, --first-b N\n"
    "                         number of the first frame of a pattern set (default\n"
    "                         0), or frames to skip at the start of a stream\n"
    "  --min-psnr X           fail unless every component of every frame reaches\n"
    "                         X dB (identical components count as infinite)\n"
    "  --exact                fail unless all compared bytes are equal\n"
    "  --quiet                print the summary line only\n"
    "Output: one line per frame \"frame N: Y <dB> U <dB> V <dB>\", then\n"
    "\"frames: N, min PSNR: Y <dB> U <dB> V <dB>, all <dB>\".\n"
    "Exit status: 0 pass, 1 comparison failed, 2 bad usage or unreadable input.\n";

// Picture geometry shared by both sets. The zero width and height mean "not given";
// parse_options() rejects them, so no FrameSet is opened with them.
struct Sizes {
  int w = 0, h = 0, chroma = 420;
  // Bytes in component c (0 Y, 1 U, 2 V), at one byte per sample. Both factors are widened before
  // the multiplication so that the product is formed in size_t.
  size_t plane(int c) const {
    return static_cast<size_t>(plane_width(c, w, chroma)) *
           static_cast<size_t>(plane_height(c, h, chroma));
  }
  size_t frame() const { return plane(0) + plane(1) + plane(2); }
};

// One set of frames: a component-file pattern or a planar stream.
class FrameSet {
 public:
  // Message for the last failed open() or read(); input_error() prints it.
  std::string error;

  // Call once, before count() or read(). Only the presence of '%' in the name decides which kind
  // of set this is, and from then on a non-null pattern_ marks a pattern set. A pattern is checked
  // for form here, but its files are not touched until count() and read().
  bool open(const std::string &arg, int first, const Sizes &s) {
    sizes_ = s;
    first_ = first;
    name_ = arg;
    if (arg.find('%') != std::string::npos) {
      std::string why = quell::NamePattern::check(arg, false);
      if (!why.empty()) return fail("bad pattern " + arg + ": " + why);
      pattern_ = std::make_unique<quell::NamePattern>(arg, false);
      return true;
    }
    file_ = std::fopen(arg.c_str(), "rb");
    if (!file_) return fail("cannot open " + arg + ": " + std::strerror(errno));
    // The size is taken by seeking to the end; the position this leaves does not matter, because
    // read() seeks before every frame.
    if (std::fseek(file_, 0, SEEK_END) != 0) return fail("cannot seek in " + arg);
    long size = std::ftell(file_);
    if (size < 0) return fail("cannot size " + arg);
    size_t fs = s.frame();
    // A remainder usually means a wrong size or chroma option, or a truncated file. With 384-byte
    // frames, a file of 1000 bytes leaves 232 over and is refused.
    if (static_cast<size_t>(size) % fs != 0)
      return fail(arg + ": size " + std::to_string(size) + " is not a whole number of " +
                  std::to_string(fs) + "-byte frames");
    long total = static_cast<long>(static_cast<size_t>(size) / fs);
    // Skipping exactly all the frames is accepted and leaves a count of 0, which
    // frames_to_compare() deals with. With 10 frames and first 3, the set holds 7.
    if (first > total) return fail(arg + ": fewer frames than --first skips");
    stream_frames_ = total - first;
    return true;
  }

  ~FrameSet() {
    // Also closes the file after an open() that failed past the fopen. The unique_ptr member and
    // this destructor leave the class neither copyable nor movable, so the handle has a single
    // owner.
    if (file_) std::fclose(file_);
  }

  // Frames in the set: a stream's count, or the run of existing pattern files.
  long count() const {
    if (!pattern_) return stream_frames_;
    // Probes the .Y files one after another and stops at the first gap: with frames 0, 1 and 3
    // present the count is 2. A missing .U or .V goes unnoticed here and makes read() fail later.
    long n = 0;
    while (exists(pattern_->expand(first_ + static_cast<int>(n)) + ".Y")) n++;
    return n;
  }

  // Reads frame k (0-based from the first) into three planes.
  bool read(long k, std::vector<uint8_t> plane[3]) {
    // Both sets size their planes from the same Sizes, which is what lets psnr() and
    // compare_frame() index A and B together. The caller reuses the vectors, so later frames need
    // no new allocation.
    for (int c = 0; c < 3; c++) plane[c].resize(sizes_.plane(c));
    if (!pattern_) {
      // Skipped frames count towards the offset: with 384-byte frames, first 2 and k 3 give byte
      // 1920.
      long off = static_cast<long>(static_cast<size_t>(first_ + k) * sizes_.frame());
      if (std::fseek(file_, off, SEEK_SET) != 0) return fail("cannot seek in " + name_);
      for (int c = 0; c < 3; c++)
        if (std::fread(plane[c].data(), 1, plane[c].size(), file_) != plane[c].size())
          return fail("short read from " + name_);
      return true;
    }
    std::string base = pattern_->expand(first_ + static_cast<int>(k));
    for (int c = 0; c < 3; c++) {
      std::string fn = base + kComponentSuffix[c];
      std::FILE *f = std::fopen(fn.c_str(), "rb");
      if (!f) return fail("cannot open " + fn);
      size_t got = std::fread(plane[c].data(), 1, plane[c].size(), f);
      // One more read after the expected bytes tells a file that is too long from one that fits,
      // so a wrong picture size is caught in both directions.
      bool extra = std::fgetc(f) != EOF;
      std::fclose(f);
      if (got != plane[c].size() || extra)
        return fail(fn + ": expected " + std::to_string(plane[c].size()) + " bytes");
    }
    return true;
  }

 private:
  static bool exists(const std::string &fn) {
    std::FILE *f = std::fopen(fn.c_str(), "rb");
    if (f) std::fclose(f);
    return f != nullptr;
  }
  bool fail(const std::string &why) {
    error = why;
    return false;
  }
  Sizes sizes_;
  int first_ = 0;
  std::string name_;
  std::unique_ptr<quell::NamePattern> pattern_;
  std::FILE *file_ = nullptr;
  long stream_frames_ = 0;
};

// PSNR in dB for 8-bit samples: 10 log10(255² · N / e), where e is the sum of squared differences
// and 65025 is 255². Four samples with a single difference of 5 give e = 25, a ratio of 10404 and
// 40.17 dB. Both vectors must have the same length, as only a's is looked at.
double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a.empty()) return INFINITY;
  uint64_t e = 0;
  for (size_t i = 0; i < a.size(); i++) {
    // The bytes are promoted to int, so the difference can be negative. Its square is at most
    // 65025, and the 64-bit sum has ample room for a whole plane.
    int d = a[i] - b[i];
    e += static_cast<uint64_t>(d * d);
  }
  // Identical planes would divide by zero below; infinity also passes any --min-psnr.
  if (e == 0) return INFINITY;
  return 10.0 * std::log10(65025.0 * static_cast<double>(a.size()) / static_cast<double>(e));
}

std::string db(double v) {
  if (std::isinf(v)) return "inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Accepts s only if strtod consumes all of it without a range error. The test for an empty string
// is needed because there strtod stops at the terminator, which would look like full consumption.
// *out is left alone on failure.
bool parse_num(const char *s, double *out) {
  char *end;
  errno = 0;
  double v = std::strtod(s, &end);
  if (*s == '\0' || *end != '\0' || errno) return false;
  *out = v;
  return true;
}

int usage_error(const std::string &msg) {
  std::fprintf(stderr, "yuvcmp: %s (see --help)\n", msg.c_str());
  return 2;
}

struct Options {
  Sizes s;
  // -1 means --frames was not given, which keeps it distinct from an explicit 0.
  long frames = -1;
  int first[2] = {0, 0};
  // No result is below minus infinity, so without --min-psnr the threshold test in report() cannot
  // fail.
  double min_psnr = -INFINITY;
  bool exact = false, quiet = false;
  std::vector<std::string> names;
};

// Fills `o` from the command line; returns the exit status when the program
// ends here (help or bad usage).
std::optional<int> parse_options(int argc, char **argv, Options &o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    double v = 0;
    // Parses the next argument into v and steps over it; i moves only on success.
    auto value = [&]() {
      if (i + 1 >= argc || !parse_num(argv[i + 1], &v)) return false;
      i++;
      return true;
    };
    // Whole numbers come through the same double parser, so "1e3" is taken as 1000 while "1.5" is
    // refused. NaN fails the floor comparison. The range check is what makes the callers' casts to
    // int or long well defined.
    auto integer = [&](long lo, long hi) {
      return value() && v == std::floor(v) && v >= static_cast<double>(lo) &&
             v <= static_cast<double>(hi);
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--width") {
      if (!integer(1, 16384)) return usage_error("bad --width");
      o.s.w = static_cast<int>(v);
    } else if (a == "--height") {
      if (!integer(1, 16384)) return usage_error("bad --height");
      o.s.h = static_cast<int>(v);
    } else if (a == "--chroma") {
      // The range alone would let through values such as 430, hence the three explicit
      // comparisons.
      if (!integer(420, 444) || (v != 420 && v != 422 && v != 444))
        return usage_error("bad --chroma");
      o.s.chroma = static_cast<int>(v);
    } else if (a == "--frames") {
      if (!integer(0, 100000000)) return usage_error("bad --frames");
      o.frames = static_cast<long>(v);
    } else if (a == "--first-a" || a == "--first-b") {
      if (!integer(0, 1000000000)) return usage_error("bad " + a);
      // The comparison serves as the index: false selects A's entry, true B's.
      o.first[a == "--first-b"] = static_cast<int>(v);
    } else if (a == "--min-psnr") {
      if (!value()) return usage_error("bad --min-psnr");
      o.min_psnr = v;
    } else if (a == "--exact") {
      o.exact = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      // A lone "-" does not get here; it is taken as a file name.
      return usage_error("unknown option " + a);
    } else {
      o.names.push_back(a);
    }
  }
  if (o.names.size() != 2) return usage_error("need exactly two frame sets A and B");
  if (o.s.w == 0 || o.s.h == 0) return usage_error("--width and --height are required");
  return std::nullopt;
}

// The number of frames to compare; `failed` is set, with a message, when the
// sets do not hold what --frames (or the other set) asks for.
long frames_to_compare(const Options &o, const FrameSet set[2], bool &failed) {
  // Both counts already exclude the frames skipped by --first-a and --first-b.
  long count[2] = {set[0].count(), set[1].count()};
  long n;
  if (o.frames >= 0) {
    n = o.frames;
    for (int k = 0; k < 2; k++) {
      bool is_stream = o.names[k].find('%') == std::string::npos;
      // A pattern set may hold more frames than asked for, but a stream must match exactly, since
      // surplus frames there point to a wrong size or a different sequence.
      if (is_stream ? count[k] != o.frames : count[k] < o.frames) {
        std::printf("%s holds %ld frames, expected %ld\n", o.names[k].c_str(), count[k], o.frames);
        failed = true;
      }
    }
  } else {
    n = count[0] < count[1] ? count[0] : count[1];
    if (count[0] != count[1]) {
      std::printf("frame counts differ: %s has %ld, %s has %ld\n", o.names[0].c_str(), count[0],
                  o.names[1].c_str(), count[1]);
      failed = true;
    }
  }
  // After a mismatch the frames present in both sets are still compared, so the user gets figures
  // along with the failure. With --frames 10 and counts of 8 and 12, n becomes 8.
  if (failed) n = count[0] < n ? count[0] : n, n = count[1] < n ? count[1] : n;
  // Comparing nothing would otherwise pass, as every minimum stays infinite. If a mismatch has
  // already been reported, no second message is needed.
  if (n == 0 && !failed) {
    std::printf("no frames to compare\n");
    failed = true;
  }
  return n;
}

struct Result {
  // Lowest PSNR so far for Y, U and V; infinity is the neutral start for a running minimum.
  double worst[3] = {INFINITY, INFINITY, INFINITY};
  bool differs = false;  // --exact found a difference (and reported it)
};

// Compares frame k of A (pa) with that of B (pb) and prints its line.
void compare_frame(const Options &o, long k, const std::vector<uint8_t> pa[3],
                   const std::vector<uint8_t> pb[3], Result &r) {
  static const char *comp = "YUV";
  double p[3];
  for (int c = 0; c < 3; c++) {
    p[c] = psnr(pa[c], pb[c]);
    if (p[c] < r.worst[c]) r.worst[c] = p[c];
    // Only the first difference of the run is printed, in frame order and then Y, U, V order. The
    // planes are equally long and known to differ, so the search loop below stops within them.
    if (o.exact && !r.differs && pa[c] != pb[c]) {
      size_t i = 0;
      while (pa[c][i] == pb[c][i]) i++;
      // Turns the sample index into a position: with a plane 8 wide, index 19 is row 2, column 3.
      const size_t w = static_cast<size_t>(plane_width(c, o.s.w, o.s.chroma));
      std::printf("first difference: frame %ld, %c, row %zu, column %zu: %d vs %d\n", k, comp[c],
                  i / w, i % w, pa[c][i], pb[c][i]);
      r.differs = true;
    }
  }
  if (!o.quiet)
    std::printf("frame %ld: Y %s U %s V %s\n", k, db(p[0]).c_str(), db(p[1]).c_str(),
                db(p[2]).c_str());
}

// Prints the summary line; true when the comparison fails on its results.
bool report(const Options &o, long n, const Result &r) {
  double all = r.worst[0];
  for (double w : r.worst) all = w < all ? w : all;
  std::printf("frames: %ld, min PSNR: Y %s U %s V %s, all %s\n", n, db(r.worst[0]).c_str(),
              db(r.worst[1]).c_str(), db(r.worst[2]).c_str(), db(all).c_str());
  bool failed = o.exact && r.differs;
  // An exact match of the threshold passes. The n > 0 test keeps an empty comparison from being
  // judged on its initial values.
  if (n > 0 && all < o.min_psnr) {
    std::printf("min PSNR %s dB is below %s dB\n", db(all).c_str(), db(o.min_psnr).c_str());
    failed = true;
  }
  return failed;
}

int input_error(const FrameSet &set) {
  std::fprintf(stderr, "yuvcmp: %s\n", set.error.c_str());
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  // An engaged optional means the program ends here, even when it holds 0 as for --help.
  if (auto status = parse_options(argc, argv, o)) return *status;
  FrameSet set[2];
  for (int k = 0; k < 2; k++)
    if (!set[k].open(o.names[k], o.first[k], o.s)) return input_error(set[k]);
  bool failed = false;
  // A count mismatch sets failed but does not stop the run; the loop covers the frames both sets
  // have.
  const long n = frames_to_compare(o, set, failed);
  Result r;
  std::vector<uint8_t> pa[3], pb[3];
  for (long k = 0; k < n; k++) {
    // A failed read ends the program with status 2 and without a summary line, though lines for
    // earlier frames may already be printed.
    for (int t = 0; t < 2; t++)
      if (!set[t].read(k, t ? pb : pa)) return input_error(set[t]);
    compare_frame(o, k, pa, pb, r);
  }
  // failed is only ever raised here, so good PSNR figures cannot cancel an earlier count mismatch.
  if (report(o, n, r)) failed = true;
  return failed ? 1 : 0;
}
