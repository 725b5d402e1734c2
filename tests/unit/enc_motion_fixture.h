// Small pictures and encoder contexts for the motion estimation and
// prediction tests. Planes are allocated at their exact size so that the
// address sanitizer catches any read or write outside a picture.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "encoder/global.h"

namespace quell::enc::testing {

struct Picture {
  int w = 0, h = 0, cw = 0, ch = 0;
  std::vector<uint8_t> y, u, v;

  Picture(int width, int height, int chroma_format = CHROMA420)
      : w(width),
        h(height),
        cw(chroma_format == CHROMA444 ? width : width / 2),
        ch(chroma_format == CHROMA420 ? height / 2 : height),
        y(w * h),
        u(cw * ch),
        v(cw * ch) {}

  FrameStore store() {
    FrameStore f;
    f[0] = y.data();
    f[1] = u.data();
    f[2] = v.data();
    return f;
  }
  uint8_t &Y(int x, int yy) { return y[yy * w + x]; }
  uint8_t &U(int x, int yy) { return u[yy * cw + x]; }
  uint8_t &V(int x, int yy) { return v[yy * cw + x]; }

  void fill(uint8_t value) {
    std::fill(y.begin(), y.end(), value);
    std::fill(u.begin(), u.end(), value);
    std::fill(v.begin(), v.end(), value);
  }
  // Independent uniform noise in every plane.
  void noise(std::mt19937 &rng) {
    std::uniform_int_distribution<int> d(0, 255);
    for (auto *p : {&y, &u, &v})
      for (auto &s : *p) s = static_cast<uint8_t>(d(rng));
  }
};

// An encoder context describing a w x h picture of the given structure.
inline Encoder make_encoder(int w, int h, int pict_struct, int pict_type,
                            int chroma_format = CHROMA420) {
  Encoder e;
  encoder_dsp_init(e.dsp, quell::cpu_flags());
  e.geom.width = w;
  e.geom.height = h;
  e.param.chroma_format = chroma_format;
  e.geom.chrom_width = chroma_format == CHROMA444 ? w : w / 2;
  e.geom.chrom_height = chroma_format == CHROMA420 ? h / 2 : h;
  e.pic.pict_struct = pict_struct;
  e.pic.pict_type = pict_type;
  e.param.M = 3;
  e.param.topfirst = 1;
  e.geom.mb_width = w / 16;
  if (pict_struct == FRAME_PICTURE) {
    e.param.fieldpic = 0;
    e.geom.height2 = h;
    e.geom.width2 = w;
    e.geom.chrom_width2 = e.geom.chrom_width;
  } else {
    e.param.fieldpic = 1;
    e.geom.height2 = h / 2;
    e.geom.width2 = 2 * w;
    e.geom.chrom_width2 = 2 * e.geom.chrom_width;
  }
  e.geom.mb_height2 = e.geom.height2 / 16;
  e.stores.mbinfo.assign(e.geom.mb_width * e.geom.mb_height2, macroblock_info{});
  return e;
}

}  // namespace quell::enc::testing
