// AVX2 motion-search kernels: the row kernel on vmpsadbw; dist1, the
// variance and the block sums two rows per register; the grid row sums of
// the frame search.
#include "encoder/x86/motion_sse2.h"

namespace quell::enc {

namespace {

// Eight positions from x: the low lane holds ref + x, the high lane
// ref + x + 8; one vmpsadbw covers groups 0 and 2, the other groups 1 and 3.
// Sixteen positions at a time share the block rows and the middle load.
__attribute__((target("avx2"))) inline __m256i lanes(const uint8_t *p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load15_from(p + 8), 1);
}

__attribute__((target("avx2"))) inline __m128i fold(__m256i v) {
  return _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// The two lanes added, as 64-bit and as 32-bit elements.
__attribute__((target("avx2"))) inline __m128i fold64(__m256i v) {
  return _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) inline __m128i fold32(__m256i v) {
  return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// Fewer than eight positions cover only the samples 0 .. n + 14 of a row,
// so the high lane (samples 8 .. 22 for eight) comes from the sixteen ending
// at n + 14, moved down to start at sample 8 with zeros after; the sums of
// positions n .. 7 are left out.
__attribute__((target("avx2"))) int sad_row_short(const uint8_t *ref, const uint8_t *blk, int lx,
                                                  int h, int n, uint16_t *out) {
  // Byte k of a pshufb control taken at offset s: k + s, or zero from 16 on.
  alignas(16) static constexpr int8_t kDown[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                   11, 12, 13, 14, 15, -1, -1, -1, -1, -1, -1,
                                                   -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kDown + 9 - n));
  __m256i acc = _mm256_setzero_si256();
  const uint8_t *p1 = ref, *p2 = blk;
  for (int j = 0; j < h; j++, p1 += lx, p2 += lx) {
    const __m128i hi = _mm_shuffle_epi8(load16(p1 + n - 1), down);
    const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p1)), hi, 1);
    const __m256i b = _mm256_broadcastsi128_si256(load16(p2));
    acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(a, b, 0x10));
    acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(a, b, 0x3d));
  }
  alignas(16) uint16_t sums[8];
  _mm_store_si128(reinterpret_cast<__m128i *>(sums), fold(acc));
  int m = DIST_UNLIMITED;
  for (int k = 0; k < n; k++) m = std::min(m, int{out[k] = sums[k]});
  return m;
}

__attribute__((target("avx2"))) int sad_row_avx2(const uint8_t *ref, const uint8_t *blk, int lx,
                                                 int h, int n, uint16_t *out) {
  if (n < 8) return sad_row_short(ref, blk, lx, h, n, out);
  __m128i m = _mm_set1_epi16(-1);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
    const uint8_t *p1 = ref + x, *p2 = blk;
    for (int j = 0; j < h; j++, p1 += lx, p2 += lx) {
      const __m128i mid = load16(p1 + 8);
      const __m256i a0 = _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p1)), mid, 1);
      const __m256i a1 =
          _mm256_inserti128_si256(_mm256_castsi128_si256(mid), load15_from(p1 + 16), 1);
      const __m256i b = _mm256_broadcastsi128_si256(load16(p2));
      acc0 = _mm256_add_epi16(acc0, _mm256_mpsadbw_epu8(a0, b, 0x10));
      acc1 = _mm256_add_epi16(acc1, _mm256_mpsadbw_epu8(a1, b, 0x10));
      acc0 = _mm256_add_epi16(acc0, _mm256_mpsadbw_epu8(a0, b, 0x3d));
      acc1 = _mm256_add_epi16(acc1, _mm256_mpsadbw_epu8(a1, b, 0x3d));
    }
    const __m128i s0 = fold(acc0), s1 = fold(acc1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), s0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 8), s1);
    m = _mm_min_epu16(m, _mm_min_epu16(s0, s1));
  }
  // The rest in groups of eight, the last one ending at n - 1 (it may repeat
  // some positions).
  auto group = [&](int x0) __attribute__((target("avx2"))) {
    __m256i acc = _mm256_setzero_si256();
    const uint8_t *p1 = ref + x0, *p2 = blk;
    for (int j = 0; j < h; j++, p1 += lx, p2 += lx) {
      const __m256i a = lanes(p1);
      const __m256i b = _mm256_broadcastsi128_si256(load16(p2));
      acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(a, b, 0x10));
      acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(a, b, 0x3d));
    }
    const __m128i s = fold(acc);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x0), s);
    m = _mm_min_epu16(m, s);
  };
  if (n - x > 8) group(x);
  if (x < n) group(n - 8);
  return _mm_cvtsi128_si32(_mm_minpos_epu16(m)) & 0xffff;
}

