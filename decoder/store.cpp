// Output of decoded frames: component files, SIF (interleaved 4:2:2), TGA and
// PPM, each written whole or as two fields, through one 4096-byte buffer.
#include "decoder/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/clip.h"
#include "common/fatal.h"
#include "common/strprintf.h"
#include "decoder/dsp.h"
#include "decoder/global.h"

namespace quell::dec {

namespace {

#ifndef O_BINARY
#define O_BINARY 0
#endif

// One output file, filled through a 4096-byte buffer with one system write
// per full buffer.
class OutFile {
 public:
  explicit OutFile(const std::string &name) : name_(name) {
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_BINARY, 0666);
    if (fd_ < 0) Error(strprintf("Couldn't create %s\n", name.c_str()));
  }
  OutFile(const OutFile &) = delete;
  OutFile &operator=(const OutFile &) = delete;
  ~OutFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  void putbyte(int c) {
    obfr_[n_++] = static_cast<uint8_t>(c);
    if (n_ == sizeof obfr_) flush();
  }
  // Low byte first.
  void putword(int w) {
    putbyte(w & 255);
    putbyte((w >> 8) & 255);
  }
  void put(const uint8_t *p, size_t len) {
    while (len > 0) {
      size_t k = sizeof obfr_ - n_;
      if (k > len) k = len;
      std::memcpy(obfr_ + n_, p, k);
      n_ += k;
      p += k;
      len -= k;
      if (n_ == sizeof obfr_) flush();
    }
  }
  // Writes what is left and closes; a failed write must not pass as a
  // complete picture.
  void close() {
    flush();
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) failed_ = true;
    if (failed_) Error(strprintf("Couldn't write %s\n", name_.c_str()));
  }

 private:
  void flush() {
    size_t done = 0;
    while (done < n_ && !failed_) {
      ssize_t r = ::write(fd_, obfr_ + done, n_ - done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0)
        failed_ = true;
      else
        done += static_cast<size_t>(r);
    }
    n_ = 0;
  }

  std::string name_;
  int fd_ = -1;
  bool failed_ = false;
  size_t n_ = 0;
  uint8_t obfr_[4096];
};

void saving(const Decoder &d, const std::string &name) {
  if (!d.opt.Quiet_Flag) std::fprintf(stderr, "saving %s\n", name.c_str());
}

// Makes `plane` hold `size` bytes, re-made when the coded size changed.
uint8_t *work_plane(std::vector<uint8_t> &plane, size_t size) {
  if (plane.size() != size) {
    try {
      plane.assign(size, 0);
    } catch (const std::bad_alloc &) {
      Error("malloc failed");
    }
  }
  return plane.data();
}

void store_yuv1(const Decoder &d, const std::string &name, const uint8_t *src, int offset, int incr,
                int width, int height) {
  saving(d, name);
  OutFile out(name);
  for (int i = 0; i < height; i++)
    out.put(src + offset + static_cast<ptrdiff_t>(i) * incr, static_cast<size_t>(width));
  out.close();
}

void store_yuv(const Decoder &d, const std::string &outname, uint8_t *src[], int offset, int incr,
               int height) {
  int hsize = d.seq.horizontal_size;
  store_yuv1(d, outname + ".Y", src[0], offset, incr, hsize, height);
  const int cf = d.seq.chroma_format;
  offset = chroma_width(offset, cf);
  incr = chroma_width(incr, cf);
  hsize = chroma_width(hsize, cf);
  height = chroma_height(height, cf);
  store_yuv1(d, outname + ".U", src[1], offset, incr, hsize, height);
  store_yuv1(d, outname + ".V", src[2], offset, incr, hsize, height);
}

void store_sif(Decoder &d, const std::string &outname, uint8_t *src[], int offset, int incr,
               int height) {
  if (d.seq.chroma_format == CHROMA444) Error("4:4:4 not supported for SIF format");
  const uint8_t *u422 = src[1], *v422 = src[2];
  if (d.seq.chroma_format == CHROMA420) {
    const size_t size = static_cast<size_t>(d.geom.Coded_Picture_Width >> 1) *
                        static_cast<size_t>(d.geom.Coded_Picture_Height);
    uint8_t *u = work_plane(d.writer.sif_u422, size);
    uint8_t *v = work_plane(d.writer.sif_v422, size);
    conv420to422(d, src[1], u);
    conv420to422(d, src[2], v);
    u422 = u;
    v422 = v;
  }
  const std::string name = outname + ".SIF";
  saving(d, name);
  OutFile out(name);
  uint8_t *row = work_plane(d.writer.row, 2 * static_cast<size_t>(d.seq.horizontal_size + 1));
  for (int i = 0; i < height; i++) {
    const uint8_t *py = src[0] + offset + static_cast<ptrdiff_t>(i) * incr;
    const ptrdiff_t c = (offset >> 1) + static_cast<ptrdiff_t>(i) * (incr >> 1);
    const uint8_t *pu = u422 + c, *pv = v422 + c;
    uint8_t *q = row;
    for (int j = 0; j < d.seq.horizontal_size; j += 2, q += 4) {
      q[0] = pu[j >> 1];
      q[1] = py[j];
      q[2] = pv[j >> 1];
      q[3] = py[j + 1];
    }
    out.put(row, static_cast<size_t>(q - row));
  }
  out.close();
}

