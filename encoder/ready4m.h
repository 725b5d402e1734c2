// YUV4MPEG2 source input (input type 3): one file, or the standard input
// ("-"), holding every frame after one stream header. The stream is read
// front to back and never sought, so a pipe works. Frames are read ahead
// of the coding as far as its furthest decision looks and kept until no
// stage can ask for them again; a stream that ends early fixes the
// sequence's frame count before any decision depends on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quell::enc {

struct Params;
struct FrameStore;

// The values of a stream header that the encoder looks at.
struct Y4mHeader {
  long long w = -1, h = -1;          // W, H
  long long rate_n = 0, rate_d = 0;  // F n:d (0:0 when absent)
  char interlace = '?';              // I: p, t, b, m or ? (absent)
  std::string chroma = "420jpeg";    // C, 420jpeg when absent
};

// Parses a stream header line without its line end; tags in any order,
// unknown tags and X tags passed over. A fault throws FatalError with a
// message that starts with `name`.
Y4mHeader parse_y4m_header(const std::string &line, const std::string &name);

// How the chrominance of a 4:2:0 source is moved horizontally to the
// siting the stream codes: MPEG-2 places it on the even luminance columns,
// MPEG-1 between two columns, a quarter chrominance sample apart.
enum class Siting { keep, to_cosited, to_centred };

// Checks the header against the parameters (size, rate, field order,
// chroma format and sample depth); every mismatch is fatal and names both
// values. Returns the siting conversion the frames need.
Siting check_y4m_header(const Y4mHeader &hd, const Params &p, const std::string &name);

// One row of n chrominance samples moved by a quarter sample (edges
// clamped): to_cosited takes (s[k-1] + 3 s[k] + 2) >> 2, to_centred
// (3 s[k] + s[k+1] + 2) >> 2; keep copies.
void siting_shift_row(Siting how, const uint8_t *src, uint8_t *dst, int n);

// The frame count while a count-0 source has not ended: larger than any
// real sequence, small enough that no frame arithmetic near it overflows.
inline constexpr int kUntilTheEnd = 1 << 29;

class Y4mSource {
 public:
  // Opens `name` ("-": the standard input), reads and checks the stream
  // header and the first frame. A source without any frame is fatal. With
  // count 0 p.nframes becomes kUntilTheEnd until the end is met.
  Y4mSource(Params &p, const std::string &name);
  ~Y4mSource();
  Y4mSource(const Y4mSource &) = delete;
  Y4mSource &operator=(const Y4mSource &) = delete;

  // The coding thread only: reads the frames up to display index `last`
  // (those there are, p.nframes becoming their count at the end of the
  // input) and drops the frames before `first`. A malformed frame header
  // is fatal.
  void advance(Params &p, int first, int last);

  // Any thread: frame f (read and not dropped) into the store, its active
  // area edge-extended to the coded size (width x height luminance rows,
  // chrom_width x chrom_height chrominance rows).
  void copy_frame(int f, const FrameStore &store, int width, int height, int chrom_width,
                  int chrom_height) const;

  // The message for a source that ended before the count asked for or
  // inside a frame; empty when it did not.
  std::string shortfall() const;

 private:
  bool read_frame(std::vector<uint8_t> &buf);
  [[noreturn]] void bad(const std::string &what) const;

  std::FILE *f_ = nullptr;
  bool own_ = false;  // f_ is ours to close (not stdin)
  std::string name_;
  int w_ = 0, h_ = 0, cw_ = 0, ch_ = 0;
  Siting siting_ = Siting::keep;
  int asked_ = 0;       // the parameter file's count; 0 every frame
  int read_ = 0;        // frames read so far
  bool ended_ = false;  // the input has ended (or the count is reached)
  bool cut_ = false;    // it ended inside a frame
  int frame0_ = 0;
  std::vector<uint8_t> raw_;                    // one frame as read
  std::vector<std::vector<uint8_t>> spare_;     // buffers of dropped frames
  mutable std::mutex lock_;                     // guards frames_
  std::map<int, std::vector<uint8_t>> frames_;  // by display index, converted
};

}  // namespace quell::enc
