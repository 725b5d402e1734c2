// Output of decoded frames: component files, SIF (interleaved 4:2:2), TGA and
// PPM, each written whole or as two fields, through one 4096-byte buffer.
#include "decoder/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/fatal.h"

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
  if (!d.Quiet_Flag) std::fprintf(stderr, "saving %s\n", name.c_str());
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
  int hsize = d.horizontal_size;
  store_yuv1(d, outname + ".Y", src[0], offset, incr, hsize, height);
  if (d.chroma_format != CHROMA444) {
    offset >>= 1;
    incr >>= 1;
    hsize >>= 1;
  }
  if (d.chroma_format == CHROMA420) height >>= 1;
  store_yuv1(d, outname + ".U", src[1], offset, incr, hsize, height);
  store_yuv1(d, outname + ".V", src[2], offset, incr, hsize, height);
}

void store_sif(Decoder &d, const std::string &outname, uint8_t *src[], int offset, int incr,
               int height) {
  if (d.chroma_format == CHROMA444) Error("4:4:4 not supported for SIF format");
  const uint8_t *u422 = src[1], *v422 = src[2];
  if (d.chroma_format == CHROMA420) {
    const size_t size = static_cast<size_t>(d.Coded_Picture_Width >> 1) *
                        static_cast<size_t>(d.Coded_Picture_Height);
    uint8_t *u = work_plane(d.store.sif_u422, size);
    uint8_t *v = work_plane(d.store.sif_v422, size);
    conv420to422(d, src[1], u);
    conv420to422(d, src[2], v);
    u422 = u;
    v422 = v;
  }
  const std::string name = outname + ".SIF";
  saving(d, name);
  OutFile out(name);
  for (int i = 0; i < height; i++) {
    const uint8_t *py = src[0] + offset + static_cast<ptrdiff_t>(i) * incr;
    const ptrdiff_t c = (offset >> 1) + static_cast<ptrdiff_t>(i) * (incr >> 1);
    const uint8_t *pu = u422 + c, *pv = v422 + c;
    for (int j = 0; j < d.horizontal_size; j += 2) {
      out.putbyte(pu[j >> 1]);
      out.putbyte(py[j]);
      out.putbyte(pv[j >> 1]);
      out.putbyte(py[j + 1]);
    }
  }
  out.close();
}

