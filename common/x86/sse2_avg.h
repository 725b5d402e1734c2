// Rounded means of unsigned bytes in SSE2, shared by the encoder's distance
// kernels and the prediction kernels.
#pragma once

#include <emmintrin.h>

namespace quell {

// Per byte (a + b + c + d + 2) >> 2, summed in 16 bits (no overflow).
__attribute__((target("sse2"))) inline __m128i mean4_epu8(__m128i a, __m128i b, __m128i c,
                                                          __m128i d) {
  const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  return _mm_packus_epi16(lo, hi);
}

}  // namespace quell
