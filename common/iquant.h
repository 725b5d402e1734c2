// Inverse quantisation of DCT coefficients, the arithmetic the encoder's
// reconstruction and the decoder must share to stay in step: the products
// of level, matrix weight and quantiser_scale, MPEG-1's odd values,
// saturation and mismatch control. Inline and per coefficient: it sits in
// the decoder's coefficient loop and in the encoder's vectorised loops.
//
// quantiser_scale is the scale of MPEG-2 (2 .. 62 linear, 1 .. 112
// non-linear). MPEG-1 codes half of it: its quantizer_scale q enters either
// as 2q or, with HALF_SCALE, as q itself (the product then shifts one bit
// less, which spares the decoder a doubling per coefficient). The decoder
// reads magnitude and sign apart and uses the magnitude forms; the encoder's
// loops keep levels signed and use the *_value forms. Both give the same
// numbers.
#pragma once

#include <cstdint>

namespace quell {

// |F| of an intra AC coefficient: |level| * weight * scale / 16, with
// weight_scale = matrix weight * quantiser_scale.
template <bool HALF_SCALE = false, typename T = int>
[[gnu::always_inline]] inline constexpr T iquant_intra_magnitude(T abs_level, T weight_scale) {
  return (abs_level * weight_scale) >> (HALF_SCALE ? 3 : 4);
}

// |F| of a non-intra coefficient of |level| >= 1:
// (2 |level| + 1) * weight * scale / 32.
template <bool HALF_SCALE = false, typename T = int>
[[gnu::always_inline]] inline constexpr T iquant_non_intra_magnitude(T abs_level, T weight_scale) {
  return ((2 * abs_level + 1) * weight_scale) >> (HALF_SCALE ? 4 : 5);
}

// The same two products for a signed level (zero included), truncated
// toward zero: the form for loops that keep levels signed to vectorise.
template <typename T = int>
[[gnu::always_inline]] inline constexpr T iquant_intra_value(T level, T weight_scale) {
  return level * weight_scale / 16;
}
template <typename T = int>
[[gnu::always_inline]] inline constexpr T iquant_non_intra_value(T level, T weight_scale) {
  return (2 * level + (level > 0) - (level < 0)) * weight_scale / 32;
}

// MPEG-1 reconstructions are odd: an even non-zero magnitude moves one
// step toward zero.
template <typename T = int>
[[gnu::always_inline]] inline constexpr T iquant_mpeg1_odd(T magnitude) {
  return magnitude != 0 ? (magnitude - 1) | 1 : 0;
}

// The same for a signed value.
template <typename T = int>
[[gnu::always_inline]] inline constexpr T iquant_mpeg1_odd_value(T v) {
  return v - ((v & 1) == 0 ? (v > 0) - (v < 0) : 0);
}

// The range of a reconstructed coefficient.
inline constexpr int iquant_min = -2048, iquant_max = 2047;

template <typename T = int>
[[gnu::always_inline]] inline constexpr int iquant_saturate(T v) {
  return static_cast<int>(v < iquant_min ? iquant_min : v > iquant_max ? iquant_max : v);
}

// The same for a magnitude m >= 0 and its sign, where one compare suffices.
template <typename T = int>
[[gnu::always_inline]] inline constexpr int iquant_saturate(T m, bool negative) {
  return negative ? -static_cast<int>(m > -iquant_min ? -iquant_min : m)
                  : static_cast<int>(m > iquant_max ? iquant_max : m);
}

// Intra DC: the predictor-reconstructed value times 8 >> intra_dc_precision
// (MPEG-1 has precision 0).
[[gnu::always_inline]] inline constexpr int iquant_intra_dc(int dc, int intra_dc_precision) {
  return dc * (1 << (3 - intra_dc_precision));
}

// MPEG-2 mismatch control: sum is the sum of the 64 saturated coefficients;
// when it is even, bit 0 of the last coefficient is inverted.
[[gnu::always_inline]] inline constexpr void iquant_mismatch_control(int sum, int16_t *block) {
  if ((sum & 1) == 0) block[63] = static_cast<int16_t>(block[63] ^ 1);
}

}  // namespace quell
