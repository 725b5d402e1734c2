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

struct ReconDsp {
  AddBlockFunction add_intra, add_inter;
  SaturateFunction saturate;
};

// The C versions.
void add_intra_c(const int16_t *b, uint8_t *d, int stride);
void add_inter_c(const int16_t *b, uint8_t *d, int stride);
void saturate_c(int16_t *b);

// Sets every entry to its C version, then to the fastest variant the flags
// (quell::cpu_flags() bits) allow.
void recon_dsp_init(ReconDsp &dsp, unsigned cpu_flags);

}  // namespace quell
