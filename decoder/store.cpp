// Output of decoded frames: component files, SIF (interleaved 4:2:2), TGA and
// PPM, each written whole or as two fields, and one YUV4MPEG2 stream of whole
// frames. Component files and the stream go to the system straight from the
// frame, many lines per call; the other formats are made a line at a time
// into one buffer shared by every file.
#include "decoder/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

#include "common/chroma.h"
#include "common/fatal.h"
#include "common/strprintf.h"
#include "common/tables.h"
#include "decoder/dsp.h"
#include "decoder/global.h"

namespace quell::dec {

namespace {

#ifndef O_BINARY
#define O_BINARY 0
#endif

#ifdef IOV_MAX
constexpr int kLinesPerCall = IOV_MAX < 1024 ? IOV_MAX : 1024;
#else
constexpr int kLinesPerCall = 16;
#endif

// The least size of the shared output buffer.
constexpr size_t kBufferSize = size_t(1) << 18;

// Makes `v` hold at least (grow) or exactly (!grow) `size` bytes; a change of
// size only happens with a new coded size or the first file.
uint8_t *sized(std::vector<uint8_t> &v, size_t size, bool grow = false) {
  if (grow ? v.size() < size : v.size() != size) {
    try {
      v.assign(size, 0);
    } catch (const std::bad_alloc &) {
      Error("malloc failed");
    }
  }
  return v.data();
}

}  // namespace

// One output file. Pieces made by the writers gather in the shared buffer
// and leave it when it is full; lines of the frame are handed to the system
// directly, after what the buffer holds, in as few calls as the system
// takes. A failed write ends the run at once with the file's name and the
// system's reason, so it never passes as a complete picture.
//
// A file that exists already is written over in place and cut to the new
// length when it closes, rather than emptied when it opens: decoding again
// into the same names then reuses the file's pages, where emptying would
// give them back and have the system find, clear and account fresh ones
// for every picture (most of the cost of writing to a memory file system).
// A stream (one file for the whole run) is emptied when it opens instead,
// and "-" names the standard output.
class OutFile {
 public:
  OutFile(const std::string &name, std::vector<uint8_t> &buffer, bool stream = false)
      : name_(name), buf_(buffer) {
    sized(buf_, kBufferSize, true);
    if (stream && name == "-") {
      fd_ = STDOUT_FILENO;
      owned_ = false;
      return;
    }
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_BINARY | (stream ? O_TRUNC : 0), 0666);
    if (fd_ < 0) Error(strprintf("Couldn't create %s\n", name.c_str()));
    struct stat st;
    if (!stream && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) old_size_ = st.st_size;
  }
  OutFile(const OutFile &) = delete;
  OutFile &operator=(const OutFile &) = delete;
  ~OutFile() {
    if (fd_ >= 0 && owned_) ::close(fd_);
  }

  // Room for n bytes at the end of the buffer, to fill and then commit().
  uint8_t *room(size_t n) {
    send();
    if (n_ + n > buf_.size()) {
      flush();
      sized(buf_, n, true);
    }
    return buf_.data() + n_;
  }
  void commit(size_t n) { n_ += n; }
  void put(const uint8_t *p, size_t len) {
    std::memcpy(room(len), p, len);
    commit(len);
  }
  // `lines` lines of `width` bytes, `stride` bytes apart.
  void put_lines(const uint8_t *p, ptrdiff_t stride, size_t width, int lines) {
    gather_lines(p, stride, width, lines);
    send();
  }
  // The same, held until send() (or the next use of the buffer) so that
  // several planes leave together; the lines must stay as they are until
  // then.
  void gather_lines(const uint8_t *p, ptrdiff_t stride, size_t width, int lines) {
    if (width == 0 || lines <= 0) return;
    if (n_ > 0 && !buffer_queued_) {
      queue(buf_.data(), n_);
      buffer_queued_ = true;
    }
    if (stride == static_cast<ptrdiff_t>(width)) {
      queue(p, width * static_cast<size_t>(lines));
      return;
    }
    for (int i = 0; i < lines; i++) queue(p + static_cast<ptrdiff_t>(i) * stride, width);
  }
  // Writes what gather_lines holds.
  void send() {
    if (queued_ > 0) write_all(pending_, queued_);
    queued_ = 0;
    if (buffer_queued_) n_ = 0;
    buffer_queued_ = false;
  }
  // Writes what is left, cuts off what an older file had beyond it and
  // closes (the standard output stays open).
  void close() {
    flush();
    if (old_size_ > written_ && ::ftruncate(fd_, written_) != 0) fail();
    const int fd = fd_;
    fd_ = -1;
    if (owned_ && ::close(fd) != 0) fail();
  }

