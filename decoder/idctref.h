// Double-precision separable reference inverse DCT (selected by -r).
#pragma once

#include <cstdint>

namespace quell::dec {

// Builds the basis table; call once before Reference_IDCT.
void Initialize_Reference_IDCT();
// In place: 64 raster-order coefficients become 64 samples in -256..255.
void Reference_IDCT(int16_t *block);

}  // namespace quell::dec
