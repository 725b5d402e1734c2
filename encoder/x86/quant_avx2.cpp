// The quantiser kernels built for AVX2 from the C versions' bodies.
#include "encoder/quant_body.h"
#include "encoder/x86/quant.h"

namespace quell::enc {

namespace {

// The target attribute lets the compiler use AVX2 for this function and for a body inlined into
// it. A body called out of line would keep the instruction set it was compiled for, so inlining is
// what makes the wrapper worthwhile.
__attribute__((target("avx2"))) int quant_intra_avx2(const int16_t *src, int16_t *dst, int dc_prec,
                                                     const uint8_t *quant_mat, int mquant,
                                                     int mpeg1) {
  return quant_intra_body(src, dst, dc_prec, quant_mat, mquant, mpeg1);
}

__attribute__((target("avx2"))) int quant_non_intra_avx2(const int16_t *src, int16_t *dst,
                                                         const uint8_t *quant_mat, int mquant,
                                                         int mpeg1) {
  return quant_non_intra_body(src, dst, quant_mat, mquant, mpeg1);
}

// Unlike the forward kernels, the inverse ones return nothing; their result is what the body
// leaves in dst.
__attribute__((target("avx2"))) void iquant_intra_avx2(const int16_t *src, int16_t *dst,
                                                       int dc_prec, const uint8_t *quant_mat,
                                                       int mquant, int mpeg1) {
  iquant_intra_body(src, dst, dc_prec, quant_mat, mquant, mpeg1);
}

__attribute__((target("avx2"))) void iquant_non_intra_avx2(const int16_t *src, int16_t *dst,
                                                           const uint8_t *quant_mat, int mquant,
                                                           int mpeg1) {
  iquant_non_intra_body(src, dst, quant_mat, mquant, mpeg1);
}

}  // namespace

// Must run only on a processor with AVX2, since the installed functions may execute such
// instructions without checking. quant_dsp_init_x86 tests the flags before calling it.
void quant_dsp_init_avx2(QuantDsp &dsp) {
  dsp.quant_intra = quant_intra_avx2;
  dsp.quant_non_intra = quant_non_intra_avx2;
  dsp.iquant_intra = iquant_intra_avx2;
  dsp.iquant_non_intra = iquant_non_intra_avx2;
}

}  // namespace quell::enc
