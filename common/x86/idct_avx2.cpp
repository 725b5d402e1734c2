// The integer inverse DCT with all eight rows (then all eight columns) in
// the 32-bit lanes of one register, products by madd over pairs of 16-bit
// inputs, transposes two rows a register: the same integers as the scalar
// reference, including its saturation of row results and clipping of
// outputs.
#include <immintrin.h>

#include "common/x86/idct.h"
#include "common/x86/recon.h"

namespace quell {

namespace {

#define QUELL_AVX2 __attribute__((target("avx2")))

// 8 x 8 transpose of 16-bit values held two rows a register:
// z[j] = (row j | row j + 4) becomes t[i] = (column 2i | column 2i + 1).
QUELL_AVX2 inline void transpose8(const __m256i z[4], __m256i t[4]) {
  const __m256i a0 = _mm256_unpacklo_epi16(z[0], z[1]), a1 = _mm256_unpackhi_epi16(z[0], z[1]);
  const __m256i a2 = _mm256_unpacklo_epi16(z[2], z[3]), a3 = _mm256_unpackhi_epi16(z[2], z[3]);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  t[0] = _mm256_permute4x64_epi64(b0, 0xd8);
  t[1] = _mm256_permute4x64_epi64(b1, 0xd8);
  t[2] = _mm256_permute4x64_epi64(b2, 0xd8);
  t[3] = _mm256_permute4x64_epi64(b3, 0xd8);
}

// From t = (u | v) and w = (x | y), eight 16-bit values each: ux holds u[i]
// and x[i] side by side in 32-bit lane i, vy the same of v and y. They are
// what madd weighs pairwise.
QUELL_AVX2 inline void pairs(__m256i t, __m256i w, __m256i &ux, __m256i &vy) {
  const __m256i lo = _mm256_unpacklo_epi16(t, w), hi = _mm256_unpackhi_epi16(t, w);
  ux = _mm256_permute2x128_si256(lo, hi, 0x20);
  vy = _mm256_permute2x128_si256(lo, hi, 0x31);
}

// (a | b), a and b eight 32-bit lanes each, as sixteen saturated 16-bit
// values in that order.
QUELL_AVX2 inline __m256i pack2(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xd8);
}

QUELL_AVX2 inline __m256i mulc(__m256i a, int c) {
  return _mm256_mullo_epi32(a, _mm256_set1_epi32(c));
}

// ca * a + cb * b in every 32-bit lane of a pair register, exact: no
// constant is -32768.
QUELL_AVX2 inline __m256i madd(__m256i ab, int ca, int cb) {
  return _mm256_madd_epi16(ab, _mm256_set1_epi32(int(unsigned(ca & 0xffff) | unsigned(cb) << 16)));
}

// (181 * s + 128) >> 8 without a 32-bit overflow: with s = 256 q + r,
// 0 <= r < 256, it is 181 q + ((181 r + 128) >> 8) exactly. 181 r fits in
// the low 16 bits of its lane, where one 16-bit multiply makes it.
QUELL_AVX2 inline __m256i mul181(__m256i s) {
  __m256i q = _mm256_srai_epi32(s, 8);
  __m256i r = _mm256_and_si256(s, _mm256_set1_epi32(255));
  r = _mm256_mullo_epi16(r, _mm256_set1_epi32(181));
  __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(r, _mm256_set1_epi32(128)), 8);
  return _mm256_add_epi32(mulc(q, 181), lo);
}

QUELL_AVX2 inline __m256i shift8(__m256i v) { return _mm256_srai_epi32(v, 8); }

// (v + 4) >> 3, the column pass's rounding of each product sum.
QUELL_AVX2 inline __m256i scaled(__m256i v) {
  return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(4)), 3);
}

// Output rows m and m + 1 (a and b) shifted and clipped to -256 .. 255
// (within 16 bits, so after the saturating pack).
QUELL_AVX2 inline __m256i out2(__m256i a, __m256i b) {
  __m256i v = pack2(_mm256_srai_epi32(a, 14), _mm256_srai_epi32(b, 14));
  return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_set1_epi16(-256)), _mm256_set1_epi16(255));
}

constexpr int W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

// A block with only a DC (frequent after quantisation, and every empty
// block) is flat: the same value as the full computation, found cheaply.
// Fills o with it and returns true in that case.
QUELL_AVX2 inline bool dc_only(const __m256i z[4], __m256i o[4]) {
  __m256i ac =
      _mm256_andnot_si256(_mm256_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), z[0]);
  for (int i = 1; i < 4; i++) ac = _mm256_or_si256(ac, z[i]);
  if (!_mm256_testz_si256(ac, ac)) return false;
  int dc = int16_t(_mm256_cvtsi256_si32(z[0])) * 8;
  dc = dc < -32768 ? -32768 : dc > 32767 ? 32767 : dc;  // row result
  int v = (dc + 32) >> 6;
  v = v < -256 ? -256 : v > 255 ? 255 : v;
  o[0] = o[1] = o[2] = o[3] = _mm256_set1_epi16(static_cast<int16_t>(v));
  return true;
}

