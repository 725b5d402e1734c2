// The C reconstruction kernels and their initialiser.
#include "common/recon.h"

#include <algorithm>

#include "common/clip.h"
#include "common/idct.h"
#include "common/iquant.h"

#if QUELL_HAVE_X86_SIMD
#include "common/x86/recon.h"
#endif

namespace quell {

void add_intra_c(const int16_t *b, uint8_t *d, int stride) {
  // The sum is formed in int, so it cannot wrap before the clip: a residual of -200 gives -72,
  // stored as 0.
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
  // Takes the sum of the saturated values, not the incoming ones, so it has to follow the whole
  // loop.
  iquant_mismatch_control(sum, b);
}

template <bool INTRA, bool SATURATE>
void idct_add_c(int16_t *b, uint8_t *d, int stride) {
  if (SATURATE) saturate_c(b);
  Fast_IDCT_c(b);
  if (INTRA)
    add_intra_c(b, d, stride);
  else
    add_inter_c(b, d, stride);
  // The transform works in place, so b holds residuals until the add has read them; only then may
  // it be cleared.
  std::fill(b, b + 64, int16_t(0));
}

// The template body is visible only in this source file, so callers elsewhere link against these
// four instantiations.
template void idct_add_c<false, false>(int16_t *, uint8_t *, int);
template void idct_add_c<false, true>(int16_t *, uint8_t *, int);
template void idct_add_c<true, false>(int16_t *, uint8_t *, int);
template void idct_add_c<true, true>(int16_t *, uint8_t *, int);

void recon_dsp_init(ReconDsp &dsp, unsigned cpu_flags) {
  dsp.add_intra = add_intra_c;
  dsp.add_inter = add_inter_c;
  dsp.saturate = saturate_c;
  dsp.idct_add[0][0] = idct_add_c<false, false>;
  dsp.idct_add[0][1] = idct_add_c<false, true>;
  dsp.idct_add[1][0] = idct_add_c<true, false>;
  dsp.idct_add[1][1] = idct_add_c<true, true>;
#if QUELL_HAVE_X86_SIMD
  // Runs after the C assignments, so an entry it leaves alone still points to a working function.
  recon_dsp_init_x86(dsp, cpu_flags);
#else
  (void)cpu_flags;
#endif
}

}  // namespace quell
