// Sample and coefficient fillers shared by the family checks: random values
// and the extremes where rounding, saturation and clipping bite.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/checkasm/checkasm.h"

namespace checkasm {

constexpr int kSampleKinds = 5;

// Sample i of a buffer of kind 0 random, 1 all 255, 2 all 0, 3 alternating
// 0 / 255, 4 near the two ends.
inline uint8_t sample(int kind, size_t i) {
  switch (kind) {
    case 0:
      return uint8_t(rnd());
    case 1:
      return 255;
    case 2:
      return 0;
    case 3:
      return (i & 1) ? 255 : 0;
    default:
      return uint8_t(rnd() & 1 ? 255 - (rnd() & 3) : rnd() & 3);
  }
}

inline void fill_samples(uint8_t *p, size_t n, int kind) {
  for (size_t i = 0; i < n; i++) p[i] = sample(kind, i);
}

constexpr int kCoefficientKinds = 4;

// Kind 0 any 16-bit value, 1 what the inverse transforms give, 2 around the
// saturation bounds, 3 extremes.
inline int16_t coefficient(int kind) {
  static constexpr int16_t extremes[] = {-32768, 32767, -32767, -256, 255, -129,
                                         -128,   127,   128,    0,    -1};
  switch (kind) {
    case 0:
      return int16_t(rnd());
    case 1:
      return int16_t(rnd_range(-256, 255));
    case 2:
      return int16_t(rnd_range(-2100, 2099));
    default:
      return extremes[rnd() % (sizeof extremes / sizeof extremes[0])];
  }
}

}  // namespace checkasm
