// The output writers' chrominance filters in SSE2: pmaddwd sums pairs of
// taps in 32 bits exactly as the C versions do.
#include <emmintrin.h>

#include "decoder/dsp.h"

#define QUELL_SSE2 __attribute__((target("sse2")))

namespace quell::dec {

namespace {

QUELL_SSE2 inline __m128i load8(const uint8_t *p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

QUELL_SSE2 inline void store8(uint8_t *p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

// Seven taps as four pmaddwd pairs (the last pair with a zero tap) over the
// eight samples at s + i + k - 3; the two results interleave into 16 bytes.
QUELL_SSE2 inline __m128i taps7(const uint8_t *s, const __m128i t[4]) {
  const __m128i z = _mm_setzero_si128();
  __m128i lo = _mm_set1_epi32(128), hi = lo;
  for (int k = 0; k < 4; ++k) {
    __m128i a = _mm_unpacklo_epi8(load8(s + 2 * k - 3), z);
    __m128i b = k < 3 ? _mm_unpacklo_epi8(load8(s + 2 * k - 2), z) : z;
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), t[k]));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), t[k]));
  }
  __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8));
  return _mm_packus_epi16(v, v);
}

}  // namespace

// Eight samples at a time: the taps pair up rows for pmaddwd, whose 32-bit
// sums are the reference's exactly; packs and packus then clip to 0..255.
QUELL_SSE2 void vfilter6_sse2(const uint8_t *const l[6], const int16_t c[6], uint8_t *o, int w) {
  const __m128i z = _mm_setzero_si128(), round = _mm_set1_epi32(128);
  __m128i taps[3];
  for (int k = 0; k < 3; ++k)
    taps[k] = _mm_set1_epi32(int((uint32_t(uint16_t(c[2 * k + 1])) << 16) | uint16_t(c[2 * k])));
  int i = 0;
  for (; i + 8 <= w; i += 8) {
    __m128i lo = round, hi = round;
    for (int k = 0; k < 3; ++k) {
      __m128i a = _mm_unpacklo_epi8(load8(l[2 * k] + i), z);
      __m128i b = _mm_unpacklo_epi8(load8(l[2 * k + 1] + i), z);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), taps[k]));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), taps[k]));
    }
    __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 8), _mm_srai_epi32(hi, 8));
    store8(o + i, _mm_packus_epi16(v, v));
  }
  if (i < w) {
    const uint8_t *rest[6];
    for (int k = 0; k < 6; ++k) rest[k] = l[k] + i;
    vfilter6_c(rest, c, o + i, w - i);
  }
}

QUELL_SSE2 void hfilter7x2_sse2(const uint8_t *s, const int16_t ce[7], const int16_t co[7],
                                uint8_t *o, int n) {
  __m128i te[4], to[4];
  for (int k = 0; k < 4; ++k) {
    const int16_t e1 = k < 3 ? ce[2 * k + 1] : 0, o1 = k < 3 ? co[2 * k + 1] : 0;
    te[k] = _mm_set1_epi32(int((uint32_t(uint16_t(e1)) << 16) | uint16_t(ce[2 * k])));
    to[k] = _mm_set1_epi32(int((uint32_t(uint16_t(o1)) << 16) | uint16_t(co[2 * k])));
  }
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i e = taps7(s + i, te), d = taps7(s + i, to);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 2 * i), _mm_unpacklo_epi8(e, d));
  }
  if (i < n) hfilter7x2_c(s + i, ce, co, o + 2 * i, n - i);
}

// Sixteen pairs at a time: u and v interleave first, then take the luma
// samples between them.
QUELL_SSE2 void sif_row_sse2(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *o,
                             int pairs) {
  auto load = [](const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  };
  auto store = [](uint8_t *p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), x); };
  int j = 0;
  for (; j + 16 <= pairs; j += 16) {
    const __m128i cu = load(u + j), cv = load(v + j);
    const __m128i y0 = load(y + 2 * j), y1 = load(y + 2 * j + 16);
    const __m128i lo = _mm_unpacklo_epi8(cu, cv), hi = _mm_unpackhi_epi8(cu, cv);
    store(o + 4 * j, _mm_unpacklo_epi8(lo, y0));
    store(o + 4 * j + 16, _mm_unpackhi_epi8(lo, y0));
    store(o + 4 * j + 32, _mm_unpacklo_epi8(hi, y1));
    store(o + 4 * j + 48, _mm_unpackhi_epi8(hi, y1));
  }
  if (j < pairs) sif_row_c(y + 2 * j, u + j, v + j, o + 4 * j, pairs - j);
}

}  // namespace quell::dec
