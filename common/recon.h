// Reconstruction kernels both programs use: adding a transformed block to its
// prediction with clipping, and saturation with mismatch control. Each entry
// starts as its C version; faster variants give identical bytes.
#pragma once

#include <cstdint>

namespace quell {

// Eight rows of eight samples, stride apart: d = clip(b + 128) (intra) or
// clip(b + d) (non-intra), clip to 0..255.
using AddBlockFunction = void (*)(const int16_t *b, uint8_t *d, int stride);
// Each coefficient to -2048..2047; when the sum is even, bit 0 of the last
// one is inverted.
using SaturateFunction = void (*)(int16_t *b);

// A whole block's reconstruction in one pass: saturation with mismatch
// control (as SaturateFunction) where the entry saturates, the integer
// inverse DCT (Fast_IDCT_c), then the add of add_intra or add_inter; leaves
// b all zero, ready for the next block's coefficients.
using IdctAddFunction = void (*)(int16_t *b, uint8_t *d, int stride);

struct ReconDsp {
  AddBlockFunction add_intra, add_inter;
  SaturateFunction saturate;
  IdctAddFunction idct_add[2 /* intra */][2 /* saturate */];
};

// The C versions.
void add_intra_c(const int16_t *b, uint8_t *d, int stride);
void add_inter_c(const int16_t *b, uint8_t *d, int stride);
void saturate_c(int16_t *b);
template <bool INTRA, bool SATURATE>
void idct_add_c(int16_t *b, uint8_t *d, int stride);

// Sets every entry to its C version, then to the fastest variant the flags
// (quell::cpu_flags() bits) allow.
void recon_dsp_init(ReconDsp &dsp, unsigned cpu_flags);

}  // namespace quell