 private:
  [[noreturn]] void fail(const char *why = nullptr) {
    Error(strprintf("Couldn't write %s: %s\n", name_.c_str(), why ? why : std::strerror(errno)));
  }
  void queue(const uint8_t *p, size_t len) {
    if (queued_ == kLinesPerCall) {
      write_all(pending_, queued_);
      queued_ = 0;
    }
    pending_[queued_++] = {const_cast<uint8_t *>(p), len};
  }
  void flush() {
    send();
    if (n_ == 0) return;
    iovec v = {buf_.data(), n_};
    write_all(&v, 1);
    n_ = 0;
  }
  // Writes the pieces v[0 .. count - 1], none empty, whatever the system
  // takes per call.
  void write_all(iovec *v, int count) {
    while (count > 0) {
      const ssize_t r = ::writev(fd_, v, count);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) fail();
      if (r == 0) fail("nothing written");
      size_t done = static_cast<size_t>(r);
      written_ += r;
      for (; count > 0 && done >= v->iov_len; ++v, --count) done -= v->iov_len;
      if (count > 0) {
        v->iov_base = static_cast<uint8_t *>(v->iov_base) + done;
        v->iov_len -= done;
      }
    }
  }

  std::string name_;
  std::vector<uint8_t> &buf_;
  int fd_ = -1;
  bool owned_ = true;  // closed here (not the standard output)
  size_t n_ = 0;
  off_t old_size_ = 0;  // of a regular file that was there before
  off_t written_ = 0;
  // Pieces gathered for one call, the buffer's bytes first when
  // buffer_queued_ is set.
  iovec pending_[kLinesPerCall];
  int queued_ = 0;
  bool buffer_queued_ = false;
};