void store_ppm_tga(Decoder &d, const std::string &outname, uint8_t *src[], int offset, int incr,
                   int height, int tgaflag) {
  static const uint8_t tga24[12] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t *u444 = src[1], *v444 = src[2];
  if (d.seq.chroma_format != CHROMA444) {
    const size_t full = static_cast<size_t>(d.geom.Coded_Picture_Width) *
                        static_cast<size_t>(d.geom.Coded_Picture_Height);
    uint8_t *u = work_plane(d.writer.u444, full);
    uint8_t *v = work_plane(d.writer.v444, full);
    if (d.seq.chroma_format == CHROMA420) {
      const size_t half = static_cast<size_t>(d.geom.Coded_Picture_Width >> 1) *
                          static_cast<size_t>(d.geom.Coded_Picture_Height);
      uint8_t *u2 = work_plane(d.writer.rgb_u422, half);
      uint8_t *v2 = work_plane(d.writer.rgb_v422, half);
      conv420to422(d, src[1], u2);
      conv420to422(d, src[2], v2);
      conv422to444(d, u2, u);
      conv422to444(d, v2, v);
    } else {
      conv422to444(d, src[1], u);
      conv422to444(d, src[2], v);
    }
    u444 = u;
    v444 = v;
  }

  const std::string name = outname + (tgaflag ? ".tga" : ".ppm");
  saving(d, name);
  OutFile out(name);
  if (tgaflag) {
    for (uint8_t b : tga24) out.putbyte(b);
    out.putword(d.seq.horizontal_size);
    out.putword(height);
    out.putbyte(24);
    out.putbyte(0x20);
  } else {
    const std::string header = strprintf("P6\n%d %d\n255\n", d.seq.horizontal_size, height);
    out.put(reinterpret_cast<const uint8_t *>(header.data()), header.size());
  }

  // Reserved matrix_coefficients values (8 .. 255) take the BT.470-2 row.
  const int mc = d.seq.matrix_coefficients >= 0 && d.seq.matrix_coefficients <= 7
                     ? d.seq.matrix_coefficients
                     : 5;
  const int crv = rgb_conversion_coefficients[mc][0], cbu = rgb_conversion_coefficients[mc][1],
            cgu = rgb_conversion_coefficients[mc][2], cgv = rgb_conversion_coefficients[mc][3];
  const uint8_t *clip = clip_table;
  // TGA stores b, g, r; PPM r, g, b.
  const int ri = tgaflag ? 2 : 0, bi = tgaflag ? 0 : 2;
  uint8_t *line = work_plane(d.writer.row, 3 * static_cast<size_t>(d.seq.horizontal_size));
  for (int i = 0; i < height; i++) {
    const ptrdiff_t row = offset + static_cast<ptrdiff_t>(i) * incr;
    const uint8_t *py = src[0] + row, *pu = u444 + row, *pv = v444 + row;
    uint8_t *q = line;
    for (int j = 0; j < d.seq.horizontal_size; j++, q += 3) {
      const int u = pu[j] - 128, v = pv[j] - 128;
      const int y = 76309 * (py[j] - 16);  // 65536 * 255/219
      q[ri] = clip[(y + crv * v + 32768) >> 16];
      q[1] = clip[(y - cgu * u - cgv * v + 32768) >> 16];
      q[bi] = clip[(y + cbu * u + 32768) >> 16];
    }
    out.put(line, static_cast<size_t>(q - line));
  }
  out.close();
}

const NamePattern &output_pattern(Decoder &d) {
  WriterState &s = d.writer;
  if (!s.pattern || s.pattern_text != d.opt.Output_Picture_Filename) {
    try {
      s.pattern = std::make_unique<NamePattern>(d.opt.Output_Picture_Filename, true);
    } catch (const FatalError &e) {
      Error(std::string(e.what()) + "\n");
    }
    s.pattern_text = d.opt.Output_Picture_Filename;
  }
  return *s.pattern;
}

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void Write_Frame(Decoder &d, uint8_t *src[], int frame) {
  if (d.opt.Output_Type < 0 || d.opt.Output_Type > 3) return;  // no file output
  const NamePattern &pattern = output_pattern(d);
  const int w = d.geom.Coded_Picture_Width;
  if (d.seq.progressive_sequence || d.pic.progressive_frame || d.opt.Frame_Store_Flag) {
    store_one(d, pattern.expand(frame, 'f'), src, 0, w, d.seq.vertical_size);
  } else {
    store_one(d, pattern.expand(frame, 'a'), src, 0, w << 1, d.seq.vertical_size >> 1);
    store_one(d, pattern.expand(frame, 'b'), src, w, w << 1, d.seq.vertical_size >> 1);
  }
}

