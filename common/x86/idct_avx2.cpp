// The integer inverse DCT with all eight rows (then all eight columns) in
// the lanes of one register: the same integers as the scalar reference,
// including its saturation of row results and clipping of outputs.
#include <immintrin.h>

#include "common/x86/idct.h"

namespace quell {

namespace {

#define QUELL_AVX2 __attribute__((target("avx2")))

// 8 x 8 transpose of 16-bit values: r[k] becomes column k.
QUELL_AVX2 inline void transpose8(__m128i r[8]) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

QUELL_AVX2 inline __m256i mulc(__m256i a, int c) {
  return _mm256_mullo_epi32(a, _mm256_set1_epi32(c));
}

// (181 * s + 128) >> 8 without a 32-bit overflow: with s = 256 q + r,
// 0 <= r < 256, it is 181 q + ((181 r + 128) >> 8) exactly.
QUELL_AVX2 inline __m256i mul181(__m256i s) {
  __m256i q = _mm256_srai_epi32(s, 8);
  __m256i r = _mm256_and_si256(s, _mm256_set1_epi32(255));
  __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(mulc(r, 181), _mm256_set1_epi32(128)), 8);
  return _mm256_add_epi32(mulc(q, 181), lo);
}

// Packs eight 32-bit lanes into eight 16-bit values with saturation.
QUELL_AVX2 inline __m128i pack(__m256i v) {
  return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Final shift, clip to -256 .. 255 and store one output row.
QUELL_AVX2 inline void store_row(int16_t *dst, __m256i v) {
  v = _mm256_srai_epi32(v, 14);
  v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_set1_epi32(-256)), _mm256_set1_epi32(255));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), pack(v));
}

constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

// A block with only a DC (frequent after quantisation, and every empty
// block) is flat: the same value as the full computation, found cheaply.
// Fills the block with it and returns true in that case.
QUELL_AVX2 inline bool dc_only(int16_t *block, const __m128i r[8]) {
  __m128i ac = _mm_and_si128(r[0], _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
  for (int i = 1; i < 8; i++) ac = _mm_or_si128(ac, r[i]);
  if (_mm_testz_si128(ac, ac)) {
    int dc = block[0] * 8;
    dc = dc < -32768 ? -32768 : dc > 32767 ? 32767 : dc;  // row result
    int v = (dc + 32) >> 6;
    v = v < -256 ? -256 : v > 255 ? 255 : v;
    __m128i fill = _mm_set1_epi16(static_cast<int16_t>(v));
    for (int i = 0; i < 8; i++) _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * i), fill);
    return true;
  }
  return false;
}

// Row pass, lane = row. A row with only a DC gives b0 * 8 here as well,
// the same as the scalar shortcut.
// r[k] holds coefficient k of every row; leaves row results, saturated.
QUELL_AVX2 inline void row_pass(__m128i r[8]) {
  __m256i b[8];
  for (int k = 0; k < 8; k++) b[k] = _mm256_cvtepi16_epi32(r[k]);
  __m256i x0 = _mm256_add_epi32(_mm256_slli_epi32(b[0], 11), _mm256_set1_epi32(128));
  __m256i x1 = _mm256_slli_epi32(b[4], 11);
  __m256i x2 = b[6], x3 = b[2], x4 = b[1], x5 = b[7], x6 = b[5], x7 = b[3], x8;

  x8 = mulc(_mm256_add_epi32(x4, x5), W7);
  x4 = _mm256_add_epi32(x8, mulc(x4, W1 - W7));
  x5 = _mm256_sub_epi32(x8, mulc(x5, W1 + W7));
  x8 = mulc(_mm256_add_epi32(x6, x7), W3);
  x6 = _mm256_sub_epi32(x8, mulc(x6, W3 - W5));
  x7 = _mm256_sub_epi32(x8, mulc(x7, W3 + W5));

  x8 = _mm256_add_epi32(x0, x1);
  x0 = _mm256_sub_epi32(x0, x1);
  x1 = mulc(_mm256_add_epi32(x3, x2), W6);
  x2 = _mm256_sub_epi32(x1, mulc(x2, W2 + W6));
  x3 = _mm256_add_epi32(x1, mulc(x3, W2 - W6));
  x1 = _mm256_add_epi32(x4, x6);
  x4 = _mm256_sub_epi32(x4, x6);
  x6 = _mm256_add_epi32(x5, x7);
  x5 = _mm256_sub_epi32(x5, x7);

  x7 = _mm256_add_epi32(x8, x3);
  x8 = _mm256_sub_epi32(x8, x3);
  x3 = _mm256_add_epi32(x0, x2);
  x0 = _mm256_sub_epi32(x0, x2);
  x2 = mul181(_mm256_add_epi32(x4, x5));
  x4 = mul181(_mm256_sub_epi32(x4, x5));

  r[0] = pack(_mm256_srai_epi32(_mm256_add_epi32(x7, x1), 8));
  r[1] = pack(_mm256_srai_epi32(_mm256_add_epi32(x3, x2), 8));
  r[2] = pack(_mm256_srai_epi32(_mm256_add_epi32(x0, x4), 8));
  r[3] = pack(_mm256_srai_epi32(_mm256_add_epi32(x8, x6), 8));
  r[4] = pack(_mm256_srai_epi32(_mm256_sub_epi32(x8, x6), 8));
  r[5] = pack(_mm256_srai_epi32(_mm256_sub_epi32(x0, x4), 8));
  r[6] = pack(_mm256_srai_epi32(_mm256_sub_epi32(x3, x2), 8));
  r[7] = pack(_mm256_srai_epi32(_mm256_sub_epi32(x7, x1), 8));
}

