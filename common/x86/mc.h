// The x86 prediction variants and the levels that install them.
#pragma once

#include "common/cpu.h"
#include "common/mc.h"

namespace quell {

// Sets every pred entry to its SSE2 version.
void mc_dsp_init_sse2(McDsp &dsp);

inline void mc_dsp_init_x86(McDsp &dsp, unsigned cpu_flags) {
  if (!(cpu_flags & QUELL_CPU_SSE2)) return;
  mc_dsp_init_sse2(dsp);
}

}  // namespace quell
