// The x86 reconstruction variants and the levels that install them.
#pragma once

#include "common/cpu.h"
#include "common/recon.h"

namespace quell {

// Overwrites d with each value plus 128, clipped to 0..255: -200 gives 0.
void add_intra_sse2(const int16_t *b, uint8_t *d, int stride);
void add_inter_sse2(const int16_t *b, uint8_t *d, int stride);
// Clamps the 64 values in place, then flips the lowest bit of b[63] if their sum is even.
void saturate_sse2(int16_t *b);
// idct_add_c<INTRA, SATURATE> as idct_add_{inter,intra}[_sat]_avx2.
void idct_add_inter_avx2(int16_t *b, uint8_t *d, int stride);
void idct_add_inter_sat_avx2(int16_t *b, uint8_t *d, int stride);
void idct_add_intra_avx2(int16_t *b, uint8_t *d, int stride);
void idct_add_intra_sat_avx2(int16_t *b, uint8_t *d, int stride);

inline void recon_dsp_init_x86(ReconDsp &dsp, unsigned cpu_flags) {
  if (!(cpu_flags & QUELL_CPU_SSE2)) return;
  dsp.add_intra = add_intra_sse2;
  dsp.add_inter = add_inter_sse2;
  dsp.saturate = saturate_sse2;
  // The AVX2 entries need all three flags; otherwise idct_add stays as it was.
  if (!(cpu_flags & QUELL_CPU_SSE41)) return;
  if (!(cpu_flags & QUELL_CPU_AVX2)) return;
  // The first index selects intra, the second saturation.
  dsp.idct_add[0][0] = idct_add_inter_avx2;
  dsp.idct_add[0][1] = idct_add_inter_sat_avx2;
  dsp.idct_add[1][0] = idct_add_intra_avx2;
  dsp.idct_add[1][1] = idct_add_intra_sat_avx2;
}

}  // namespace quell
