// The quantiser kernels: forward quantisation of an 8x8 block of DCT
// coefficients and the matching inverse quantisation, each once as C and
// once built for AVX2 from the same body (encoder/quant_body.h), chosen by
// quant_dsp_init. mpeg1 selects the MPEG-1 rules (non-zero) or MPEG-2's.
// All four work in place when src == dst.
#pragma once

#include <cstdint>

namespace quell::enc {

// Exact n / d for 0 <= n < 2^21 and 1 <= d < 2048 without a division: with
// r = ceil(2^32 / d), n * r / 2^32 exceeds n / d by less than n / 2^32,
// which stays below 1 / d for every such n, so the floor is the same.
constexpr uint64_t quant_reciprocal(unsigned d) { return ((uint64_t{1} << 32) + d - 1) / d; }
constexpr unsigned quant_divide(unsigned n, uint64_t recip) {
  return static_cast<unsigned>((n * recip) >> 32);
}

// Intra block: DC by 8 >> dc_prec with rounding, AC with matrix and mquant.
// Always returns 1.
using quant_intra_fn = int (*)(const int16_t *src, int16_t *dst, int dc_prec,
                               const uint8_t *quant_mat, int mquant, int mpeg1);
// Non-intra block with a dead zone; returns 1 if any level is non-zero.
using quant_non_intra_fn = int (*)(const int16_t *src, int16_t *dst, const uint8_t *quant_mat,
                                   int mquant, int mpeg1);
using iquant_intra_fn = void (*)(const int16_t *src, int16_t *dst, int dc_prec,
                                 const uint8_t *quant_mat, int mquant, int mpeg1);
using iquant_non_intra_fn = void (*)(const int16_t *src, int16_t *dst, const uint8_t *quant_mat,
                                     int mquant, int mpeg1);

struct QuantDsp {
  quant_intra_fn quant_intra;
  quant_non_intra_fn quant_non_intra;
  iquant_intra_fn iquant_intra;
  iquant_non_intra_fn iquant_non_intra;
};

// Every entry its C version, then the variants cpu_flags allows.
void quant_dsp_init(QuantDsp &dsp, unsigned cpu_flags);

// The C versions.
int quant_intra_c(const int16_t *src, int16_t *dst, int dc_prec, const uint8_t *quant_mat,
                  int mquant, int mpeg1);
int quant_non_intra_c(const int16_t *src, int16_t *dst, const uint8_t *quant_mat, int mquant,
                      int mpeg1);
void iquant_intra_c(const int16_t *src, int16_t *dst, int dc_prec, const uint8_t *quant_mat,
                    int mquant, int mpeg1);
void iquant_non_intra_c(const int16_t *src, int16_t *dst, const uint8_t *quant_mat, int mquant,
                        int mpeg1);

}  // namespace quell::enc
