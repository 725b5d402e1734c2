// The decoder's per-sample kernels: motion-compensated prediction of one
// block, adding a transformed block with clipping, and saturation with
// mismatch control. Each has a plain scalar reference; faster variants
// produce identical bytes and are chosen once, at first use.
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

struct DecoderDsp {
  const char *name;
  // [half sample x * 2 + half sample y][average with d][w 8 or 16]
  PredFunction pred[4][2][2];
  AddBlockFunction add_intra, add_inter;
  SaturateFunction saturate;
};

// The scalar reference first, then every variant this machine can run.
std::vector<const DecoderDsp *> Decoder_Dsp_variants();

// The fastest variant, chosen on the first call.
const DecoderDsp &Decoder_Dsp();

}  // namespace quell::dec
