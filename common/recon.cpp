// The C reconstruction kernels and their initialiser.
#include "common/recon.h"

#include "common/clip.h"
#include "common/iquant.h"

#if QUELL_HAVE_X86_SIMD
#include "common/x86/recon.h"
#endif

namespace quell {

void add_intra_c(const int16_t *b, uint8_t *d, int stride) {
  for (int i = 0; i < 8; ++i, d += stride, b += 8)
    for (int j = 0; j < 8; ++j) d[j] = clip_pixel(b[j] + 128);
}

void add_inter_c(const int16_t *b, uint8_t *d, int stride) {
  for (int i = 0; i < 8; ++i, d += stride, b += 8)
    for (int j = 0; j < 8; ++j) d[j] = clip_pixel(b[j] + d[j]);
}

void saturate_c(int16_t *b) {
  int sum = 0;
  for (int i = 0; i < 64; ++i) {
    const int v = iquant_saturate(b[i]);
    b[i] = int16_t(v);
    sum += v;
  }
  iquant_mismatch_control(sum, b);
}

void recon_dsp_init(ReconDsp &dsp, unsigned cpu_flags) {
  dsp.add_intra = add_intra_c;
  dsp.add_inter = add_inter_c;
  dsp.saturate = saturate_c;
#if QUELL_HAVE_X86_SIMD
  recon_dsp_init_x86(dsp, cpu_flags);
#else
  (void)cpu_flags;
#endif
}

}  // namespace quell
