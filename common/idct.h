// The integer inverse DCT shared by encoder and decoder, so the decoder
// reproduces the encoder's reconstruction bit for bit.
#pragma once

#include <cstdint>

namespace quell {

// In place: 64 raster-order coefficients become 64 samples in -256 .. 255.
using IdctFunction = void (*)(int16_t *block);

// The inverse DCT kernels; every variant gives the scalar version's integers.
struct IdctDsp {
  IdctFunction idct;
};

// The plain scalar version.
void Fast_IDCT_c(int16_t *block);

// Sets every entry to its C version, then to the fastest variant the flags
// (quell::cpu_flags() bits) allow.
void idct_dsp_init(IdctDsp &dsp, unsigned cpu_flags);

}  // namespace quell
