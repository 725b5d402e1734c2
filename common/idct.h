// The integer inverse DCT shared by encoder and decoder, so the decoder
// reproduces the encoder's reconstruction bit for bit.
#pragma once

#include <cstdint>

namespace quell {

// Builds the output clipping table; call once before Fast_IDCT.
void Initialize_Fast_IDCT();
// In-place 8x8 inverse DCT of a raster-order block; outputs -256 .. 255.
void Fast_IDCT(int16_t *block);

}  // namespace quell
