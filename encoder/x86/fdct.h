// The x86 forward DCT variant and the levels that install it.
#pragma once

#include "common/cpu.h"
#include "encoder/fdctref.h"

namespace quell::enc {

void fdct_dsp_init_avx2(FdctDsp &dsp);

// Only AVX2 holds four doubles per register, so the lower levels add
// nothing; as everywhere, a missing level ends the walk.
inline void fdct_dsp_init_x86(FdctDsp &dsp, unsigned cpu_flags) {
  if (!(cpu_flags & QUELL_CPU_SSE2)) return;
  if (!(cpu_flags & QUELL_CPU_SSE41)) return;
  if (!(cpu_flags & QUELL_CPU_AVX2)) return;
  fdct_dsp_init_avx2(dsp);
}

}  // namespace quell::enc
