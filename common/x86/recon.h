// The x86 reconstruction variants and the levels that install them.
#pragma once

#include "common/cpu.h"
#include "common/recon.h"

namespace quell {

void add_intra_sse2(const int16_t *b, uint8_t *d, int stride);
void add_inter_sse2(const int16_t *b, uint8_t *d, int stride);
void saturate_sse2(int16_t *b);

inline void recon_dsp_init_x86(ReconDsp &dsp, unsigned cpu_flags) {
  if (!(cpu_flags & QUELL_CPU_SSE2)) return;
  dsp.add_intra = add_intra_sse2;
  dsp.add_inter = add_inter_sse2;
  dsp.saturate = saturate_sse2;
}

}  // namespace quell
