// Source picture input: component files, a planar file or an RGB pixmap,
// brought to the coding chroma format and edge-extended to the coded size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quell {
class NamePattern;
}

namespace quell::enc {

struct Encoder;
struct FrameStore;

// Work planes of the RGB path, allocated at the first pixmap and kept for the
// rest of the run (4:4:4 writes straight into the frame store instead).
struct ReadPicState {
  std::vector<uint8_t> u444, v444, u422, v422;
  std::vector<uint8_t> rgb_row;  // one row of pixmap samples
};

// Loads the picture `fname` + ".Y"/".U"/".V", ".yuv" or ".ppm" (by
// inputtype) into `frame`. A missing file, one of another size than the
// picture needs and a pixmap header that does not match the picture are
// fatal.
void readframe(Encoder &e, const std::string &fname, const FrameStore &frame);
// The same with work planes of the caller's own.
void readframe(const Encoder &e, const std::string &fname, const FrameStore &frame,
               ReadPicState &work);

// Source frame f (display index) of the sequence: the picture named by
// `names` for frame0 + f, or frame f of the YUV4MPEG2 source.
void read_source(const Encoder &e, const NamePattern &names, int f, const FrameStore &frame,
                 ReadPicState &work);

// Replicates the right column of the w x h valid area out to w1 columns and
// the last row down to h1 rows; rows are w1 bytes apart.
void border_extend(uint8_t *frame, int w, int h, int w1, int h1);

// Horizontal 2:1 chroma decimation, width x height -> (width>>1) x height.
void conv444to422(const Encoder &e, const uint8_t *src, uint8_t *dst);
// Vertical 2:1 chroma decimation over (width>>1) columns, height -> height>>1
// rows.
void conv422to420(const Encoder &e, const uint8_t *src, uint8_t *dst);

}  // namespace quell::enc