// dist1 with two rows per register: rows j and j + 1 of the prediction and
// of the block in the low and high lanes. Full-sample sums, with their early
// stop, and an odd last row use the SSE2 code.
__attribute__((target("avx2"))) inline __m256i rows2(const uint8_t *p, int lx) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + lx), 1);
}

template <int HX, int HY>
__attribute__((target("avx2"))) inline __m256i pred_rows2(const uint8_t *p, int lx) {
  if constexpr (HX && !HY) {
    return _mm256_avg_epu8(rows2(p, lx), rows2(p + 1, lx));
  } else if constexpr (!HX && HY) {
    return _mm256_avg_epu8(rows2(p, lx), rows2(p + lx, lx));
  } else {
    const __m256i z = _mm256_setzero_si256(), two = _mm256_set1_epi16(2);
    const __m256i a = rows2(p, lx), b = rows2(p + 1, lx), c = rows2(p + lx, lx),
                  d = rows2(p + lx + 1, lx);
    __m256i lo =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(a, z), _mm256_unpacklo_epi8(b, z)),
                         _mm256_add_epi16(_mm256_unpacklo_epi8(c, z), _mm256_unpacklo_epi8(d, z)));
    __m256i hi =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(a, z), _mm256_unpackhi_epi8(b, z)),
                         _mm256_add_epi16(_mm256_unpackhi_epi8(c, z), _mm256_unpackhi_epi8(d, z)));
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, two), 2);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, two), 2);
    return _mm256_packus_epi16(lo, hi);  // per lane, so each row stays in its lane
  }
}

template <int HX, int HY>
__attribute__((target("avx2"))) int dist1_half_avx2(const uint8_t *p1, const uint8_t *p2, int lx,
                                                    int h) {
  __m256i acc = _mm256_setzero_si256();
  int j = 0;
  for (; j + 2 <= h; j += 2, p1 += 2 * lx, p2 += 2 * lx)
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(pred_rows2<HX, HY>(p1, lx), rows2(p2, lx)));
  __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  if (j < h) s = _mm_add_epi64(s, _mm_sad_epu8(pred_row<HX, HY>(p1, lx), load16(p2)));
  return hsum_sad(s);
}

__attribute__((target("avx2"))) int dist1_avx2(const uint8_t *blk1, const uint8_t *blk2, int lx,
                                               int hx, int hy, int h, int distlim) {
  if (!hx && !hy) return dist1_full_sse2(blk1, blk2, lx, h, distlim);
  if (!hy) return dist1_half_avx2<1, 0>(blk1, blk2, lx, h);
  return hx ? dist1_half_avx2<1, 1>(blk1, blk2, lx, h) : dist1_half_avx2<0, 1>(blk1, blk2, lx, h);
}

__attribute__((target("avx2"))) uint16_t add_rows_avx2(const uint16_t *a, const uint16_t *b,
                                                       uint16_t *out, int n) {
  return add_rows_body(a, b, out, n);
}

// Rows p and p + lx in the low and high lanes.
__attribute__((target("avx2"))) inline __m256i load_pair(const uint8_t *p, int lx) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load16(p + lx), 1);
}

// half_sad9's row quantities (see the SSE2 version) of two rows at once.
struct HalfRows {
  __m256i b, hl, hr, sl_lo, sl_hi, sr_lo, sr_hi;
};