// Column pass, lane = column; a DC-only column gives (c0 + 32) >> 6.
// r[m] holds row m of the intermediate block; writes the output rows.
QUELL_AVX2 inline void column_pass(const __m128i r[8], int16_t *block) {
  __m256i c[8];
  for (int k = 0; k < 8; k++) c[k] = _mm256_cvtepi16_epi32(r[k]);
  const __m256i four = _mm256_set1_epi32(4);
  __m256i x0 = _mm256_add_epi32(_mm256_slli_epi32(c[0], 8), _mm256_set1_epi32(8192));
  __m256i x1 = _mm256_slli_epi32(c[4], 8);
  __m256i x2 = c[6], x3 = c[2], x4 = c[1], x5 = c[7], x6 = c[5], x7 = c[3], x8;

  x8 = _mm256_add_epi32(mulc(_mm256_add_epi32(x4, x5), W7), four);
  x4 = _mm256_srai_epi32(_mm256_add_epi32(x8, mulc(x4, W1 - W7)), 3);
  x5 = _mm256_srai_epi32(_mm256_sub_epi32(x8, mulc(x5, W1 + W7)), 3);
  x8 = _mm256_add_epi32(mulc(_mm256_add_epi32(x6, x7), W3), four);
  x6 = _mm256_srai_epi32(_mm256_sub_epi32(x8, mulc(x6, W3 - W5)), 3);
  x7 = _mm256_srai_epi32(_mm256_sub_epi32(x8, mulc(x7, W3 + W5)), 3);

  x8 = _mm256_add_epi32(x0, x1);
  x0 = _mm256_sub_epi32(x0, x1);
  x1 = _mm256_add_epi32(mulc(_mm256_add_epi32(x3, x2), W6), four);
  x2 = _mm256_srai_epi32(_mm256_sub_epi32(x1, mulc(x2, W2 + W6)), 3);
  x3 = _mm256_srai_epi32(_mm256_add_epi32(x1, mulc(x3, W2 - W6)), 3);
  x1 = _mm256_add_epi32(x4, x6);
  x4 = _mm256_sub_epi32(x4, x6);
  x6 = _mm256_add_epi32(x5, x7);
  x5 = _mm256_sub_epi32(x5, x7);

  x7 = _mm256_add_epi32(x8, x3);
  x8 = _mm256_sub_epi32(x8, x3);
  x3 = _mm256_add_epi32(x0, x2);
  x0 = _mm256_sub_epi32(x0, x2);
  x2 = mul181(_mm256_add_epi32(x4, x5));
  x4 = mul181(_mm256_sub_epi32(x4, x5));

  store_row(block + 8 * 0, _mm256_add_epi32(x7, x1));
  store_row(block + 8 * 1, _mm256_add_epi32(x3, x2));
  store_row(block + 8 * 2, _mm256_add_epi32(x0, x4));
  store_row(block + 8 * 3, _mm256_add_epi32(x8, x6));
  store_row(block + 8 * 4, _mm256_sub_epi32(x8, x6));
  store_row(block + 8 * 5, _mm256_sub_epi32(x0, x4));
  store_row(block + 8 * 6, _mm256_sub_epi32(x3, x2));
  store_row(block + 8 * 7, _mm256_sub_epi32(x7, x1));
}

}  // namespace

QUELL_AVX2 void Fast_IDCT_avx2(int16_t *block) {
  __m128i r[8];
  for (int i = 0; i < 8; i++)
    r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * i));
  if (dc_only(block, r)) return;
  transpose8(r);  // r[k]: coefficient k of every row
  row_pass(r);
  transpose8(r);  // r[m]: row m of the intermediate block
  column_pass(r, block);
}

}  // namespace quell
