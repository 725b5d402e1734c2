// Source picture input: component files, a planar file or an RGB pixmap.
// Every plane is edge-extended from its active size to the coded size so the
// coding stages can treat the whole coded area as picture.
#include "encoder/readpic.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "common/clip.h"
#include "common/fatal.h"
#include "common/pattern.h"
#include "common/strprintf.h"
#include "encoder/global.h"
#include "encoder/ready4m.h"

namespace quell::enc {

namespace {

// Luminance weights Kr, Kg, Kb per matrix_coefficients 1 .. 7.
constexpr double coef[7][3] = {
    {0.2125, 0.7154, 0.0721},  // ITU-R BT.709
    {0.299, 0.587, 0.114},     // unspecified
    {0.299, 0.587, 0.114},     // reserved
    {0.3, 0.59, 0.11},         // FCC
    {0.299, 0.587, 0.114},     // ITU-R BT.470-2 System B, G
    {0.299, 0.587, 0.114},     // SMPTE 170M
    {0.212, 0.701, 0.087},     // SMPTE 240M
};

struct ActiveSize {
  int w, h;    // active luminance size
  int cw, ch;  // active chrominance size
};

ActiveSize active(const Params &p) {
  ActiveSize g;
  g.w = p.horizontal_size;
  g.h = p.vertical_size;
  g.cw = chroma_width(g.w, p.chroma_format);
  g.ch = chroma_height(g.h, p.chroma_format);
  return g;
}

struct FileCloser {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_or_die(const std::string &name) {
  File f(std::fopen(name.c_str(), "rb"));
  if (!f) error(strprintf("Couldn't open %s\n", name.c_str()));
  return f;
}

// The size of a source file, for the message about a long one; -1 when the
// system cannot say (a pipe).
long long file_size(const std::string &name) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(name, ec);
  return ec ? -1 : static_cast<long long>(n);
}

// A source file whose contents must have exactly the size the picture
// needs: `what` says what they hold, for the messages.
class SourceFile {
 public:
  SourceFile(const std::string &name, size_t expected, std::string what)
      : f_(open_or_die(name)), name_(name), expected_(expected), what_(std::move(what)) {}

  std::FILE *get() const { return f_.get(); }
  // Where the samples start: after a header, whose bytes the messages leave out.
  void start_here() { offset_ = std::ftell(f_.get()); }

  // h rows of w bytes, row r at plane + r * stride.
  void read_rows(uint8_t *plane, int w, int h, int stride) {
    for (int r = 0; r < h; r++) {
      uint8_t *row = plane + static_cast<size_t>(r) * stride;
      const size_t got = std::fread(row, 1, static_cast<size_t>(w), f_.get());
      got_ += got;
      if (got < static_cast<size_t>(w)) wrong_size(strprintf("%zu", got_));
    }
  }
  // Nothing may follow the samples.
  void finish() {
    if (std::getc(f_.get()) == EOF) return;
    const long long size = file_size(name_);
    wrong_size(size >= 0 && offset_ >= 0 && size - offset_ > static_cast<long long>(got_)
                   ? strprintf("%lld", size - offset_)
                   : strprintf("more than %zu", got_));
  }

 private:
  [[noreturn]] void wrong_size(const std::string &found) const {
    error(strprintf("picture file %s has %s bytes%s, expected %zu (%s)", name_.c_str(),
                    found.c_str(), offset_ > 0 ? " after its header" : "", expected_,
                    what_.c_str()));
  }

