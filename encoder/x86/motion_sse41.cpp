// SSE4.1 motion-search kernels: the row kernel on mpsadbw.
#include "encoder/x86/motion_sse2.h"

namespace quell::enc {

namespace {

// mpsadbw sums four-byte groups of the block at eight consecutive positions.
// A 16-wide row is four groups: groups 0 and 1 are compared with the reference
// from ref + x, groups 2 and 3 from ref + x + 8. A row sum of 16 rows is at
// most 65280, so 16-bit lanes never wrap. Rows of fewer than eight positions,
// and the tail of a row, reuse the last full group of eight (recomputing some
// positions) or the SSE2 loop, so no sample outside the positions is read.
// Eight positions cover 23 samples, so the second load starts one sample
// early and is shifted down instead of reading one sample past the end.

__attribute__((target("sse4.1"))) int sad_row_sse41(const uint8_t *ref, const uint8_t *blk, int lx,
                                                    int h, int n, uint16_t *out) {
  if (n < 8) return sad_row_psadbw(ref, blk, lx, h, n, out);
  __m128i m = _mm_set1_epi16(-1);
  for (int x = 0;; x += 8) {
    if (x > n - 8) x = n - 8;
    __m128i acc = _mm_setzero_si128();
    const uint8_t *p1 = ref + x, *p2 = blk;
    for (int j = 0; j < h; j++, p1 += lx, p2 += lx) {
      const __m128i a0 = load16(p1), a1 = load15_from(p1 + 8), b = load16(p2);
      acc = _mm_add_epi16(acc, _mm_mpsadbw_epu8(a0, b, 0));
      acc = _mm_add_epi16(acc, _mm_mpsadbw_epu8(a0, b, 5));
      acc = _mm_add_epi16(acc, _mm_mpsadbw_epu8(a1, b, 2));
      acc = _mm_add_epi16(acc, _mm_mpsadbw_epu8(a1, b, 7));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), acc);
    m = _mm_min_epu16(m, acc);
    if (x == n - 8) break;
  }
  return _mm_cvtsi128_si32(_mm_minpos_epu16(m)) & 0xffff;
}

}  // namespace

void motion_dsp_init_sse41(MotionDsp &dsp) { dsp.sad_row = sad_row_sse41; }

}  // namespace quell::enc
