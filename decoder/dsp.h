// The decoder's kernel tables: the shared inverse DCT, prediction and
// reconstruction (adding a transformed block with clipping, saturation with
// mismatch control), and its own kernels of the output writers (the
// chrominance filters, the SIF interleave, the colour conversion). Each entry
// starts as its scalar C version; faster variants give identical bytes and
// are installed once the options are read.
#pragma once

#include <cstdint>

#include "common/idct.h"
#include "common/mc.h"
#include "common/recon.h"

namespace quell::dec {

// One output row of a six-tap vertical filter over the rows l[0..5]:
// o[i] = clip(sum of c[k] * l[k][i], + 128, >> 8) for i < w, clip to 0..255,
// the shift arithmetic. The taps keep every sum within 32 bits.
using VFilter6Function = void (*)(const uint8_t *const l[6], const int16_t c[6], uint8_t *o, int w);

// Doubles a row horizontally with two seven-tap filters over s[i - 3 .. i + 3]:
// o[2i] with ce, o[2i + 1] with co, each clip(sum, + 128, >> 8) for i < n.
// Reads s[-3 .. n + 2].
using HFilter7x2Function = void (*)(const uint8_t *s, const int16_t ce[7], const int16_t co[7],
                                    uint8_t *o, int n);

// One SIF line: for j < pairs, o[4j .. 4j + 3] = u[j], y[2j], v[j], y[2j + 1].
using SifRowFunction = void (*)(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *o,
                                int pairs);

// One line of 4:4:4 samples as 24-bit colour, r g b (bgr = 0) or b g r
// (bgr = 1) per sample, for i < n. With Y = 76309 * (y[i] - 16), U = u[i] - 128,
// V = v[i] - 128 and c = {crv, cbu, cgu, cgv}:
//   r = clip((Y + crv * V + 32768) >> 16), b = clip((Y + cbu * U + 32768) >> 16),
//   g = clip((Y - cgu * U - cgv * V + 32768) >> 16), clip to 0..255.
// Each coefficient lies in 0 .. 2^18 - 1, which keeps every sum within 32 bits.
using RgbRowFunction = void (*)(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                                const int32_t c[4], int bgr, uint8_t *o, int n);

struct OutputDsp {
  VFilter6Function vfilter6;
  HFilter7x2Function hfilter7x2;
  SifRowFunction sif_row;
  RgbRowFunction rgb_row;
};

// The C versions.
void vfilter6_c(const uint8_t *const l[6], const int16_t c[6], uint8_t *o, int w);
void hfilter7x2_c(const uint8_t *s, const int16_t ce[7], const int16_t co[7], uint8_t *o, int n);
void sif_row_c(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *o, int pairs);
void rgb_row_c(const uint8_t *y, const uint8_t *u, const uint8_t *v, const int32_t c[4], int bgr,
               uint8_t *o, int n);

#if QUELL_HAVE_X86_SIMD
void vfilter6_sse2(const uint8_t *const l[6], const int16_t c[6], uint8_t *o, int w);
void hfilter7x2_sse2(const uint8_t *s, const int16_t ce[7], const int16_t co[7], uint8_t *o, int n);
void sif_row_sse2(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *o, int pairs);
void rgb_row_sse41(const uint8_t *y, const uint8_t *u, const uint8_t *v, const int32_t c[4],
                   int bgr, uint8_t *o, int n);
void vfilter6_avx2(const uint8_t *const l[6], const int16_t c[6], uint8_t *o, int w);
void hfilter7x2_avx2(const uint8_t *s, const int16_t ce[7], const int16_t co[7], uint8_t *o, int n);
void rgb_row_avx2(const uint8_t *y, const uint8_t *u, const uint8_t *v, const int32_t c[4], int bgr,
                  uint8_t *o, int n);
#endif

// Sets every entry to its C version, then to the fastest variant the flags
// (quell::cpu_flags() bits) allow.
void output_dsp_init(OutputDsp &dsp, unsigned cpu_flags);

// What the installed inverse DCT makes of a block whose only coefficient is
// its DC term dc (-2048 .. 2047), at index dc + 2048: the one level of all
// 64 samples, or kNotUniform where they differ. `plain` for the block
// itself, `saturated` for the block that saturation with mismatch control
// makes of it (an even dc gains a last coefficient of 1). Reconstruction
// fills such blocks instead of transforming them.
struct IdctDcLevels {
  static constexpr int16_t kNotUniform = -32768;
  int16_t plain[4096], saturated[4096];
};

// Every family the decoder calls, as its context holds them.
struct DecoderDsp {
  IdctDsp idct;
  McDsp mc;
  ReconDsp recon;
  OutputDsp output;
  IdctDcLevels idct_dc;
  // Whether recon.idct_add transforms as idct.idct does (not with the
  // reference transform of option -r): blocks then go through it in one pass.
  bool idct_add = true;

  DecoderDsp();  // the C kernels, so that no entry is ever unset; no DC levels
};

// Fills every family for the flags; with reference_idct the inverse DCT is
// the double-precision reference (option -r) instead, whose levels are not
// tabulated (all kNotUniform).
void decoder_dsp_init(DecoderDsp &dsp, unsigned cpu_flags, bool reference_idct);

}  // namespace quell::dec