  File f_;
  std::string name_;
  size_t expected_;
  std::string what_;
  size_t got_ = 0;
  long offset_ = 0;
};

std::string samples(int w, int h) { return strprintf("%dx%d samples", w, h); }

void read_y_u_v(const Encoder &e, const std::string &fname, const FrameStore &frame) {
  const ActiveSize g = active(e.param);
  const char *ext[3] = {".Y", ".U", ".V"};
  for (int c = 0; c < 3; c++) {
    const int w = c ? g.cw : g.w, h = c ? g.ch : g.h;
    const int stride = c ? e.geom.chrom_width : e.geom.width;
    SourceFile f(fname + ext[c], static_cast<size_t>(w) * h, samples(w, h));
    f.read_rows(frame[c], w, h, stride);
    f.finish();
    border_extend(frame[c], w, h, stride, c ? e.geom.chrom_height : e.geom.height);
  }
}

void read_yuv(const Encoder &e, const std::string &fname, const FrameStore &frame) {
  const ActiveSize g = active(e.param);
  const size_t expected = static_cast<size_t>(g.w) * g.h + 2 * static_cast<size_t>(g.cw) * g.ch;
  SourceFile f(fname + ".yuv", expected,
               strprintf("%dx%d luminance and two %dx%d chrominance planes", g.w, g.h, g.cw, g.ch));
  for (int c = 0; c < 3; c++) {
    const int w = c ? g.cw : g.w, h = c ? g.ch : g.h;
    const int stride = c ? e.geom.chrom_width : e.geom.width;
    f.read_rows(frame[c], w, h, stride);
    border_extend(frame[c], w, h, stride, c ? e.geom.chrom_height : e.geom.height);
  }
  f.finish();
}

void make_plane(std::vector<uint8_t> &v, size_t size) {
  if (v.size() == size) return;
  try {
    v.assign(size, 0);
  } catch (const std::bad_alloc &) {
    error("malloc failed");
  }
}

// Weights of the RGB to Y, Cb, Cr conversion for matrix_coefficients.
struct RgbWeights {
  double cr, cg, cb;  // luminance
  double cu, cv;      // colour differences
};

RgbWeights rgb_weights(int matrix_coefficients) {
  // Only 1, 2 and 4 .. 7 pass the parameter checks; anything else reads as 5.
  const int mc = matrix_coefficients >= 1 && matrix_coefficients <= 7 ? matrix_coefficients : 5;
  const double cr = coef[mc - 1][0], cg = coef[mc - 1][1], cb = coef[mc - 1][2];
  return {cr, cg, cb, 0.5 / (1.0 - cb), 0.5 / (1.0 - cr)};
}

// One row of w pixmap samples into 4:4:4 rows at the video range.
void rgb_row(const RgbWeights &k, const uint8_t *rgb, int w, uint8_t *yp, uint8_t *up,
             uint8_t *vp) {
  for (int j = 0; j < w; j++, rgb += 3) {
    const double r = rgb[0], gr = rgb[1], b = rgb[2];
    const double y = k.cr * r + k.cg * gr + k.cb * b;
    const double u = k.cu * (b - y), v = k.cv * (r - y);
    yp[j] = static_cast<uint8_t>(static_cast<int>(y * 0.85546875 + 16.5));
    up[j] = static_cast<uint8_t>(static_cast<int>(u * 0.875 + 128.5));
    vp[j] = static_cast<uint8_t>(static_cast<int>(v * 0.875 + 128.5));
  }
}

// Where the 4:4:4 colour differences go: straight into the frame for
// 4:4:4, else into the work planes (allocated at the first pixmap).
void colour_planes(const Encoder &e, const FrameStore &frame, uint8_t *&u444, uint8_t *&v444,
                   ReadPicState &s) {
  if (e.param.chroma_format == CHROMA444) {
    u444 = frame[1];
    v444 = frame[2];
    return;
  }
  const size_t full = static_cast<size_t>(e.geom.width) * e.geom.height;
  make_plane(s.u444, full);
  make_plane(s.v444, full);
  if (e.param.chroma_format == CHROMA420) {
    make_plane(s.u422, static_cast<size_t>(e.geom.width >> 1) * e.geom.height);
    make_plane(s.v422, static_cast<size_t>(e.geom.width >> 1) * e.geom.height);
  }
  u444 = s.u444.data();
  v444 = s.v444.data();
}

// The coding chroma format from the 4:4:4 colour differences.
void decimate_colour(const Encoder &e, uint8_t *u444, uint8_t *v444, const FrameStore &frame,
                     ReadPicState &s) {
  if (e.param.chroma_format == CHROMA422) {
    conv444to422(e, u444, frame[1]);
    conv444to422(e, v444, frame[2]);
  } else if (e.param.chroma_format == CHROMA420) {
    conv444to422(e, u444, s.u422.data());
    conv444to422(e, v444, s.v422.data());
    conv422to420(e, s.u422.data(), frame[1]);
    conv422to420(e, s.v422.data(), frame[2]);
  }
}

// A pixmap header: "P6", width, height and maxval as decimal numbers
// between blanks and '#' comments, then one blank before the pixels.
struct PpmHeader {
  bool ok = false;
  long long w = 0, h = 0, maxval = 0;
};

PpmHeader read_ppm_header(std::FILE *f) {
  PpmHeader hd;
  if (std::getc(f) != 'P' || std::getc(f) != '6') return hd;
  int c = std::getc(f);
  for (long long *v : {&hd.w, &hd.h, &hd.maxval}) {
    // Blanks and comments, at least one of them, before each number.
    bool sep = false;
    for (;; c = std::getc(f)) {
      if (c == '#') {
        while (c != EOF && c != '\n' && c != '\r') c = std::getc(f);
        if (c == EOF) return hd;
      } else if (c == EOF || !std::isspace(c)) {
        break;
      }
      sep = true;
    }
    if (!sep || c < '0' || c > '9') return hd;
    for (; c >= '0' && c <= '9'; c = std::getc(f))
      if (*v < 1000000000) *v = *v * 10 + (c - '0');
  }
  // One blank (or a comment up to its line end) ends the header.
  if (c == '#')
    while (c != EOF && c != '\n' && c != '\r') c = std::getc(f);
  hd.ok = c != EOF && std::isspace(c);
  return hd;
}

void read_ppm(const Encoder &e, const std::string &fname, const FrameStore &frame,
              ReadPicState &work) {
  const ActiveSize g = active(e.param);
  const RgbWeights k = rgb_weights(e.param.matrix_coefficients);
  const std::string name = fname + ".ppm";
  SourceFile fd(name, static_cast<size_t>(g.w) * g.h * 3,
                strprintf("%dx%d RGB pixels of 3 bytes", g.w, g.h));
  const PpmHeader hd = read_ppm_header(fd.get());
  if (!hd.ok)
    error(strprintf("picture file %s is not a binary PPM image: expected the header P6 %d %d 255",
                    name.c_str(), g.w, g.h));
  if (hd.w != g.w || hd.h != g.h)
    error(strprintf("picture file %s is %lldx%lld pixels, expected %dx%d", name.c_str(), hd.w, hd.h,
                    g.w, g.h));
  if (hd.maxval != 255)
    error(strprintf("picture file %s has maxval %lld, expected 255 (8-bit samples)", name.c_str(),
                    hd.maxval));
  fd.start_here();

  uint8_t *u444, *v444;
  colour_planes(e, frame, u444, v444, work);
  make_plane(work.rgb_row, static_cast<size_t>(g.w) * 3);
  for (int i = 0; i < g.h; i++) {
    uint8_t *rgb = work.rgb_row.data();
    fd.read_rows(rgb, g.w * 3, 1, 0);
    const size_t row = static_cast<size_t>(i) * e.geom.width;
    rgb_row(k, rgb, g.w, frame[0] + row, u444 + row, v444 + row);
  }
  fd.finish();

  border_extend(frame[0], g.w, g.h, e.geom.width, e.geom.height);
  border_extend(u444, g.w, g.h, e.geom.width, e.geom.height);
  border_extend(v444, g.w, g.h, e.geom.width, e.geom.height);
  decimate_colour(e, u444, v444, frame, work);
}

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void readframe(Encoder &e, const std::string &fname, const FrameStore &frame) {
  readframe(e, fname, frame, e.readpic);
}

void readframe(const Encoder &e, const std::string &fname, const FrameStore &frame,
               ReadPicState &work) {
  switch (e.param.inputtype) {
    case 0:
      read_y_u_v(e, fname, frame);
      break;
    case 1:
      read_yuv(e, fname, frame);
      break;
    case 2:
      read_ppm(e, fname, frame, work);
      break;
    default:
      break;  // unknown layouts read nothing
  }
}

void read_source(const Encoder &e, const NamePattern &names, int f, const FrameStore &frame,
                 ReadPicState &work) {
  if (e.y4m) {
    const Geometry &g = e.geom;
    e.y4m->copy_frame(f, frame, g.width, g.height, g.chrom_width, g.chrom_height);
    return;
  }
  readframe(e, names.expand(f + e.param.frame0), frame, work);
}

void border_extend(uint8_t *frame, int w, int h, int w1, int h1) {
  if (w < 1 || h < 1) return;
  for (int j = 0; j < h; j++) {
    uint8_t *row = frame + static_cast<size_t>(j) * w1;
    std::fill(row + w, row + w1, row[w - 1]);
  }
  for (int j = h; j < h1; j++) {
    uint8_t *row = frame + static_cast<size_t>(j) * w1;
    std::copy(row - w1, row, row);
  }
}

void conv444to422(const Encoder &e, const uint8_t *src, uint8_t *dst) {
  const int w = e.geom.width, h = e.geom.height, last = w - 1;
  const uint8_t *clp = clip_table;
  for (int j = 0; j < h; j++) {
    const uint8_t *s = src + static_cast<size_t>(j) * w;
    uint8_t *d = dst + static_cast<size_t>(j) * (w >> 1);
    for (int i = 0; i + 1 < w; i += 2) {
      auto at = [&](int k) { return static_cast<int>(s[clampi(i + k, 0, last)]); };
      int v;
      if (e.param.mpeg1) {
        // Chrominance sits between luminance columns i and i + 1.
        v = 228 * (at(0) + at(1)) + 70 * (at(-1) + at(2)) - 37 * (at(-2) + at(3)) -
            21 * (at(-3) + at(4)) + 11 * (at(-4) + at(5)) + 5 * (at(-5) + at(6));
      } else {
        // Chrominance is co-sited with the even luminance columns.
        v = 256 * at(0) + 159 * (at(-1) + at(1)) - 52 * (at(-3) + at(3)) + 22 * (at(-5) + at(5));
      }
      d[i >> 1] = clp[(v + 256) >> 9];
    }
  }
}

void conv422to420(const Encoder &e, const uint8_t *src, uint8_t *dst) {
  const int w = e.geom.width >> 1, h = e.geom.height;
  const uint8_t *clp = clip_table;
  for (int i = 0; i < w; i++) {
    const uint8_t *s = src + i;
    uint8_t *d = dst + i;
    auto at = [&](int row, int lo, int hi) {
      return static_cast<int>(s[static_cast<size_t>(clampi(row, lo, hi)) * w]);
    };
    if (e.param.prog_frame) {
      for (int j = 0; j + 1 < h; j += 2) {
        auto p = [&](int k) { return at(j + k, 0, h - 1); };
        int v = 228 * (p(0) + p(1)) + 70 * (p(-1) + p(2)) - 37 * (p(-2) + p(3)) -
                21 * (p(-3) + p(4)) + 11 * (p(-4) + p(5)) + 5 * (p(-5) + p(6));
        d[static_cast<size_t>(j >> 1) * w] = clp[(v + 256) >> 9];
      }
    } else {
      // Each field is filtered from its own rows only.
      const int out_rows = h >> 1, top_last = h > 1 ? h - 2 : 0;
      for (int j = 0; j < h; j += 4) {
        auto t = [&](int k) { return at(j + k, 0, top_last); };
        int v = 8 * t(-10) + 5 * t(-8) - 30 * t(-6) - 18 * t(-4) + 113 * t(-2) + 242 * t(0) +
                192 * t(2) + 35 * t(4) - 38 * t(6) - 10 * t(8) + 11 * t(10) + 2 * t(12);
        if ((j >> 1) < out_rows) d[static_cast<size_t>(j >> 1) * w] = clp[(v + 256) >> 9];
        auto b = [&](int k) { return at(j + k, h > 1 ? 1 : 0, h - 1); };
        v = 2 * b(-9) + 11 * b(-7) - 10 * b(-5) - 38 * b(-3) + 35 * b(-1) + 192 * b(1) +
            242 * b(3) + 113 * b(5) - 18 * b(7) - 30 * b(9) + 5 * b(11) + 8 * b(13);
        if ((j >> 1) + 1 < out_rows) d[static_cast<size_t>((j >> 1) + 1) * w] = clp[(v + 256) >> 9];
      }
    }
  }
}

}  // namespace quell::enc