// Each butterfly's products are taken as the whole sums of their inputs'
// terms (W7 (x4 + x5) + (W1 - W7) x4 is W1 x4 + W7 x5, and so on): the same
// integers as the stepwise sums, which never leave 32 bits.
//
// Row pass, lane = row, the rows in the order 0 2 4 6 1 5 7 3 (see
// Fast_IDCT_avx2). A row with only a DC gives b0 * 8 here as well, the same
// as the scalar shortcut.
// t[i] = (coefficient 2i | coefficient 2i + 1) of every row; leaves
// z[j] = (result j | result j + 4) of every row, saturated.
QUELL_AVX2 inline void row_pass(const __m256i t[4], __m256i z[4]) {
  __m256i p04, p15, p26, p37;
  pairs(t[0], t[2], p04, p15);
  pairs(t[1], t[3], p26, p37);
  const __m256i round = _mm256_set1_epi32(128);
  __m256i x8 = _mm256_add_epi32(madd(p04, 2048, 2048), round);
  __m256i x0 = _mm256_add_epi32(madd(p04, 2048, -2048), round);
  __m256i x3 = madd(p26, W2, W6), x2 = madd(p26, W6, -W2);
  // The odd half after its second stage: x4 + x6, x4 - x6, x5 + x7, x5 - x7.
  __m256i x1 = _mm256_add_epi32(madd(p15, W1, W5), madd(p37, W3, W7));
  __m256i x4 = _mm256_add_epi32(madd(p15, W1, -W5), madd(p37, -W3, W7));
  __m256i x6 = _mm256_add_epi32(madd(p15, W7, W3), madd(p37, -W5, -W1));
  __m256i x5 = _mm256_add_epi32(madd(p15, W7, -W3), madd(p37, W5, -W1));

  __m256i x7 = _mm256_add_epi32(x8, x3);
  x8 = _mm256_sub_epi32(x8, x3);
  x3 = _mm256_add_epi32(x0, x2);
  x0 = _mm256_sub_epi32(x0, x2);
  x2 = mul181(_mm256_add_epi32(x4, x5));
  x4 = mul181(_mm256_sub_epi32(x4, x5));

  z[0] = pack2(shift8(_mm256_add_epi32(x7, x1)), shift8(_mm256_sub_epi32(x8, x6)));
  z[1] = pack2(shift8(_mm256_add_epi32(x3, x2)), shift8(_mm256_sub_epi32(x0, x4)));
  z[2] = pack2(shift8(_mm256_add_epi32(x0, x4)), shift8(_mm256_sub_epi32(x3, x2)));
  z[3] = pack2(shift8(_mm256_add_epi32(x8, x6)), shift8(_mm256_sub_epi32(x7, x1)));
}

// Column pass, lane = column; a DC-only column gives (c0 + 32) >> 6.
// t = (rows 0 | 2), (4 | 6), (1 | 5), (7 | 3) of the intermediate block;
// o[i] = (output rows 2i | 2i + 1), clipped.
QUELL_AVX2 inline void column_pass(const __m256i t[4], __m256i o[4]) {
  __m256i p04, p26, p17, p53;
  pairs(t[0], t[1], p04, p26);
  pairs(t[2], t[3], p17, p53);
  const __m256i round = _mm256_set1_epi32(8192);
  __m256i x8 = _mm256_add_epi32(madd(p04, 256, 256), round);
  __m256i x0 = _mm256_add_epi32(madd(p04, 256, -256), round);
  __m256i x3 = scaled(madd(p26, W2, W6)), x2 = scaled(madd(p26, W6, -W2));
  __m256i x4 = scaled(madd(p17, W1, W7)), x5 = scaled(madd(p17, W7, -W1));
  __m256i x6 = scaled(madd(p53, W5, W3)), x7 = scaled(madd(p53, W3, -W5));

  __m256i x1 = _mm256_add_epi32(x4, x6);
  x4 = _mm256_sub_epi32(x4, x6);
  x6 = _mm256_add_epi32(x5, x7);
  x5 = _mm256_sub_epi32(x5, x7);

  x7 = _mm256_add_epi32(x8, x3);
  x8 = _mm256_sub_epi32(x8, x3);
  x3 = _mm256_add_epi32(x0, x2);
  x0 = _mm256_sub_epi32(x0, x2);
  x2 = mul181(_mm256_add_epi32(x4, x5));
  x4 = mul181(_mm256_sub_epi32(x4, x5));

  // Rows m and m + 1 shifted, clipped to -256 .. 255 (within 16 bits, so
  // after the saturating pack) and stored.

  o[0] = out2(_mm256_add_epi32(x7, x1), _mm256_add_epi32(x3, x2));
  o[1] = out2(_mm256_add_epi32(x0, x4), _mm256_add_epi32(x8, x6));
  o[2] = out2(_mm256_sub_epi32(x8, x6), _mm256_sub_epi32(x0, x4));
  o[3] = out2(_mm256_sub_epi32(x3, x2), _mm256_sub_epi32(x7, x1));
}

