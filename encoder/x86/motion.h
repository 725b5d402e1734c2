// The x86 motion-search variants and the levels that install them.
#pragma once

#include "common/cpu.h"
#include "encoder/dist.h"

namespace quell::enc {

// Each sets the entries its instruction set does faster.
void motion_dsp_init_sse2(MotionDsp &dsp);
void motion_dsp_init_sse41(MotionDsp &dsp);
void motion_dsp_init_avx2(MotionDsp &dsp);

// A level the processor lacks ends the walk: every higher one implies it.
inline void motion_dsp_init_x86(MotionDsp &dsp, unsigned cpu_flags) {
  if (!(cpu_flags & QUELL_CPU_SSE2)) return;
  motion_dsp_init_sse2(dsp);
  if (!(cpu_flags & QUELL_CPU_SSE41)) return;
  motion_dsp_init_sse41(dsp);
  if (!(cpu_flags & QUELL_CPU_AVX2)) return;
  motion_dsp_init_avx2(dsp);
}

}  // namespace quell::enc