namespace {

void saving(const Decoder &d, const std::string &name) {
  if (!d.opt.Quiet_Flag) std::fprintf(stderr, "saving %s\n", name.c_str());
}

// Lines first, first + step, ... of a plane, `width` samples each.
void store_plane(Decoder &d, const std::string &name, const uint8_t *plane, int stride, int width,
                 int first, int step, int lines) {
  saving(d, name);
  OutFile out(name, d.writer.buffer);
  out.put_lines(plane + static_cast<ptrdiff_t>(first) * stride,
                static_cast<ptrdiff_t>(step) * stride, static_cast<size_t>(width), lines);
  out.close();
}

void store_yuv(Decoder &d, const std::string &outname, uint8_t *src[], int first, int step,
               int height) {
  const int cf = d.seq.chroma_format, w = d.geom.Coded_Picture_Width, hsize = d.seq.horizontal_size;
  store_plane(d, outname + ".Y", src[0], w, hsize, first, step, height);
  const int cw = chroma_width(w, cf), chsize = chroma_width(hsize, cf);
  const int clines = chroma_height(height, cf);
  store_plane(d, outname + ".U", src[1], cw, chsize, first, step, clines);
  store_plane(d, outname + ".V", src[2], cw, chsize, first, step, clines);
}

// Line k of a 4:2:2 chrominance plane: the frame's own, or made from 4:2:0
// into `work`.
const uint8_t *chroma422(const Decoder &d, const uint8_t *plane, int k,
                         std::vector<uint8_t> &work) {
  const int cw = d.geom.Coded_Picture_Width >> 1;
  if (d.seq.chroma_format != CHROMA420) return plane + static_cast<ptrdiff_t>(k) * cw;
  uint8_t *line = sized(work, static_cast<size_t>(cw));
  conv420to422_line(d, plane, k, line);
  return line;
}

// Line k of a 4:4:4 chrominance plane, made in `work444` unless the frame
// has it.
const uint8_t *chroma444(const Decoder &d, const uint8_t *plane, int k,
                         std::vector<uint8_t> &work422, std::vector<uint8_t> &work444) {
  const int w = d.geom.Coded_Picture_Width;
  if (d.seq.chroma_format == CHROMA444) return plane + static_cast<ptrdiff_t>(k) * w;
  uint8_t *line = sized(work444, static_cast<size_t>(w));
  conv422to444_line(d, chroma422(d, plane, k, work422), line);
  return line;
}

void store_sif(Decoder &d, const std::string &outname, uint8_t *src[], int first, int step,
               int height) {
  if (d.seq.chroma_format == CHROMA444) Error("4:4:4 not supported for SIF format");
  const std::string name = outname + ".SIF";
  saving(d, name);
  OutFile out(name, d.writer.buffer);
  WriterState &s = d.writer;
  // An odd width ends with a whole pair, its second luma sample from the
  // coded area.
  const int pairs = (d.seq.horizontal_size + 1) / 2;
  const size_t bytes = 4 * static_cast<size_t>(pairs);
  for (int i = 0; i < height; i++) {
    const int k = first + i * step;
    const uint8_t *y = src[0] + static_cast<ptrdiff_t>(k) * d.geom.Coded_Picture_Width;
    const uint8_t *u = chroma422(d, src[1], k, s.u422), *v = chroma422(d, src[2], k, s.v422);
    d.dsp.output.sif_row(y, u, v, out.room(bytes), pairs);
    out.commit(bytes);
  }
  out.close();
}

void rgb_header(const Decoder &d, OutFile &out, int height, bool tga) {
  const int w = d.seq.horizontal_size;
  if (tga) {
    const uint8_t head[18] = {0,
                              0,
                              2,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              0,
                              uint8_t(w & 255),
                              uint8_t(w >> 8 & 255),
                              uint8_t(height & 255),
                              uint8_t(height >> 8 & 255),
                              24,
                              0x20};
    out.put(head, sizeof head);
  } else {
    const std::string header = strprintf("P6\n%d %d\n255\n", w, height);
    out.put(reinterpret_cast<const uint8_t *>(header.data()), header.size());
  }
}

// TGA stores b, g, r; PPM r, g, b.
void store_ppm_tga(Decoder &d, const std::string &outname, uint8_t *src[], int first, int step,
                   int height, bool tga) {
  const std::string name = outname + (tga ? ".tga" : ".ppm");
  saving(d, name);
  OutFile out(name, d.writer.buffer);
  rgb_header(d, out, height, tga);
  // Reserved matrix_coefficients values (8 .. 255) take the BT.470-2 row.
  const int mc = d.seq.matrix_coefficients >= 0 && d.seq.matrix_coefficients <= 7
                     ? d.seq.matrix_coefficients
                     : 5;
  WriterState &s = d.writer;
  const int n = d.seq.horizontal_size;
  const size_t bytes = 3 * static_cast<size_t>(n);
  for (int i = 0; i < height; i++) {
    const int k = first + i * step;
    const uint8_t *y = src[0] + static_cast<ptrdiff_t>(k) * d.geom.Coded_Picture_Width;
    const uint8_t *u = chroma444(d, src[1], k, s.u422, s.u444);
    const uint8_t *v = chroma444(d, src[2], k, s.v422, s.v444);
    d.dsp.output.rgb_row(y, u, v, rgb_conversion_coefficients[mc], tga, out.room(bytes), n);
    out.commit(bytes);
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

Ratio reduced(int64_t num, int64_t den) {
  if (num <= 0 || den <= 0) return {};
  const int64_t g = std::gcd(num, den);
  num /= g;
  den /= g;
  if (num > INT_MAX || den > INT_MAX) return {};
  return {int(num), int(den)};
}

// The closest fraction to num/den (both positive) whose terms are at most
// `limit`: a convergent of its continued fraction, or the last
// semiconvergent before the limit where that one is closer.
Ratio closest_ratio(int64_t num, int64_t den, int64_t limit) {
  int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;  // the convergents before and last
  int64_t n = num, m = den;
  while (m != 0) {
    const int64_t a = n / m;
    const int64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
    if (p2 > limit || q2 > limit) {
      // The best semiconvergent within the limit, against the convergent.
      const int64_t k = std::min(p1 ? (limit - p0) / p1 : a, q1 ? (limit - q0) / q1 : a);
      const int64_t ps = k * p1 + p0, qs = k * q1 + q0;
      // |num/den - ps/qs| < |num/den - p1/q1| , in integers
      const int64_t es = std::abs(num * qs - den * ps) * q1;
      const int64_t e1 = std::abs(num * q1 - den * p1) * qs;
      if (k > 0 && qs > 0 && es < e1) return reduced(ps, qs);
      return reduced(p1, q1);
    }
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    const int64_t r = n - a * m;
    n = m;
    m = r;
  }
  return reduced(p1, q1);
}

// Pel heights over widths of MPEG-1's aspect_ratio_information 1 .. 14, in
// ten-thousandths.
constexpr int kMpeg1PelAspect[15] = {0,    10000, 6735,  7031,  7615,  8055,  8437, 8935,
                                     9157, 9815,  10255, 10695, 10950, 11575, 12015};

// The chroma tag and the siting word ffmpeg adds after it.
struct Y4mChroma {
  const char *tag, *siting;
};
Y4mChroma y4m_chroma(const Decoder &d) {
  if (d.seq.chroma_format == CHROMA444) return {"444", "444"};
  if (d.seq.chroma_format == CHROMA422) return {"422", "422"};
  // MPEG-1 chrominance lies half-way between luminance samples both ways,
  // MPEG-2's is co-sited with the even ones horizontally.
  return d.base.mpeg2_flag ? Y4mChroma{"420mpeg2", "420MPEG2"} : Y4mChroma{"420jpeg", "420JPEG"};
}

// The structure of the frame being written: 'p' progressive, else the
// field that comes first.
char frame_interlace(const Decoder &d) {
  if (d.seq.progressive_sequence || d.output.Write_progressive_frame) return 'p';
  return d.output.Write_top_field_first ? 't' : 'b';
}

void write_y4m(Decoder &d, uint8_t *src[], int frame) {
  WriterState &s = d.writer;
  const int w = d.seq.horizontal_size, h = d.seq.vertical_size, cf = d.seq.chroma_format;
  const std::string chroma = y4m_chroma(d).tag;
  const char interlace = frame_interlace(d);
  if (!s.y4m) {
    const std::string &name = d.opt.Output_Picture_Filename;
    if (name != "-") saving(d, name);
    s.y4m = std::make_shared<OutFile>(name, s.buffer, true);
    s.y4m_width = w;
    s.y4m_height = h;
    s.y4m_chroma = chroma;
    s.y4m_interlace = interlace;
    const std::string header = Y4M_Stream_Header(d, interlace);
    s.y4m->put(reinterpret_cast<const uint8_t *>(header.data()), header.size());
  } else if (w != s.y4m_width || h != s.y4m_height || chroma != s.y4m_chroma) {
    Error(strprintf("frame %d is %dx%d C%s: a YUV4MPEG2 stream of %dx%d C%s cannot go on with it\n",
                    frame, w, h, chroma.c_str(), s.y4m_width, s.y4m_height, s.y4m_chroma.c_str()));
  }
  OutFile &out = *s.y4m;
  // A frame of another structure than the header's says so in its own
  // header (presentation, sampling in time, chroma sampling).
  const char *tag = interlace == s.y4m_interlace ? "FRAME\n"
                    : interlace == 'p'           ? "FRAME I1pp\n"
                    : interlace == 't'           ? "FRAME Itii\n"
                                                 : "FRAME Ibii\n";
  out.put(reinterpret_cast<const uint8_t *>(tag), std::strlen(tag));
  // The chroma planes of odd sizes keep their last sample, from the coded
  // area.
  const int stride = d.geom.Coded_Picture_Width, cstride = chroma_width(stride, cf);
  const int cw = cf == CHROMA444 ? w : (w + 1) >> 1, ch = cf == CHROMA420 ? (h + 1) >> 1 : h;
  out.gather_lines(src[0], stride, size_t(w), h);
  out.gather_lines(src[1], cstride, size_t(cw), ch);
  out.gather_lines(src[2], cstride, size_t(cw), ch);
  out.send();
}

}  // namespace

Ratio Y4M_Frame_Rate(const Decoder &d) {
  const int code = d.seq.frame_rate_code;
  if (code < 1 || code > 8) return {};
  const FrameRate r = frame_rate_ratio[code];
  if (!d.base.mpeg2_flag) return {r.num, r.den};
  return reduced(int64_t{r.num} * (d.seq.frame_rate_extension_n + 1),
                 int64_t{r.den} * (d.seq.frame_rate_extension_d + 1));
}

Ratio Y4M_Sample_Aspect(const Decoder &d) {
  const int code = d.seq.aspect_ratio_information;
  if (!d.base.mpeg2_flag) {
    if (code < 1 || code > 14) return {};
    return closest_ratio(10000, kMpeg1PelAspect[code], 255);
  }
  // The display aspect ratio is that of the picture the display extension
  // describes where the coded picture then shows at 4:3 or 16:9 (as ffmpeg
  // reads it); else that of the coded picture.
  static constexpr Ratio kDisplay[5] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
  if (code < 1 || code > 4) return {};
  if (code == 1) return {1, 1};
  const int64_t w = d.seq.horizontal_size, h = d.seq.vertical_size;
  const int64_t dw = d.seq.display_horizontal_size, dh = d.seq.display_vertical_size;
  const int64_t an = kDisplay[code].num, ad = kDisplay[code].den;
  if (dw > 0 && dh > 0) {
    const int64_t num = an * dh * w, den = ad * dw * h;  // the coded picture's
    if (3 * num == 4 * den || 9 * num == 16 * den) return reduced(an * dh, ad * dw);
  }
  return reduced(an * h, ad * w);
}

std::string Y4M_Stream_Header(const Decoder &d, char interlace) {
  const Ratio rate = Y4M_Frame_Rate(d), aspect = Y4M_Sample_Aspect(d);
  const Y4mChroma chroma = y4m_chroma(d);
  return strprintf("YUV4MPEG2 W%d H%d F%d:%d I%c A%d:%d C%s XYSCSS=%s\n", d.seq.horizontal_size,
                   d.seq.vertical_size, rate.num, rate.den, interlace, aspect.num, aspect.den,
                   chroma.tag, chroma.siting);
}

void Write_Frame(Decoder &d, uint8_t *src[], int frame) {
  if (d.opt.Output_Type == kOutputY4M) return write_y4m(d, src, frame);
  if (d.opt.Output_Type < 0 || d.opt.Output_Type > 3) return;  // no file output
  const NamePattern &pattern = output_pattern(d);
  if (d.seq.progressive_sequence || d.pic.progressive_frame || d.opt.Frame_Store_Flag) {
    store_one(d, pattern.expand(frame, 'f'), src, 0, 1, d.seq.vertical_size);
    return;
  }
  const std::string top = pattern.expand(frame, 'a'), bottom = pattern.expand(frame, 'b');
  if (top == bottom && !d.writer.fields_warned) {
    d.writer.fields_warned = true;
    const std::string &p = d.opt.Output_Picture_Filename;
    if (!d.opt.Quiet_Flag)
      std::fprintf(stderr,
                   "warning: the name pattern '%s' gives both fields of a frame the same name, "
                   "so the second overwrites the first; use %%c (%s%%c) or -f\n",
                   p.c_str(), p.c_str());
  }
  store_one(d, top, src, 0, 2, d.seq.vertical_size >> 1);
  store_one(d, bottom, src, 1, 2, d.seq.vertical_size >> 1);
}

void Close_Output(Decoder &d) {
  if (!d.writer.y4m) return;
  const std::shared_ptr<OutFile> out = std::move(d.writer.y4m);
  out->close();
}

void store_one(Decoder &d, const std::string &outname, uint8_t *src[], int first, int step,
               int height) {
  switch (d.opt.Output_Type) {
    case 0:
      store_yuv(d, outname, src, first, step, height);
      break;
    case 1:
      store_sif(d, outname, src, first, step, height);
      break;
    case 2:
      store_ppm_tga(d, outname, src, first, step, height, true);
      break;
    case 3:
      store_ppm_tga(d, outname, src, first, step, height, false);
      break;
    default:
      break;
  }
}

void conv422to444_line(const Decoder &d, const uint8_t *s, uint8_t *o) {
  const int w = d.geom.Coded_Picture_Width >> 1, last = w - 1;
  if (w <= 0) return;  // a picture of width 0 has no samples to filter
  const bool mpeg2 = d.base.mpeg2_flag;
  // Taps over s[i - 3 .. i + 3] for the output samples 2i and 2i + 1.
  // MPEG-2 chrominance is co-sited with the even luminance samples, MPEG-1
  // chrominance lies half-way between luminance samples.
  static constexpr int16_t even[2][7] = {{5, -21, 70, 228, -37, 11, 0}, {0, 0, 0, 256, 0, 0, 0}};
  static constexpr int16_t odd[2][7] = {{0, 11, -37, 228, 70, -21, 5},
                                        {0, 21, -52, 159, 159, -52, 21}};
  const int16_t *ce = even[mpeg2], *co = odd[mpeg2];
  const HFilter7x2Function filter = d.dsp.output.hfilter7x2;
  // Outputs from `start` on for `count` (at most 6) samples, from a copy of
  // their samples where the line's ends repeat its first and last sample.
  auto edge = [&](int start, int count) {
    uint8_t pad[12];
    for (int k = 0; k < count + 6; k++) pad[k] = s[clampi(start + k - 3, 0, last)];
    filter(pad + 3, ce, co, o + 2 * start, count);
  };
  if (w > 6) {
    edge(0, 3);
    filter(s + 3, ce, co, o + 6, w - 6);  // all seven samples within the line
    edge(w - 3, 3);
  } else {
    edge(0, w);
  }
}

void conv422to444(const Decoder &d, const uint8_t *src, uint8_t *dst) {
  const int w = d.geom.Coded_Picture_Width;
  for (int j = 0; j < d.geom.Coded_Picture_Height; j++)
    conv422to444_line(d, src + static_cast<ptrdiff_t>(j) * (w >> 1),
                      dst + static_cast<ptrdiff_t>(j) * w);
}

void conv420to422_line(const Decoder &d, const uint8_t *src, int k, uint8_t *dst) {
  const int w = d.geom.Coded_Picture_Width >> 1, h = d.geom.Coded_Picture_Height >> 1;
  // Works a whole line at a time; only the choice of source lines clamps.
  const uint8_t *l[6];
  auto lines = [&](int start, int dir, int lo, int hi) {
    for (int t = 0; t < 6; t++)
      l[t] = src + static_cast<ptrdiff_t>(clampi(start + dir * t, lo, hi)) * w;
  };
  if (d.pic.progressive_frame) {
    // Output line 2j from source lines j - 3 .. j + 2, line 2j + 1 from
    // j + 3 down to j - 2.
    static constexpr int16_t taps[6] = {3, -16, 67, 227, -32, 7};
    const int j = k >> 1;
    if (k & 1)
      lines(j + 3, -1, 0, h - 1);
    else
      lines(j - 3, 1, 0, h - 1);
    d.dsp.output.vfilter6(l, taps, dst, w);
    return;
  }
  // Interlaced: each field is interpolated from its own lines only (a
  // one-line plane has just the one). Output lines 2j .. 2j + 3 (j even)
  // take the top lines from j - 6, the bottom ones from j - 5, the top ones
  // from j - 4 and the bottom ones from j - 3, every second line.
  static constexpr int16_t taps[4][6] = {{1, -7, 30, 248, -21, 5},
                                         {4, -24, 110, 194, -35, 7},
                                         {7, -35, 194, 110, -24, 4},
                                         {5, -21, 248, 30, -7, 1}};
  const int phase = k & 3, j = (k >> 2) * 2;
  if (phase & 1)
    lines(j - 5 + (phase & 2), 2, h > 1 ? 1 : 0, h - 1);
  else
    lines(j - 6 + (phase & 2), 2, 0, h > 1 ? h - 2 : 0);
  d.dsp.output.vfilter6(l, taps[phase], dst, w);
}

void conv420to422(const Decoder &d, const uint8_t *src, uint8_t *dst) {
  const int w = d.geom.Coded_Picture_Width >> 1, h = d.geom.Coded_Picture_Height >> 1;
  for (int k = 0; k < 2 * h; k++) conv420to422_line(d, src, k, dst + static_cast<ptrdiff_t>(k) * w);
}

}  // namespace quell::dec
