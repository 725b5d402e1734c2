// The C versions of the decoder's own kernels and the initialisers of its
// tables.
#include "decoder/dsp.h"

#include <algorithm>
#include <iterator>

#include "common/clip.h"
#include "common/cpu.h"
#include "common/iquant.h"
#include "decoder/idctref.h"

namespace quell::dec {

namespace {

// Holds the portable kernels that filter, interleave and colour-convert output rows, and fills the
// table of function pointers the decoder calls them through. A context starts on the C kernels
// with no DC levels; decoder_dsp_init then reinstalls each family for the processor's flags and
// measures the DC levels with whichever inverse DCT that left installed, so the tables match the
// kernel in use.
inline uint8_t clip255(int v) { return clip_pixel(v); }

// The level of the transform of b where all its samples agree.
int16_t uniform_level(int16_t b[64], IdctFunction idct) {
  idct(b);
  for (int k = 1; k < 64; ++k)
    if (b[k] != b[0]) return IdctDcLevels::kNotUniform;
  return b[0];
}

// Each transform overwrites its block, so the plain and the saturated case each start from a fresh
// one. Index 0 stands for iquant_min.
void tabulate_dc_levels(IdctDcLevels &t, IdctFunction idct) {
  for (int dc = iquant_min; dc <= iquant_max; ++dc) {
    int16_t b[64] = {int16_t(dc)};
    t.plain[dc - iquant_min] = uniform_level(b, idct);
    int16_t s[64] = {int16_t(dc)};
    iquant_mismatch_control(dc, s);
    t.saturated[dc - iquant_min] = uniform_level(s, idct);
  }
}

}  // namespace

void vfilter6_c(const uint8_t *const l[6], const int16_t c[6], uint8_t *o, int w) {
  for (int i = 0; i < w; ++i) {
    // Starting at 128, half of the divisor 256, makes the shift round to nearest.
    int sum = 128;
    for (int k = 0; k < 6; ++k) sum += c[k] * l[k][i];
    o[i] = clip255(sum >> 8);
  }
}

// The output must not overlap the input: o advances two bytes per sample and would overwrite
// samples that later taps still read.
void hfilter7x2_c(const uint8_t *s, const int16_t ce[7], const int16_t co[7], uint8_t *o, int n) {
  for (int i = 0; i < n; ++i) {
    int e = 128, d = 128;
    for (int k = 0; k < 7; ++k) {
      e += ce[k] * s[i + k - 3];
      d += co[k] * s[i + k - 3];
    }
    o[2 * i] = clip255(e >> 8);
    o[2 * i + 1] = clip255(d >> 8);
  }
}

void sif_row_c(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *o, int pairs) {
  // Two pairs come out as u0 y0 v0 y1 u1 y2 v1 y3.
  for (int j = 0; j < pairs; ++j, o += 4) {
    o[0] = u[j];
    o[1] = y[2 * j];
    o[2] = v[j];
    o[3] = y[2 * j + 1];
  }
}

void rgb_row_c(const uint8_t *y, const uint8_t *u, const uint8_t *v, const int32_t c[4], int bgr,
               uint8_t *o, int n) {
  const int ri = bgr ? 2 : 0, bi = bgr ? 0 : 2;
  for (int i = 0; i < n; ++i, o += 3) {
    const int cb = u[i] - 128, cr = v[i] - 128;
    // The rounding term is added once here and serves all three channels. For example, y = 235
    // gives 16744439, which shifts down to 255, and y = 16 gives 0.
    const int luma = 76309 * (y[i] - 16) + 32768;  // 65536 * 255/219
    o[ri] = clip255((luma + c[0] * cr) >> 16);
    o[1] = clip255((luma - c[2] * cb - c[3] * cr) >> 16);
    o[bi] = clip255((luma + c[1] * cb) >> 16);
  }
}

void output_dsp_init(OutputDsp &dsp, unsigned cpu_flags) {
  dsp.vfilter6 = vfilter6_c;
  dsp.hfilter7x2 = hfilter7x2_c;
  dsp.sif_row = sif_row_c;
  dsp.rgb_row = rgb_row_c;
#if QUELL_HAVE_X86_SIMD
  // The tiers build on each other: a missing flag ends the upgrade and leaves the entries set so
  // far, so sif_row stays SSE2 even with AVX2.
  if (!(cpu_flags & QUELL_CPU_SSE2)) return;
  dsp.vfilter6 = vfilter6_sse2;
  dsp.hfilter7x2 = hfilter7x2_sse2;
  dsp.sif_row = sif_row_sse2;
  if (!(cpu_flags & QUELL_CPU_SSE41)) return;
  dsp.rgb_row = rgb_row_sse41;
  if (!(cpu_flags & QUELL_CPU_AVX2)) return;
  dsp.vfilter6 = vfilter6_avx2;
  dsp.hfilter7x2 = hfilter7x2_avx2;
  dsp.rgb_row = rgb_row_avx2;
#else
  (void)cpu_flags;
#endif
}

namespace {

// The kernel families, without the DC levels.
void init_families(DecoderDsp &dsp, unsigned cpu_flags, bool reference_idct) {
  idct_dsp_init(dsp.idct, cpu_flags);
  // Must follow idct_dsp_init, which would otherwise overwrite the reference transform.
  if (reference_idct) dsp.idct.idct = Reference_IDCT;
  mc_dsp_init(dsp.mc, cpu_flags);
  recon_dsp_init(dsp.recon, cpu_flags);
  output_dsp_init(dsp.output, cpu_flags);
}

void untabulated(IdctDcLevels &t) {
  std::fill(std::begin(t.plain), std::end(t.plain), IdctDcLevels::kNotUniform);
  std::fill(std::begin(t.saturated), std::end(t.saturated), IdctDcLevels::kNotUniform);
}

}  // namespace

// The levels are left for decoder_dsp_init: the program installs its
// kernels at once, and tabulating for the C transform first would cost
// some eight thousand C transforms per context.
DecoderDsp::DecoderDsp() {
  init_families(*this, 0, false);
  // The level arrays have no initialisers, so they would otherwise hold indeterminate values that
  // could pass for levels.
  untabulated(idct_dc);
}

void decoder_dsp_init(DecoderDsp &dsp, unsigned cpu_flags, bool reference_idct) {
  // Comes before the tabulation, which runs the transform installed here.
  init_families(dsp, cpu_flags, reference_idct);
  dsp.idct_add = !reference_idct;
  if (reference_idct)
    untabulated(dsp.idct_dc);
  else
    tabulate_dc_levels(dsp.idct_dc, dsp.idct.idct);
}

}  // namespace quell::dec
