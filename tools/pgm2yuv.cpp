// pgm2yuv: turns the PGM pictures that mpeg2dec -o pgm writes (luminance rows,
// then each chrominance row as a Cb half followed by a Cr half) into one
// planar stream, frames back to back, each Y then U then V.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool read_header(std::FILE *f, int *w, int *h) {
  char magic[3] = {};
  int maxval = 0;
  if (std::fscanf(f, "%2s %d %d %d", magic, w, h, &maxval) != 4) return false;
  if (std::strcmp(magic, "P5") != 0 || maxval != 255 || *w <= 0 || *h <= 0) return false;
  return std::fgetc(f) != EOF;  // the single white-space byte after maxval
}

}  // namespace

int main(int argc, char **argv) {
  int crop = 0;  // luminance width to keep (0: the whole PGM width)
  if (argc >= 3 && std::strcmp(argv[1], "--width") == 0) {
    crop = std::atoi(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc < 4 || std::strcmp(argv[1], "--height") != 0) {
    std::fprintf(stderr,
                 "usage: pgm2yuv [--width W] --height H out.yuv in0.pgm [in1.pgm ...]\n"
                 "H is the luminance height; the chroma format follows from the PGM height\n"
                 "(3H/2: 4:2:0, 2H: 4:2:2). W crops each row to W luminance samples\n"
                 "(and W/2 rounded up chrominance samples).\n");
    return 2;
  }
  int lh = std::atoi(argv[2]);
  std::FILE *out = std::fopen(argv[3], "wb");
  if (lh <= 0 || !out) {
    std::fprintf(stderr, "pgm2yuv: bad height or cannot create %s\n", argv[3]);
    return 2;
  }
  for (int i = 4; i < argc; i++) {
    std::FILE *f = std::fopen(argv[i], "rb");
    int w = 0, h = 0;
    if (!f || !read_header(f, &w, &h)) {
      std::fprintf(stderr, "pgm2yuv: cannot read %s\n", argv[i]);
      return 2;
    }
    int ch = h - lh;
    if (ch != lh / 2 && ch != lh) {
      std::fprintf(stderr, "pgm2yuv: %s: height %d does not fit luminance height %d\n", argv[i], h,
                   lh);
      return 2;
    }
    std::vector<unsigned char> pic(static_cast<size_t>(w) * h);
    if (std::fread(pic.data(), 1, pic.size(), f) != pic.size()) {
      std::fprintf(stderr, "pgm2yuv: %s is short\n", argv[i]);
      return 2;
    }
    std::fclose(f);
    const int cw = w / 2;
    const int keep = crop > 0 && crop < w ? crop : w;
    const int ckeep = keep < w ? (keep + 1) / 2 : cw;
    for (int y = 0; y < lh; y++) std::fwrite(&pic[static_cast<size_t>(y) * w], 1, keep, out);
    for (int half = 0; half < 2; half++)
      for (int y = 0; y < ch; y++)
        std::fwrite(&pic[static_cast<size_t>(lh + y) * w + half * cw], 1, ckeep, out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
