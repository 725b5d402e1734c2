// The x86 quantiser variants and the levels that install them.
#pragma once

#include "common/cpu.h"
#include "encoder/quant_dsp.h"

namespace quell::enc {

void quant_dsp_init_avx2(QuantDsp &dsp);

// The kernel bodies gain from eight lanes only; the lower levels add
// nothing, and a missing level ends the walk.
inline void quant_dsp_init_x86(QuantDsp &dsp, unsigned cpu_flags) {
  if (!(cpu_flags & QUELL_CPU_SSE2)) return;
  if (!(cpu_flags & QUELL_CPU_SSE41)) return;
  if (!(cpu_flags & QUELL_CPU_AVX2)) return;
  quant_dsp_init_avx2(dsp);
}

}  // namespace quell::enc
