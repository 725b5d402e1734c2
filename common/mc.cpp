// The C prediction table and its initialiser.
#include "common/mc.h"

#if QUELL_HAVE_X86_SIMD
#include "common/x86/mc.h"
#endif

namespace quell {

void mc_dsp_init(McDsp &dsp, unsigned cpu_flags) {
  dsp = QUELL_MC_PRED_TABLE(pred_c);
#if QUELL_HAVE_X86_SIMD
  mc_dsp_init_x86(dsp, cpu_flags);
#else
  (void)cpu_flags;
#endif
}

}  // namespace quell
