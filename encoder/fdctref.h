// Forward DCT (double precision).
#pragma once

#include <cstdint>

namespace quell::enc {

// The orthonormal basis: c[i][j] for frequency i and sample j; ct is its
// transpose. Computed by the constructor, so no table is ever unset.
struct FdctBasis {
  double c[8][8];
  double ct[8][8];
  FdctBasis();
};

// Transforms the 8x8 block in place (raster order).
using fdct_fn = void (*)(const FdctBasis &basis, int16_t *block);

// The scalar reference.
void fdct_c(const FdctBasis &basis, int16_t *block);

// The C version until fdct_dsp_init says otherwise.
struct FdctDsp {
  FdctBasis basis;
  fdct_fn fdct = fdct_c;
};

// The C version, then the variants cpu_flags allows; every variant gives
// the reference's coefficients.
void fdct_dsp_init(FdctDsp &dsp, unsigned cpu_flags);

inline void fdct(const FdctDsp &dsp, int16_t *block) { dsp.fdct(dsp.basis, block); }

}  // namespace quell::enc
