// The x86 inverse DCT variants and the levels that install them.
#pragma once

#include <cstdint>

#include "common/cpu.h"
#include "common/idct.h"

namespace quell {

// Eight rows (then eight columns) at once in 32-bit lanes.
void Fast_IDCT_avx2(int16_t *block);

inline void idct_dsp_init_x86(IdctDsp &dsp, unsigned cpu_flags) {
  if (!(cpu_flags & QUELL_CPU_SSE2)) return;
  if (!(cpu_flags & QUELL_CPU_SSE41)) return;
  if (!(cpu_flags & QUELL_CPU_AVX2)) return;
  dsp.idct = Fast_IDCT_avx2;
}

}  // namespace quell
