// The bodies of the quantiser kernels, compiled once in encoder/quantize.cpp
// as the C versions and once in encoder/x86/quant_avx2.cpp for AVX2, so both
// give the same levels. Internal linkage: each file gets its own copy, built
// for its own instruction set.
#pragma once

#include <cstdint>

#include "common/iquant.h"
#include "encoder/quant_dsp.h"

namespace quell::enc {
namespace {

// Reciprocals (as quant_reciprocal) of every matrix entry 2 .. 255, each
// fitting 32 bits (ceil(2^32 / 2) = 2^31); 1 divides by nothing and is
// selected apart. 32-bit factors let the loops below multiply four or eight
// at a time.
struct MatrixReciprocals32 {
  uint32_t r[256];
  constexpr MatrixReciprocals32() : r() {
    for (unsigned d = 2; d < 256; d++) r[d] = static_cast<uint32_t>(quant_reciprocal(d));
  }
};
constexpr MatrixReciprocals32 matrix_recip32;

inline unsigned divide32(unsigned n, uint32_t recip) {
  return static_cast<unsigned>((uint64_t{n} * recip) >> 32);
}

// n / w for a matrix entry w, exact for n < 2^21.
inline unsigned divide_by_entry(unsigned n, unsigned w) {
  const unsigned q = divide32(n, matrix_recip32.r[w]);
  return w == 1 ? n : q;
}

// Largest level the stream can carry: MPEG-1 escapes hold 8 bits plus sign,
// MPEG-2 escapes 12-bit signed values.
inline unsigned level_limit(int mpeg1) { return mpeg1 ? 255 : 2047; }

// Branch-free sign handling: coefficient signs are unpredictable.
inline unsigned magnitude(int x) {
  int s = x >> 31;
  return static_cast<unsigned>((x ^ s) - s);
}
inline int16_t with_sign(unsigned y, int x) {
  int s = x >> 31;
  return static_cast<int16_t>((static_cast<int>(y) ^ s) - s);
}

// The weighting (32 |x| + w / 2) / w stays below 2^21 (|x| <= 32768), inside
// the range where quant_divide is exact; so does the second step.
[[gnu::always_inline]] inline int quant_intra_body(const int16_t *src, int16_t *dst, int dc_prec,
                                                   const uint8_t *quant_mat, int mquant,
                                                   int mpeg1) {
  const unsigned limit = level_limit(mpeg1);

  // DC: round to nearest, halves away from zero; range is checked when coded.
  const unsigned d = 8u >> dc_prec;
  int x = src[0];
  dst[0] = with_sign((magnitude(x) + (d >> 1)) / d, x);

  const unsigned round = (3u * mquant + 2) >> 2;
  const auto step_recip = static_cast<uint32_t>(quant_reciprocal(2u * mquant));
  for (int i = 1; i < 64; i++) {
    x = src[i];
    unsigned w = quant_mat[i];
    unsigned y = divide_by_entry(32 * magnitude(x) + (w >> 1), w);
    y = divide32(y + round, step_recip);
    if (y > limit) y = limit;
    dst[i] = with_sign(y, x);
  }
  return 1;
}

[[gnu::always_inline]] inline int quant_non_intra_body(const int16_t *src, int16_t *dst,
                                                       const uint8_t *quant_mat, int mquant,
                                                       int mpeg1) {
  const unsigned limit = level_limit(mpeg1);
  const auto step_recip = static_cast<uint32_t>(quant_reciprocal(2u * mquant));
  unsigned nz = 0;
  for (int i = 0; i < 64; i++) {
    int x = src[i];
    unsigned w = quant_mat[i];
    unsigned y = divide_by_entry(32 * magnitude(x) + (w >> 1), w);
    y = divide32(y, step_recip);  // no rounding: a dead zone around zero
    if (y > limit) y = limit;
    nz |= y;
    dst[i] = with_sign(y, x);
  }
  return nz != 0;
}

// The products of the inverse quantisers, |level| <= 32768 (doubled plus
// one for non-intra), matrix entry <= 255 and mquant <= 128, stay below 2^31,
// so 32-bit arithmetic gives exactly the 64-bit result and vectorises; a
// larger mquant takes the 64-bit path.
// Signed levels straight into the products: no sign split, so the loops
// below vectorise.
template <typename T, bool MPEG1>
[[gnu::always_inline]] inline int iquant_intra_coef(int x, unsigned w, int mquant) {
  T v = iquant_intra_value<T>(T{x}, T(w) * mquant);
  if constexpr (MPEG1) v = iquant_mpeg1_odd_value(v);
  return iquant_saturate(v);
}

template <typename T, bool MPEG1>
[[gnu::always_inline]] inline int iquant_non_intra_coef(int x, unsigned w, int mquant) {
  T v = iquant_non_intra_value<T>(T{x}, T(w) * mquant);
  if constexpr (MPEG1) v = iquant_mpeg1_odd_value(v);
  return iquant_saturate(v);
}

template <typename T>
[[gnu::always_inline]] inline void iquant_intra_loop(const int16_t *src, int16_t *dst, int dc_prec,
                                                     const uint8_t *quant_mat, int mquant,
                                                     int mpeg1) {
  int sum = dst[0] = static_cast<int16_t>(iquant_intra_dc(src[0], dc_prec));

  if (mpeg1) {
    for (int i = 1; i < 64; i++)
      dst[i] = static_cast<int16_t>(iquant_intra_coef<T, true>(src[i], quant_mat[i], mquant));
    return;
  }

  for (int i = 1; i < 64; i++) {
    int v = iquant_intra_coef<T, false>(src[i], quant_mat[i], mquant);
    sum += v;
    dst[i] = static_cast<int16_t>(v);
  }
  iquant_mismatch_control(sum, dst);
}

template <typename T>
[[gnu::always_inline]] inline void iquant_non_intra_loop(const int16_t *src, int16_t *dst,
                                                         const uint8_t *quant_mat, int mquant,
                                                         int mpeg1) {
  if (mpeg1) {
    for (int i = 0; i < 64; i++)
      dst[i] = static_cast<int16_t>(iquant_non_intra_coef<T, true>(src[i], quant_mat[i], mquant));
    return;
  }

  int sum = 0;
  for (int i = 0; i < 64; i++) {
    int v = iquant_non_intra_coef<T, false>(src[i], quant_mat[i], mquant);
    sum += v;
    dst[i] = static_cast<int16_t>(v);
  }
  iquant_mismatch_control(sum, dst);
}

[[gnu::always_inline]] inline void iquant_intra_body(const int16_t *src, int16_t *dst, int dc_prec,
                                                     const uint8_t *quant_mat, int mquant,
                                                     int mpeg1) {
  if (mquant >= 0 && mquant <= 128)
    iquant_intra_loop<int32_t>(src, dst, dc_prec, quant_mat, mquant, mpeg1);
  else
    iquant_intra_loop<int64_t>(src, dst, dc_prec, quant_mat, mquant, mpeg1);
}

[[gnu::always_inline]] inline void iquant_non_intra_body(const int16_t *src, int16_t *dst,
                                                         const uint8_t *quant_mat, int mquant,
                                                         int mpeg1) {
  if (mquant >= 0 && mquant <= 128)
    iquant_non_intra_loop<int32_t>(src, dst, quant_mat, mquant, mpeg1);
  else
    iquant_non_intra_loop<int64_t>(src, dst, quant_mat, mquant, mpeg1);
}

}  // namespace
}  // namespace quell::enc
