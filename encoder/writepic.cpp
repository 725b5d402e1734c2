// Reconstructed picture output: the active area of each component as a raw
// file, the layout the component-file reader takes back.
#include "encoder/writepic.h"

#include <cstdio>

#include "common/fatal.h"
#include "common/strprintf.h"
#include "encoder/global.h"
#include "encoder/progress.h"

namespace quell::enc {

void writeframe(const Encoder &e, const std::string &fname, const FrameStore &frame) {
  // A template of "-" switches reconstructed output off.
  if (!fname.empty() && fname[0] == '-') return;

  const int w = e.param.horizontal_size, h = e.param.vertical_size;
  const int cw = chroma_width(w, e.param.chroma_format);
  const int ch = chroma_height(h, e.param.chroma_format);
  const char *ext[3] = {".Y", ".U", ".V"};
  for (int c = 0; c < 3; c++) {
    const std::string name = fname + ext[c];
    std::FILE *f = std::fopen(name.c_str(), "wb");
    if (!f) error(strprintf("Couldn't create %s\n", name.c_str()));
    const int rw = c ? cw : w, rows = c ? ch : h, stride = c ? e.geom.chrom_width : e.geom.width;
    bool ok = true;
    for (int r = 0; r < rows && ok; r++)
      ok = std::fwrite(frame[c] + static_cast<size_t>(r) * stride, 1, static_cast<size_t>(rw), f) ==
           static_cast<size_t>(rw);
    // A full disk must not leave a truncated reconstruction unnoticed.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
      progress_break();
      std::fprintf(stderr, "Warning: write error on %s\n", name.c_str());
    }
  }
}

}  // namespace quell::enc