__attribute__((target("avx2"))) inline HalfRows half_rows(const uint8_t *q, int lx) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i a = load_pair(q - 1, lx), b = load_pair(q, lx), c = load_pair(q + 1, lx);
  const __m256i blo = _mm256_unpacklo_epi8(b, z), bhi = _mm256_unpackhi_epi8(b, z);
  return {b,
          _mm256_avg_epu8(a, b),
          _mm256_avg_epu8(b, c),
          _mm256_add_epi16(_mm256_unpacklo_epi8(a, z), blo),
          _mm256_add_epi16(_mm256_unpackhi_epi8(a, z), bhi),
          _mm256_add_epi16(blo, _mm256_unpacklo_epi8(c, z)),
          _mm256_add_epi16(bhi, _mm256_unpackhi_epi8(c, z))};
}

__attribute__((target("avx2"))) inline __m256i diag2(__m256i lo0, __m256i hi0, __m256i lo1,
                                                     __m256i hi1) {
  const __m256i two = _mm256_set1_epi16(2);
  const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(lo0, lo1), two), 2);
  const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(hi0, hi1), two), 2);
  return _mm256_packus_epi16(lo, hi);
}

// Rows r and r + 1 per pass: above holds rows r - 1 and r, cur rows r and
// r + 1, below rows r + 1 and r + 2.
__attribute__((target("avx2"))) void half_sad9_avx2(const uint8_t *p, const uint8_t *blk, int lx,
                                                    int h, int out[9]) {
  if (h & 1) return half_sad9_c(p, blk, lx, h, out);
  __m256i acc[9];
  for (auto &a : acc) a = _mm256_setzero_si256();
  HalfRows above = half_rows(p - lx, lx);
  for (int r = 0; r < h; r += 2) {
    const HalfRows cur = half_rows(p + r * lx, lx), below = half_rows(p + (r + 1) * lx, lx);
    const __m256i c = load_pair(blk + r * lx, lx);
    const __m256i pred[9] = {diag2(above.sl_lo, above.sl_hi, cur.sl_lo, cur.sl_hi),
                             _mm256_avg_epu8(above.b, cur.b),
                             diag2(above.sr_lo, above.sr_hi, cur.sr_lo, cur.sr_hi),
                             cur.hl,
                             cur.b,
                             cur.hr,
                             diag2(cur.sl_lo, cur.sl_hi, below.sl_lo, below.sl_hi),
                             _mm256_avg_epu8(cur.b, below.b),
                             diag2(cur.sr_lo, cur.sr_hi, below.sr_lo, below.sr_hi)};
    for (int k = 0; k < 9; k++) acc[k] = _mm256_add_epi64(acc[k], _mm256_sad_epu8(pred[k], c));
    above = below;
  }
  for (int k = 0; k < 9; k++)
    out[k] = hsum_sad(
        _mm_add_epi64(_mm256_castsi256_si128(acc[k]), _mm256_extracti128_si256(acc[k], 1)));
}

// Sums and sums of squares two rows at a time (row pairs in the lanes).
__attribute__((target("avx2"))) inline void pair_sums(__m256i v, __m256i &sum, __m256i &sql,
                                                      __m256i &sqr) {
  const __m256i z = _mm256_setzero_si256();
  const __m256i lo = _mm256_unpacklo_epi8(v, z), hi = _mm256_unpackhi_epi8(v, z);
  sum = _mm256_add_epi64(sum, _mm256_sad_epu8(v, z));  // left and right halves apart
  sql = _mm256_add_epi32(sql, _mm256_madd_epi16(lo, lo));
  sqr = _mm256_add_epi32(sqr, _mm256_madd_epi16(hi, hi));
}

__attribute__((target("avx2"))) int variance_avx2(const uint8_t *p, int lx) {
  __m256i sum = _mm256_setzero_si256(), sql = sum, sqr = sum;
  for (int j = 0; j < 16; j += 2, p += 2 * lx) pair_sums(load_pair(p, lx), sum, sql, sqr);
  const __m256i sq = _mm256_add_epi32(sql, sqr);
  const unsigned s = static_cast<unsigned>(hsum_sad(fold64(sum)));
  const unsigned s2 = static_cast<unsigned>(hsum32(fold32(sq)));
  return static_cast<int>(s2 - ((s * s) >> 8));
}