void store_ppm_tga(Decoder &d, const std::string &outname, uint8_t *src[], int offset, int incr,
                   int height, int tgaflag) {
  static const uint8_t tga24[12] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t *u444 = src[1], *v444 = src[2];
  if (d.chroma_format != CHROMA444) {
    const size_t full =
        static_cast<size_t>(d.Coded_Picture_Width) * static_cast<size_t>(d.Coded_Picture_Height);
    uint8_t *u = work_plane(d.store.u444, full);
    uint8_t *v = work_plane(d.store.v444, full);
    if (d.chroma_format == CHROMA420) {
      const size_t half = static_cast<size_t>(d.Coded_Picture_Width >> 1) *
                          static_cast<size_t>(d.Coded_Picture_Height);
      uint8_t *u2 = work_plane(d.store.rgb_u422, half);
      uint8_t *v2 = work_plane(d.store.rgb_v422, half);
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
    out.putword(d.horizontal_size);
    out.putword(height);
    out.putbyte(24);
    out.putbyte(0x20);
  } else {
    const std::string header = strprintf("P6\n%d %d\n255\n", d.horizontal_size, height);
    out.put(reinterpret_cast<const uint8_t *>(header.data()), header.size());
  }

  // Reserved matrix_coefficients values (8 .. 255) take the BT.470-2 row.
  const int mc =
      d.matrix_coefficients >= 0 && d.matrix_coefficients <= 7 ? d.matrix_coefficients : 5;
  const int crv = Inverse_Table_6_9[mc][0], cbu = Inverse_Table_6_9[mc][1],
            cgu = Inverse_Table_6_9[mc][2], cgv = Inverse_Table_6_9[mc][3];
  const uint8_t *clip = d.Clip;
  for (int i = 0; i < height; i++) {
    const ptrdiff_t row = offset + static_cast<ptrdiff_t>(i) * incr;
    const uint8_t *py = src[0] + row, *pu = u444 + row, *pv = v444 + row;
    for (int j = 0; j < d.horizontal_size; j++) {
      const int u = pu[j] - 128, v = pv[j] - 128;
      const int y = 76309 * (py[j] - 16);  // 65536 * 255/219
      const int r = clip[(y + crv * v + 32768) >> 16];
      const int g = clip[(y - cgu * u - cgv * v + 32768) >> 16];
      const int b = clip[(y + cbu * u + 32768) >> 16];
      if (tgaflag) {
        out.putbyte(b);
        out.putbyte(g);
        out.putbyte(r);
      } else {
        out.putbyte(r);
        out.putbyte(g);
        out.putbyte(b);
      }
    }
  }
  out.close();
}

const NamePattern &output_pattern(Decoder &d) {
  StoreState &s = d.store;
  if (!s.pattern || s.pattern_text != d.Output_Picture_Filename) {
    try {
      s.pattern = std::make_unique<NamePattern>(d.Output_Picture_Filename, true);
    } catch (const FatalError &e) {
      Error(std::string(e.what()) + "\n");
    }
    s.pattern_text = d.Output_Picture_Filename;
  }
  return *s.pattern;
}

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

void Write_Frame(Decoder &d, uint8_t *src[], int frame) {
  if (d.Output_Type < 0 || d.Output_Type > 3) return;  // no file output
  const NamePattern &pattern = output_pattern(d);
  const int w = d.Coded_Picture_Width;
  if (d.progressive_sequence || d.progressive_frame || d.Frame_Store_Flag) {
    store_one(d, pattern.expand(frame, 'f'), src, 0, w, d.vertical_size);
  } else {
    store_one(d, pattern.expand(frame, 'a'), src, 0, w << 1, d.vertical_size >> 1);
    store_one(d, pattern.expand(frame, 'b'), src, w, w << 1, d.vertical_size >> 1);
  }
}

void store_one(Decoder &d, const std::string &outname, uint8_t *src[], int offset, int incr,
               int height) {
  switch (d.Output_Type) {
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
  const int w = d.Coded_Picture_Width >> 1, last = w - 1;
  const uint8_t *clip = d.Clip;
  for (int j = 0; j < d.Coded_Picture_Height; j++) {
    const uint8_t *s = src + static_cast<ptrdiff_t>(j) * w;
    uint8_t *o = dst + static_cast<ptrdiff_t>(j) * d.Coded_Picture_Width;
    for (int i = 0; i < w; i++) {
      auto p = [&](int k) { return static_cast<int>(s[clampi(i + k, 0, last)]); };
      if (d.base.mpeg2_flag) {
        // Chrominance co-sited with the even luminance samples.
        o[2 * i] = s[i];
        o[2 * i + 1] =
            clip[(21 * (p(-2) + p(3)) - 52 * (p(-1) + p(2)) + 159 * (p(0) + p(1)) + 128) >> 8];
      } else {
        // Chrominance half-way between luminance samples.
        o[2 * i] =
            clip[(5 * p(-3) - 21 * p(-2) + 70 * p(-1) + 228 * p(0) - 37 * p(1) + 11 * p(2) + 128) >>
                 8];
        o[2 * i + 1] =
            clip[(5 * p(3) - 21 * p(2) + 70 * p(1) + 228 * p(0) - 37 * p(-1) + 11 * p(-2) + 128) >>
                 8];
      }
    }
  }
}

void conv420to422(const Decoder &d, const uint8_t *src, uint8_t *dst) {
  const int w = d.Coded_Picture_Width >> 1, h = d.Coded_Picture_Height >> 1;
  const uint8_t *clip = d.Clip;
  const int out_lines = 2 * h;
  for (int i = 0; i < w; i++) {
    const uint8_t *s = src + i;
    uint8_t *o = dst + i;
    auto at = [&](int line, int lo, int hi) {
      return static_cast<int>(s[static_cast<ptrdiff_t>(clampi(line, lo, hi)) * w]);
    };
    auto put = [&](int line, int v) {
      if (line < out_lines) o[static_cast<ptrdiff_t>(line) * w] = clip[(v + 128) >> 8];
    };
    if (d.progressive_frame) {
      for (int j = 0; j < h; j++) {
        auto p = [&](int k) { return at(j + k, 0, h - 1); };
        put(2 * j, 3 * p(-3) - 16 * p(-2) + 67 * p(-1) + 227 * p(0) - 32 * p(1) + 7 * p(2));
        put(2 * j + 1, 3 * p(3) - 16 * p(2) + 67 * p(1) + 227 * p(0) - 32 * p(-1) + 7 * p(-2));
      }
    } else {
      // Each field is interpolated from its own lines only (a one-line
      // plane has just the one).
      const int top_last = h > 1 ? h - 2 : 0, bottom_first = h > 1 ? 1 : 0;
      for (int j = 0; j < h; j += 2) {
        auto t = [&](int k) { return at(j + k, 0, top_last); };
        auto b = [&](int k) { return at(j + k, bottom_first, h - 1); };
        put(2 * j, t(-6) - 7 * t(-4) + 30 * t(-2) + 248 * t(0) - 21 * t(2) + 5 * t(4));
        put(2 * j + 2, 7 * t(-4) - 35 * t(-2) + 194 * t(0) + 110 * t(2) - 24 * t(4) + 4 * t(6));
        put(2 * j + 1, 4 * b(-5) - 24 * b(-3) + 110 * b(-1) + 194 * b(1) - 35 * b(3) + 7 * b(5));
        put(2 * j + 3, 5 * b(-3) - 21 * b(-1) + 248 * b(1) + 30 * b(3) - 7 * b(5) + b(7));
      }
    }
  }
}

}  // namespace quell::dec
