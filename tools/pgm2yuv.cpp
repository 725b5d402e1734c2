// pgm2yuv: turns the PGM pictures that mpeg2dec -o pgm writes (the coded
// luminance rows, then each chrominance row as a Cb half followed by a Cr
// half) into one planar stream of the display size, frames back to back,
// each Y then U then V. Chrominance sizes truncate, as in our own files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/frameio.h"

namespace {

bool read_header(std::FILE *f, int *w, int *h) {
  char magic[3] = {};
  int maxval = 0;
  if (std::fscanf(f, "%2s %d %d %d", magic, w, h, &maxval) != 4) return false;
  if (std::strcmp(magic, "P5") != 0 || maxval != 255 || *w <= 0 || *h <= 0) return false;
  return std::fgetc(f) != EOF;  // the single white-space byte after maxval
}

int usage() {
  std::fprintf(
      stderr,
      "usage: pgm2yuv --width W --height H --chroma 420|422 out.yuv in0.pgm [in1.pgm ...]\n"
      "W x H is the display size; each PGM may hold a larger coded picture.\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  int w = 0, h = 0, chroma = 0, i = 1;
  for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
    int v = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--width"))
      w = v;
    else if (!std::strcmp(argv[i], "--height"))
      h = v;
    else if (!std::strcmp(argv[i], "--chroma"))
      chroma = v;
    else
      return usage();
  }
  if (w <= 0 || h <= 0 || (chroma != 420 && chroma != 422) || argc - i < 2) return usage();
  std::FILE *out = std::fopen(argv[i], "wb");
  if (!out) {
    std::fprintf(stderr, "pgm2yuv: cannot create %s\n", argv[i]);
    return 2;
  }
  const int cw = quell::tools::plane_width(1, w, chroma);
  const int ch = quell::tools::plane_height(1, h, chroma);
  for (i++; i < argc; i++) {
    std::FILE *f = std::fopen(argv[i], "rb");
    int pw = 0, ph = 0;
    if (!f || !read_header(f, &pw, &ph)) {
      std::fprintf(stderr, "pgm2yuv: cannot read %s\n", argv[i]);
      return 2;
    }
    const int coded_h = chroma == 420 ? ph * 2 / 3 : ph / 2;
    if (pw < w || coded_h < h || pw % 2) {
      std::fprintf(stderr, "pgm2yuv: %s: %dx%d is smaller than the display size\n", argv[i], pw,
                   ph);
      return 2;
    }
    std::vector<unsigned char> pic(static_cast<size_t>(pw) * ph);
    if (std::fread(pic.data(), 1, pic.size(), f) != pic.size()) {
      std::fprintf(stderr, "pgm2yuv: %s is short\n", argv[i]);
      return 2;
    }
    std::fclose(f);
    for (int y = 0; y < h; y++) std::fwrite(&pic[static_cast<size_t>(y) * pw], 1, w, out);
    for (int half = 0; half < 2; half++)
      for (int y = 0; y < ch; y++)
        std::fwrite(&pic[static_cast<size_t>(coded_h + y) * pw + half * (pw / 2)], 1, cw, out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