void store_one(Decoder &d, const std::string &outname, uint8_t *src[], int offset, int incr,
               int height) {
  switch (d.opt.Output_Type) {
    case 0:
      store_yuv(d, outname, src, offset, incr, height);
      break;
    case 1:
      store_sif(d, outname, src, offset, incr, height);
      break;
    case 2:
      store_ppm_tga(d, outname, src, offset, incr, height, 1);
      break;
    case 3:
      store_ppm_tga(d, outname, src, offset, incr, height, 0);
      break;
    default:
      break;
  }
}

void conv422to444(const Decoder &d, const uint8_t *src, uint8_t *dst) {
  const int w = d.geom.Coded_Picture_Width >> 1, last = w - 1;
  const bool mpeg2 = d.base.mpeg2_flag;
  // Taps over s[i - 3 .. i + 3] for the output samples 2i and 2i + 1.
  // MPEG-2 chrominance is co-sited with the even luminance samples, MPEG-1
  // chrominance lies half-way between luminance samples.
  static constexpr int16_t even[2][7] = {{5, -21, 70, 228, -37, 11, 0}, {0, 0, 0, 256, 0, 0, 0}};
  static constexpr int16_t odd[2][7] = {{0, 11, -37, 228, 70, -21, 5},
                                        {0, 21, -52, 159, 159, -52, 21}};
  const int16_t *ce = even[mpeg2], *co = odd[mpeg2];
  const HFilter7x2Function filter = d.dsp.output.hfilter7x2;
  const uint8_t *clip = clip_table;
  // The interior, where all seven samples lie in the row; the row's ends
  // repeat its first and last sample.
  const int first = 3, inner = w - 6;
  for (int j = 0; j < d.geom.Coded_Picture_Height; j++) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(j) * w;
    uint8_t *o = dst + static_cast<ptrdiff_t>(j) * d.geom.Coded_Picture_Width;
    auto edge = [&](int i) {
      int e = 128, q = 128;
      for (int k = 0; k < 7; k++) {
        const int v = s[clampi(i + k - 3, 0, last)];
        e += ce[k] * v;
        q += co[k] * v;
      }
      o[2 * i] = clip[e >> 8];
      o[2 * i + 1] = clip[q >> 8];
    };
    if (inner > 0) {
      for (int i = 0; i < first; i++) edge(i);
      filter(s + first, ce, co, o + 2 * first, inner);
      for (int i = first + inner; i < w; i++) edge(i);
    } else {
      for (int i = 0; i < w; i++) edge(i);
    }
  }
}

void conv420to422(const Decoder &d, const uint8_t *src, uint8_t *dst) {
  const int w = d.geom.Coded_Picture_Width >> 1, h = d.geom.Coded_Picture_Height >> 1;
  const int out_lines = 2 * h;
  const VFilter6Function filter = d.dsp.output.vfilter6;
  // Works a whole line at a time; only the choice of source lines clamps.
  auto line = [&](int k, int lo, int hi) {
    return src + static_cast<ptrdiff_t>(clampi(k, lo, hi)) * w;
  };
  auto out = [&](int k) { return k < out_lines ? dst + static_cast<ptrdiff_t>(k) * w : nullptr; };
  if (d.pic.progressive_frame) {
    static constexpr int16_t taps[6] = {3, -16, 67, 227, -32, 7};
    for (int j = 0; j < h; j++) {
      const uint8_t *m3 = line(j - 3, 0, h - 1), *m2 = line(j - 2, 0, h - 1),
                    *m1 = line(j - 1, 0, h - 1), *s0 = line(j, 0, h - 1),
                    *p1 = line(j + 1, 0, h - 1), *p2 = line(j + 2, 0, h - 1),
                    *p3 = line(j + 3, 0, h - 1);
      const uint8_t *const upper[6] = {m3, m2, m1, s0, p1, p2}, *const lower[6] = {p3, p2, p1,
                                                                                   s0, m1, m2};
      filter(upper, taps, out(2 * j), w);
      filter(lower, taps, out(2 * j + 1), w);
    }
    return;
  }
  // Interlaced: each field is interpolated from its own lines only (a
  // one-line plane has just the one).
  static constexpr int16_t taps[4][6] = {{1, -7, 30, 248, -21, 5},
                                         {4, -24, 110, 194, -35, 7},
                                         {7, -35, 194, 110, -24, 4},
                                         {5, -21, 248, 30, -7, 1}};
  const int top_last = h > 1 ? h - 2 : 0, bottom_first = h > 1 ? 1 : 0;
  for (int j = 0; j < h; j += 2) {
    const uint8_t *t[7], *b[7];  // lines j - 6 .. j + 6 (top), j - 5 .. j + 7 (bottom)
    for (int k = 0; k < 7; k++) {
      t[k] = line(j - 6 + 2 * k, 0, top_last);
      b[k] = line(j - 5 + 2 * k, bottom_first, h - 1);
    }
    filter(t, taps[0], out(2 * j), w);
    filter(b, taps[1], out(2 * j + 1), w);
    if (uint8_t *o2 = out(2 * j + 2)) filter(t + 1, taps[2], o2, w);
    if (uint8_t *o3 = out(2 * j + 3)) filter(b + 1, taps[3], o3, w);
  }
}

}  // namespace quell::dec
