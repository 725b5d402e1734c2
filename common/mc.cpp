// The C prediction table and its initialiser.
#include "common/mc.h"

#if QUELL_HAVE_X86_SIMD
#include "common/x86/mc.h"
#endif

namespace quell {

void mc_dsp_init(McDsp &dsp, unsigned cpu_flags) {
  // clang-format off
  dsp = McDsp{{{{pred_c<0, 0, false, 8>, pred_c<0, 0, false, 16>},
                {pred_c<0, 0, true, 8>, pred_c<0, 0, true, 16>}},
               {{pred_c<0, 1, false, 8>, pred_c<0, 1, false, 16>},
                {pred_c<0, 1, true, 8>, pred_c<0, 1, true, 16>}},
               {{pred_c<1, 0, false, 8>, pred_c<1, 0, false, 16>},
                {pred_c<1, 0, true, 8>, pred_c<1, 0, true, 16>}},
               {{pred_c<1, 1, false, 8>, pred_c<1, 1, false, 16>},
                {pred_c<1, 1, true, 8>, pred_c<1, 1, true, 16>}}}};
  // clang-format on
#if QUELL_HAVE_X86_SIMD
  mc_dsp_init_x86(dsp, cpu_flags);
#else
  (void)cpu_flags;
#endif
}

}  // namespace quell