__attribute__((target("avx2"))) void sblk_sums_avx2(const uint8_t *p, int lx, unsigned s[2],
                                                    unsigned s2[2]) {
  __m256i sum = _mm256_setzero_si256(), sql = sum, sqr = sum;
  for (int j = 0; j < 8; j += 2, p += 2 * lx) pair_sums(load_pair(p, lx), sum, sql, sqr);
  const __m128i halves = fold64(sum);
  s[0] = static_cast<unsigned>(_mm_cvtsi128_si32(halves));
  s[1] = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves)));
  s2[0] = static_cast<unsigned>(hsum32(fold32(sql)));
  s2[1] = static_cast<unsigned>(hsum32(fold32(sqr)));
}

// The eight-point Hadamard butterflies across eight registers.
__attribute__((target("avx2"))) inline void hadamard8_avx2(__m256i r[8]) {
  for (int half = 1; half < 8; half <<= 1)
    for (int k = 0; k < 8; k++)
      if (!(k & half)) {
        const __m256i a = r[k], b = r[k + half];
        r[k] = _mm256_add_epi16(a, b);
        r[k + half] = _mm256_sub_epi16(a, b);
      }
}

// Transposes the 8x8 block of 16-bit values in each 128-bit lane.
__attribute__((target("avx2"))) inline void transpose_lanes(__m256i r[8]) {
  __m256i t[8], u[8];
  for (int k = 0; k < 4; k++) {
    t[2 * k] = _mm256_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm256_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 2; k++) {
    const int b = 4 * k;
    u[b] = _mm256_unpacklo_epi32(t[b], t[b + 2]);
    u[b + 1] = _mm256_unpackhi_epi32(t[b], t[b + 2]);
    u[b + 2] = _mm256_unpacklo_epi32(t[b + 1], t[b + 3]);
    u[b + 3] = _mm256_unpackhi_epi32(t[b + 1], t[b + 3]);
  }
  for (int k = 0; k < 4; k++) {
    r[2 * k] = _mm256_unpacklo_epi64(u[k], u[k + 4]);
    r[2 * k + 1] = _mm256_unpackhi_epi64(u[k], u[k + 4]);
  }
}

// Both 8x8 blocks of eight rows at once: the left one in the low lanes,
// the right one in the high lanes.
__attribute__((target("avx2"))) int satd_avx2(const uint8_t *a, const uint8_t *b, int lx, int h) {
  const __m256i ones = _mm256_set1_epi16(1);
  int s = 0;
  for (int y = 0; y < h; y += 8, a += 8 * lx, b += 8 * lx) {
    __m256i r[8];
    for (int k = 0; k < 8; k++)
      r[k] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(load16(a + k * lx)),
                              _mm256_cvtepu8_epi16(load16(b + k * lx)));
    hadamard8_avx2(r);
    transpose_lanes(r);
    hadamard8_avx2(r);
    __m256i acc = _mm256_setzero_si256();
    for (int k = 0; k < 8; k++)
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_abs_epi16(r[k]), ones));
    s += (hsum32(_mm256_castsi256_si128(acc)) + 2) >> 2;
    s += (hsum32(_mm256_extracti128_si256(acc, 1)) + 2) >> 2;
  }
  return s;
}

}  // namespace

void motion_dsp_init_avx2(MotionDsp &dsp) {
  dsp.sad_row = sad_row_avx2;
  dsp.dist1 = dist1_avx2;
  dsp.add_rows = add_rows_avx2;
  dsp.satd = satd_avx2;
  dsp.half_sad9 = half_sad9_avx2;
  dsp.variance = variance_avx2;
  dsp.sblk_sums = sblk_sums_avx2;
}

}  // namespace quell::enc
