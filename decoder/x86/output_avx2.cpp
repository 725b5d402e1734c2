// The output writers' kernels in AVX2, sixteen samples per step. The sums
// are the C versions' 32-bit ones exactly (pmaddwd over pairs of taps,
// pmulld for the colour products); packs and packus clip as they do.
#include <immintrin.h>

#include "decoder/dsp.h"
#include "decoder/x86/output_rgb.h"

#define QUELL_AVX2 __attribute__((target("avx2")))

namespace quell::dec {

namespace {

// Sixteen bytes at p, widened to 16 bits.
QUELL_AVX2 inline __m256i widen16(const uint8_t *p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// Two 16-bit taps in each 32-bit lane, a low, b high, for pmaddwd.
QUELL_AVX2 inline __m256i tap_pair(int16_t a, int16_t b) {
  return _mm256_set1_epi32(int((uint32_t(uint16_t(b)) << 16) | uint16_t(a)));
}

// Adds the pmaddwd of the interleaved samples a, b with `taps` to the sums
// of samples 0-3, 8-11 (lo) and 4-7, 12-15 (hi).
QUELL_AVX2 inline void madd_pair(__m256i a, __m256i b, __m256i taps, __m256i &lo, __m256i &hi) {
  lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), taps));
  hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), taps));
}

// The sums shifted down and saturated to 16 bits, samples 0 .. 15 in order.
QUELL_AVX2 inline __m256i down16(__m256i lo, __m256i hi) {
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 8), _mm256_srai_epi32(hi, 8));
}

// The three colours of eight samples, as 32-bit sums shifted down.
struct Colours {
  __m256i r, g, b;
};

QUELL_AVX2 inline Colours colours(__m128i y, __m128i u, __m128i v, const __m256i c[4]) {
  const __m256i luma = _mm256_add_epi32(
      _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_cvtepu8_epi32(y), _mm256_set1_epi32(16)),
                         _mm256_set1_epi32(76309)),
      _mm256_set1_epi32(32768));
  const __m256i cb = _mm256_sub_epi32(_mm256_cvtepu8_epi32(u), _mm256_set1_epi32(128));
  const __m256i cr = _mm256_sub_epi32(_mm256_cvtepu8_epi32(v), _mm256_set1_epi32(128));
  Colours k;
  k.r = _mm256_srai_epi32(_mm256_add_epi32(luma, _mm256_mullo_epi32(c[0], cr)), 16);
  k.b = _mm256_srai_epi32(_mm256_add_epi32(luma, _mm256_mullo_epi32(c[1], cb)), 16);
  k.g = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_sub_epi32(luma, _mm256_mullo_epi32(c[2], cb)),
                                           _mm256_mullo_epi32(c[3], cr)),
                          16);
  return k;
}

// Seven taps as the pmaddwd pairs that cover their non-zero ones: three
// pairs when the first or the last tap is zero (the writers' filters), else
// four, the last with a zero tap. The single tap 256 is a copy.
struct Taps7 {
  __m256i pair[4];
  int first, pairs;
  bool copy;
};

QUELL_AVX2 inline Taps7 taps7(const int16_t c[7]) {
  Taps7 t;
  t.copy = true;
  for (int k = 0; k < 7; ++k) t.copy = t.copy && c[k] == (k == 3 ? 256 : 0);
  t.first = c[6] != 0 && c[0] == 0 ? 1 : 0;
  t.pairs = c[6] == 0 || c[0] == 0 ? 3 : 4;
  for (int p = 0; p < t.pairs; ++p) {
    const int k = t.first + 2 * p;
    t.pair[p] = tap_pair(c[k], k + 1 < 7 ? c[k + 1] : 0);
  }
  return t;
}

// The filter at s[0 .. 15] as sixteen 16-bit results in order, each
// (sum + 128) >> 8 saturated.
QUELL_AVX2 inline __m256i filter16(const uint8_t *s, const Taps7 &t) {
  if (t.copy) return widen16(s);  // (256 * x + 128) >> 8 = x
  __m256i lo = _mm256_set1_epi32(128), hi = lo;
  for (int p = 0; p < t.pairs; ++p) {
    const int k = t.first + 2 * p;
    const __m256i b = k + 1 < 7 ? widen16(s + k - 2) : _mm256_setzero_si256();
    madd_pair(widen16(s + k - 3), b, t.pair[p], lo, hi);
  }
  return down16(lo, hi);
}

// Samples 0 .. 7 (a) and 8 .. 15 (b) clipped to sixteen bytes in order.
QUELL_AVX2 inline __m128i bytes16(__m256i a, __m256i b) {
  const __m256i w = _mm256_packs_epi32(a, b);  // 0-3 8-11 | 4-7 12-15
  const __m128i lo = _mm256_castsi256_si128(w), hi = _mm256_extracti128_si256(w, 1);
  return _mm_shuffle_epi32(_mm_packus_epi16(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
}

}  // namespace

QUELL_AVX2 void vfilter6_avx2(const uint8_t *const l[6], const int16_t c[6], uint8_t *o, int w) {
  __m256i taps[3];
  for (int k = 0; k < 3; ++k) taps[k] = tap_pair(c[2 * k], c[2 * k + 1]);
  int i = 0;
  for (; i + 16 <= w; i += 16) {
    __m256i lo = _mm256_set1_epi32(128), hi = lo;
    for (int k = 0; k < 3; ++k)
      madd_pair(widen16(l[2 * k] + i), widen16(l[2 * k + 1] + i), taps[k], lo, hi);
    const __m256i v = down16(lo, hi);
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), bytes);
  }
  if (i < w) {
    const uint8_t *rest[6];
    for (int k = 0; k < 6; ++k) rest[k] = l[k] + i;
    vfilter6_sse2(rest, c, o + i, w - i);
  }
}

QUELL_AVX2 void hfilter7x2_avx2(const uint8_t *s, const int16_t ce[7], const int16_t co[7],
                                uint8_t *o, int n) {
  const Taps7 te = taps7(ce), to = taps7(co);
  // Per lane: e0 .. e7 then d0 .. d7 become e0 d0 e1 d1 ...
  const __m256i zip = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8,
                                       1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i ed = _mm256_packus_epi16(filter16(s + i, te), filter16(s + i, to));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + 2 * i), _mm256_shuffle_epi8(ed, zip));
  }
  if (i < n) hfilter7x2_sse2(s + i, ce, co, o + 2 * i, n - i);
}

QUELL_AVX2 void rgb_row_avx2(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                             const int32_t c[4], int bgr, uint8_t *o, int n) {
  const __m256i coef[4] = {_mm256_set1_epi32(c[0]), _mm256_set1_epi32(c[1]),
                           _mm256_set1_epi32(c[2]), _mm256_set1_epi32(c[3])};
  auto load = [](const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  };
  int i = 0;
  for (; i + 16 <= n; i += 16, o += 48) {
    const __m128i y16 = load(y + i), u16 = load(u + i), v16 = load(v + i);
    const Colours a = colours(y16, u16, v16, coef);
    const Colours b =
        colours(_mm_srli_si128(y16, 8), _mm_srli_si128(u16, 8), _mm_srli_si128(v16, 8), coef);
    const __m128i r = bytes16(a.r, b.r), g = bytes16(a.g, b.g), bl = bytes16(a.b, b.b);
    x86::store_interleaved3(o, bgr ? bl : r, g, bgr ? r : bl);
  }
  if (i < n) rgb_row_c(y + i, u + i, v + i, c, bgr, o, n - i);
}

}  // namespace quell::dec
