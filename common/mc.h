// Motion-compensated prediction with half-sample interpolation: the kernels
// both programs predict with, so the encoder's prediction is the decoder's.
#pragma once

#include <cstdint>

namespace quell {

// w x h samples (w fixed by the entry) from s to d, rows lx2 apart; lx is
// the distance of vertically adjacent samples for interpolation. Reads
// s[0 .. w] (with a horizontal half sample) of each row and the row lx below
// (with a vertical one); nothing else.
using PredFunction = void (*)(const uint8_t *s, uint8_t *d, int lx, int lx2, int h);

struct McDsp {
  // [half sample x * 2 + half sample y][average with d][w 8 or 16]
  PredFunction pred[4][2][2];
};

// The scalar prediction of a w x h area, as the pred entries do it:
// (a + b + 1) >> 1 for one half sample, (a + b + c + d + 2) >> 2 for two,
// averaged with d ((d + p + 1) >> 1) when `average` is set.
inline void predict_scalar(const uint8_t *s, uint8_t *d, int lx, int lx2, int w, int h, int xh,
                           int yh, int average) {
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      int p;
      if (xh && yh)
        p = (s[i] + s[i + 1] + s[i + lx] + s[i + lx + 1] + 2) >> 2;
      else if (xh)
        p = (s[i] + s[i + 1] + 1) >> 1;
      else if (yh)
        p = (s[i] + s[i + lx] + 1) >> 1;
      else
        p = s[i];
      d[i] = uint8_t(average ? (d[i] + p + 1) >> 1 : p);
    }
    s += lx2;
    d += lx2;
  }
}

// The C entries.
template <int XH, int YH, bool AVG, int W>
void pred_c(const uint8_t *s, uint8_t *d, int lx, int lx2, int h) {
  predict_scalar(s, d, lx, lx2, W, h, XH, YH, AVG);
}

// The whole table of one kernel template f<XH, YH, AVG, W>, in table order.
// clang-format off
#define QUELL_MC_PRED_TABLE(f)                                                     \
  McDsp{{{{f<0, 0, false, 8>, f<0, 0, false, 16>}, {f<0, 0, true, 8>, f<0, 0, true, 16>}}, \
         {{f<0, 1, false, 8>, f<0, 1, false, 16>}, {f<0, 1, true, 8>, f<0, 1, true, 16>}}, \
         {{f<1, 0, false, 8>, f<1, 0, false, 16>}, {f<1, 0, true, 8>, f<1, 0, true, 16>}}, \
         {{f<1, 1, false, 8>, f<1, 1, false, 16>}, {f<1, 1, true, 8>, f<1, 1, true, 16>}}}}
// clang-format on

// Sets every entry to its C version, then to the fastest variant the flags
// (quell::cpu_flags() bits) allow.
void mc_dsp_init(McDsp &dsp, unsigned cpu_flags);

// One w x h block of one component: src interpolated at (x + dx / 2,
// y + dy / 2) in half samples, stored into (or averaged with) dst at (x, y).
// Rows are lx2 apart, vertically adjacent samples lx apart.
inline void mc_predict(const McDsp &dsp, const uint8_t *src, uint8_t *dst, int lx, int lx2, int w,
                       int h, int x, int y, int dx, int dy, int average) {
  const uint8_t *s = src + lx * (y + (dy >> 1)) + x + (dx >> 1);
  uint8_t *d = dst + lx * y + x;
  const int xh = dx & 1, yh = dy & 1;
  if (w == 16 || w == 8)
    dsp.pred[xh * 2 + yh][average != 0][w == 16](s, d, lx, lx2, h);
  else
    predict_scalar(s, d, lx, lx2, w, h, xh, yh, average);  // any other width
}

}  // namespace quell
