// The colour conversion of the TGA and PPM writers in SSE4.1: pmulld gives
// the C version's 32-bit products exactly, packs and packus its clip, and
// pshufb interleaves the three colour planes into 24-bit samples.
#include <smmintrin.h>

#include "decoder/dsp.h"
#include "decoder/x86/output_rgb.h"

#define QUELL_SSE41 __attribute__((target("sse4.1")))

namespace quell::dec {

namespace {

// The three colours of four samples, as 32-bit sums shifted down.
struct Quad {
  __m128i r, g, b;
};

QUELL_SSE41 inline Quad quad(__m128i y, __m128i u, __m128i v, const __m128i c[4]) {
  const __m128i luma =
      _mm_add_epi32(_mm_mullo_epi32(_mm_sub_epi32(_mm_cvtepu8_epi32(y), _mm_set1_epi32(16)),
                                    _mm_set1_epi32(76309)),
                    _mm_set1_epi32(32768));
  const __m128i cb = _mm_sub_epi32(_mm_cvtepu8_epi32(u), _mm_set1_epi32(128));
  const __m128i cr = _mm_sub_epi32(_mm_cvtepu8_epi32(v), _mm_set1_epi32(128));
  Quad q;
  q.r = _mm_srai_epi32(_mm_add_epi32(luma, _mm_mullo_epi32(c[0], cr)), 16);
  q.b = _mm_srai_epi32(_mm_add_epi32(luma, _mm_mullo_epi32(c[1], cb)), 16);
  q.g = _mm_srai_epi32(
      _mm_sub_epi32(_mm_sub_epi32(luma, _mm_mullo_epi32(c[2], cb)), _mm_mullo_epi32(c[3], cr)), 16);
  return q;
}

// Sixteen 32-bit values (within int16) clipped to bytes.
QUELL_SSE41 inline __m128i pack16(__m128i a, __m128i b, __m128i c, __m128i d) {
  return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
}

}  // namespace

// Sixteen samples at a time.
QUELL_SSE41 void rgb_row_sse41(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                               const int32_t c[4], int bgr, uint8_t *o, int n) {
  const __m128i coef[4] = {_mm_set1_epi32(c[0]), _mm_set1_epi32(c[1]), _mm_set1_epi32(c[2]),
                           _mm_set1_epi32(c[3])};
  auto load = [](const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  };
  int i = 0;
  for (; i + 16 <= n; i += 16, o += 48) {
    const __m128i y16 = load(y + i), u16 = load(u + i), v16 = load(v + i);
    Quad q[4];
    q[0] = quad(y16, u16, v16, coef);
    q[1] = quad(_mm_srli_si128(y16, 4), _mm_srli_si128(u16, 4), _mm_srli_si128(v16, 4), coef);
    q[2] = quad(_mm_srli_si128(y16, 8), _mm_srli_si128(u16, 8), _mm_srli_si128(v16, 8), coef);
    q[3] = quad(_mm_srli_si128(y16, 12), _mm_srli_si128(u16, 12), _mm_srli_si128(v16, 12), coef);
    const __m128i r = pack16(q[0].r, q[1].r, q[2].r, q[3].r);
    const __m128i g = pack16(q[0].g, q[1].g, q[2].g, q[3].g);
    const __m128i b = pack16(q[0].b, q[1].b, q[2].b, q[3].b);
    x86::store_interleaved3(o, bgr ? b : r, g, bgr ? r : b);
  }
  if (i < n) rgb_row_c(y + i, u + i, v + i, c, bgr, o, n - i);
}

}  // namespace quell::dec