// Rows a and b of a block as (a | b).
QUELL_AVX2 inline __m256i rows(const int16_t *block, int a, int b) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * a))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * b)), 1);
}

// The transform of the block loaded into z: o[i] = (output rows 2i | 2i + 1).
// The rows go to the lanes in the order 0 2 4 6 1 5 7 3 (z as load_block
// makes it), so that the transpose after the row pass leaves the
// intermediate rows in the pairs the column pass weighs together.
QUELL_AVX2 inline void transform(__m256i z[4], __m256i o[4]) {
  if (dc_only(z, o)) return;
  __m256i t[4];
  transpose8(z, t);  // t[i]: coefficients 2i, 2i + 1 of every row
  row_pass(t, z);    // z[j]: results j, j + 4 of every row
  transpose8(z, t);  // t: rows (0 | 2), (4 | 6), (1 | 5), (7 | 3) of the intermediate block
  column_pass(t, o);
}

QUELL_AVX2 inline void load_block(const int16_t *block, __m256i z[4]) {
  z[0] = rows(block, 0, 1);
  z[1] = rows(block, 2, 5);
  z[2] = rows(block, 4, 7);
  z[3] = rows(block, 6, 3);
}

// Each value to -2048 .. 2047; when their sum is even (the exclusive or of
// all of them is), bit 0 of the last one, row 7's last in z[2], flips.
QUELL_AVX2 inline void saturate_mismatch(__m256i z[4]) {
  const __m256i hi = _mm256_set1_epi16(2047), lo = _mm256_set1_epi16(-2048);
  __m256i x = _mm256_setzero_si256();
  for (int j = 0; j < 4; j++) {
    z[j] = _mm256_max_epi16(_mm256_min_epi16(z[j], hi), lo);
    x = _mm256_xor_si256(x, z[j]);
  }
  const unsigned odd = unsigned(_mm256_movemask_epi8(_mm256_slli_epi16(x, 15)));
  if (!__builtin_parity(odd))
    z[2] =
        _mm256_xor_si256(z[2], _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1));
}

// The block is cleared as soon as it is read; the samples never go back
// to it. Saturating adds keep every sum on the right side of 0 .. 255,
// where packus clips exactly.
template <bool INTRA, bool SATURATE>
QUELL_AVX2 inline void idct_add(int16_t *block, uint8_t *dst, int stride) {
  __m256i z[4], o[4];
  load_block(block, z);
  for (int i = 0; i < 4; i++)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + 16 * i), _mm256_setzero_si256());
  if (SATURATE) saturate_mismatch(z);
  transform(z, o);
  for (int i = 0; i < 4; i++, dst += 2 * stride) {
    __m256i p;
    if (INTRA) {
      p = _mm256_set1_epi16(128);
    } else {
      const __m128i d0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(dst));
      const __m128i d1 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(dst + stride));
      p = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(d0, d1));
    }
    const __m256i v = _mm256_adds_epi16(o[i], p);
    const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), b);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + stride), _mm_unpackhi_epi64(b, b));
  }
}

}  // namespace

QUELL_AVX2 void Fast_IDCT_avx2(int16_t *block) {
  __m256i z[4], o[4];
  load_block(block, z);
  transform(z, o);
  for (int i = 0; i < 4; i++)
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(block + 16 * i), o[i]);
}

QUELL_AVX2 void idct_add_inter_avx2(int16_t *b, uint8_t *d, int stride) {
  idct_add<false, false>(b, d, stride);
}
QUELL_AVX2 void idct_add_inter_sat_avx2(int16_t *b, uint8_t *d, int stride) {
  idct_add<false, true>(b, d, stride);
}
QUELL_AVX2 void idct_add_intra_avx2(int16_t *b, uint8_t *d, int stride) {
  idct_add<true, false>(b, d, stride);
}
QUELL_AVX2 void idct_add_intra_sat_avx2(int16_t *b, uint8_t *d, int stride) {
  idct_add<true, true>(b, d, stride);
}

}  // namespace quell
