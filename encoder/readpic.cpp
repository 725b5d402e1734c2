// Source picture input: component files, a planar file or an RGB pixmap.
// Every plane is edge-extended from its active size to the coded size so the
// coding stages can treat the whole coded area as picture.
#include "encoder/readpic.h"

#include <algorithm>
#include <new>

#include "common/clip.h"
#include "common/fatal.h"
#include "common/strprintf.h"
#include "encoder/global.h"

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

std::FILE *open_or_die(const std::string &name) {
  std::FILE *f = std::fopen(name.c_str(), "rb");
  if (!f) error(strprintf("Couldn't open %s\n", name.c_str()));
  return f;
}

// Reads h rows of w bytes, row r at plane + r * stride. Whatever the file
// does not supply is set to zero; returns the number of bytes missing.
size_t read_rows(std::FILE *f, uint8_t *plane, int w, int h, int stride) {
  size_t missing = 0;
  for (int r = 0; r < h; r++) {
    uint8_t *row = plane + static_cast<size_t>(r) * stride;
    size_t got = std::fread(row, 1, static_cast<size_t>(w), f);
    if (got < static_cast<size_t>(w)) {
      std::fill(row + got, row + w, 0);
      missing += static_cast<size_t>(w) - got;
    }
  }
  return missing;
}

void warn_short(const ReadPicState &s, const std::string &name, size_t missing, size_t expected) {
  const std::string text =
      strprintf("Warning: picture file %s is short by %zu of %zu bytes; missing samples set to 0\n",
                name.c_str(), missing, expected);
  if (s.messages)
    *s.messages += text;
  else
    std::fputs(text.c_str(), stderr);
}

void read_y_u_v(const Encoder &e, const std::string &fname, const FrameStore &frame,
                ReadPicState &work) {
  const ActiveSize g = active(e.param);
  const char *ext[3] = {".Y", ".U", ".V"};
  for (int c = 0; c < 3; c++) {
    const int w = c ? g.cw : g.w, h = c ? g.ch : g.h;
    const int stride = c ? e.geom.chrom_width : e.geom.width;
    const std::string name = fname + ext[c];
    std::FILE *f = open_or_die(name);
    size_t missing = read_rows(f, frame[c], w, h, stride);
    std::fclose(f);
    if (missing) warn_short(work, name, missing, static_cast<size_t>(w) * h);
    border_extend(frame[c], w, h, stride, c ? e.geom.chrom_height : e.geom.height);
  }
}

void read_yuv(const Encoder &e, const std::string &fname, const FrameStore &frame,
              ReadPicState &work) {
  const ActiveSize g = active(e.param);
  const std::string name = fname + ".yuv";
  std::FILE *f = open_or_die(name);
  size_t missing = 0, expected = 0;
  for (int c = 0; c < 3; c++) {
    const int w = c ? g.cw : g.w, h = c ? g.ch : g.h;
    const int stride = c ? e.geom.chrom_width : e.geom.width;
    missing += read_rows(f, frame[c], w, h, stride);
    expected += static_cast<size_t>(w) * h;
    border_extend(frame[c], w, h, stride, c ? e.geom.chrom_height : e.geom.height);
  }
  std::fclose(f);
  if (missing) warn_short(work, name, missing, expected);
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

void read_ppm(const Encoder &e, const std::string &fname, const FrameStore &frame,
              ReadPicState &work) {
  const ActiveSize g = active(e.param);
  const RgbWeights k = rgb_weights(e.param.matrix_coefficients);
  uint8_t *u444, *v444;
  colour_planes(e, frame, u444, v444, work);
  make_plane(work.rgb_row, static_cast<size_t>(g.w) * 3);

  const std::string name = fname + ".ppm";
  std::FILE *fd = open_or_die(name);
  // The signature and the declared size and depth are not checked: the
  // picture is always the configured size at 8 bits per sample.
  std::getc(fd);
  std::getc(fd);
  pbm_getint(fd);
  pbm_getint(fd);
  pbm_getint(fd);

  size_t missing = 0;
  const size_t want = static_cast<size_t>(g.w) * 3;
  for (int i = 0; i < g.h; i++) {
    uint8_t *rgb = work.rgb_row.data();
    const size_t got = std::fread(rgb, 1, want, fd);
    if (got < want) {
      std::fill(rgb + got, rgb + want, 0);
      missing += want - got;
    }
    const size_t row = static_cast<size_t>(i) * e.geom.width;
    rgb_row(k, rgb, g.w, frame[0] + row, u444 + row, v444 + row);
  }
  std::fclose(fd);
  if (missing) warn_short(work, name, missing, static_cast<size_t>(g.w) * g.h * 3);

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
      read_y_u_v(e, fname, frame, work);
      break;
    case 1:
      read_yuv(e, fname, frame, work);
      break;
    case 2:
      read_ppm(e, fname, frame, work);
      break;
    default:
      break;  // unknown layouts read nothing
  }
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

int pbm_getc(std::FILE *file) {
  int ch = std::getc(file);
  if (ch == '#') {
    // A comment reads as the line end that closes it; EOF ends it too.
    do {
      ch = std::getc(file);
    } while (ch != EOF && (ch & 255) != '\n' && (ch & 255) != '\r');
  }
  return ch;
}

int pbm_getint(std::FILE *file) {
  int ch;
  do {
    ch = pbm_getc(file);
  } while ((ch & 255) == '\t' || (ch & 255) == '\n' || (ch & 255) == ' ' || (ch & 255) == '\r');
  // The first character starts the number unchecked; the first non-digit
  // after it ends the number and is consumed. Unsigned: long digit runs wrap.
  unsigned value = static_cast<unsigned>(ch - '0');
  for (ch = pbm_getc(file); ch >= '0' && ch <= '9'; ch = pbm_getc(file))
    value = value * 10u + static_cast<unsigned>(ch - '0');
  return static_cast<int>(value);
}

}  // namespace quell::enc
