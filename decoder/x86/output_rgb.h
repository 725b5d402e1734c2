// The 24-bit interleave shared by the colour conversions of every level:
// three planes of sixteen bytes become 48 bytes of samples, the first plane
// first, through pshufb.
#pragma once

#include <smmintrin.h>

#include <cstdint>

namespace quell::dec::x86 {

// Byte p of `block` (0 .. 2) of the interleaving, taken from plane `ch`;
// -128 (zero) where another plane's byte goes.
struct InterleaveMasks {
  alignas(16) int8_t m[3][3][16];
  constexpr InterleaveMasks() : m() {
    for (int block = 0; block < 3; block++)
      for (int ch = 0; ch < 3; ch++)
        for (int p = 0; p < 16; p++) {
          const int at = 16 * block + p;
          m[block][ch][p] = at % 3 == ch ? int8_t(at / 3) : int8_t(-128);
        }
  }
};
inline constexpr InterleaveMasks kInterleaveMasks;

// Writes o[3i] = a[i], o[3i + 1] = b[i], o[3i + 2] = c[i] for i < 16.
__attribute__((target("sse4.1"))) inline void store_interleaved3(uint8_t *o, __m128i a, __m128i b,
                                                                 __m128i c) {
  auto mask = [](int block, int ch) {
    return _mm_load_si128(reinterpret_cast<const __m128i *>(kInterleaveMasks.m[block][ch]));
  };
  for (int block = 0; block < 3; block++) {
    const __m128i x = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(a, mask(block, 0)), _mm_shuffle_epi8(b, mask(block, 1))),
        _mm_shuffle_epi8(c, mask(block, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 16 * block), x);
  }
}

}  // namespace quell::dec::x86
