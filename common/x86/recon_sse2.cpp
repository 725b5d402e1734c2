// Adding a transformed block and saturation with mismatch control in SSE2.
#include <emmintrin.h>

#include "common/iquant.h"
#include "common/x86/recon.h"

#define QUELL_SSE2 __attribute__((target("sse2")))

namespace quell {

// Saturating adds keep every int16 sum on the right side of 0..255, and
// packus clips exactly there.
QUELL_SSE2 void add_intra_sse2(const int16_t *b, uint8_t *d, int stride) {
  const __m128i bias = _mm_set1_epi16(128);
  for (int i = 0; i < 8; ++i, d += stride, b += 8) {
    __m128i v = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b)), bias);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi16(v, v));
  }
}

QUELL_SSE2 void add_inter_sse2(const int16_t *b, uint8_t *d, int stride) {
  const __m128i z = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i, d += stride, b += 8) {
    __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(d)), z);
    __m128i v = _mm_adds_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b)), p);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi16(v, v));
  }
}

// The parity of the sum is the parity of the exclusive or of all values.
QUELL_SSE2 void saturate_sse2(int16_t *b) {
  const __m128i hi = _mm_set1_epi16(iquant_max), lo = _mm_set1_epi16(iquant_min);
  __m128i x = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) {
    __m128i *p = reinterpret_cast<__m128i *>(b + i);
    __m128i v = _mm_max_epi16(_mm_min_epi16(_mm_loadu_si128(p), hi), lo);
    _mm_storeu_si128(p, v);
    x = _mm_xor_si128(x, v);
  }
  x = _mm_xor_si128(x, _mm_srli_si128(x, 8));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 4));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 2));
  if ((_mm_cvtsi128_si32(x) & 1) == 0) b[63] ^= 1;
}

}  // namespace quell
