// The decoder's per-sample kernels: motion-compensated prediction of one
// block, adding a transformed block with clipping, and saturation with
// mismatch control, and the chrominance filters of the output writers. Each has a plain scalar
// reference; faster variants produce identical bytes and are chosen once, at first use.
#pragma once

#include <cstdint>
#include <vector>

namespace quell::dec {

// w x h samples (w fixed by the entry) from s to d, rows lx2 apart; lx is
// the distance of vertically adjacent samples for interpolation. Reads
// s[0 .. w] (with a horizontal half sample) of each row and the row lx below
// (with a vertical one); nothing else.
using PredFunction = void (*)(const uint8_t *s, uint8_t *d, int lx, int lx2, int h);
// Eight rows of eight samples, stride apart: d = clip(b + 128) (intra) or
// clip(b + d) (non-intra), clip to 0..255.
using AddBlockFunction = void (*)(const int16_t *b, uint8_t *d, int stride);
// Each coefficient to -2048..2047; when the sum is even, bit 0 of the last
// one is inverted.
using SaturateFunction = void (*)(int16_t *b);

// One output row of a six-tap vertical filter over the rows l[0..5]:
// o[i] = clip(sum of c[k] * l[k][i], + 128, >> 8) for i < w, clip to 0..255,
// the shift arithmetic. The taps keep every sum within 32 bits.
using VFilter6Function = void (*)(const uint8_t *const l[6], const int16_t c[6], uint8_t *o, int w);

// Doubles a row horizontally with two seven-tap filters over s[i - 3 .. i + 3]:
// o[2i] with ce, o[2i + 1] with co, each clip(sum, + 128, >> 8) for i < n.
// Reads s[-3 .. n + 2].
using HFilter7x2Function = void (*)(const uint8_t *s, const int16_t ce[7], const int16_t co[7],
                                    uint8_t *o, int n);

// The scalar prediction of a w x h area, as the PredFunction entries do it:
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

struct DecoderDsp {
  const char *name;
  // [half sample x * 2 + half sample y][average with d][w 8 or 16]
  PredFunction pred[4][2][2];
  AddBlockFunction add_intra, add_inter;
  SaturateFunction saturate;
  VFilter6Function vfilter6;
  HFilter7x2Function hfilter7x2;
};

// The scalar reference first, then every variant this machine can run.
std::vector<const DecoderDsp *> Decoder_Dsp_variants();

// The fastest variant, chosen on the first call.
const DecoderDsp &Decoder_Dsp();

}  // namespace quell::dec
