// Scalar reference kernels of the motion search and the start-up choice of
// the kernel table.
#include "encoder/dist.h"

#include <cstdlib>

#include "common/sse2_avg.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace quell::enc {

int dist1_c(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h, int distlim) {
  int s = 0;
  const uint8_t *p1 = blk1, *p2 = blk2;
  if (!hx && !hy) {
    for (int j = 0; j < h; j++) {
      for (int i = 0; i < 16; i++) s += std::abs(p1[i] - p2[i]);
      if (s >= distlim) break;  // this candidate can no longer win
      p1 += lx;
      p2 += lx;
    }
  } else if (hx && !hy) {
    for (int j = 0; j < h; j++) {
      for (int i = 0; i < 16; i++) s += std::abs(((p1[i] + p1[i + 1] + 1) >> 1) - p2[i]);
      p1 += lx;
      p2 += lx;
    }
  } else if (!hx && hy) {
    const uint8_t *p1a = p1 + lx;
    for (int j = 0; j < h; j++) {
      for (int i = 0; i < 16; i++) s += std::abs(((p1[i] + p1a[i] + 1) >> 1) - p2[i]);
      p1 = p1a;
      p1a += lx;
      p2 += lx;
    }
  } else {
    const uint8_t *p1a = p1 + lx;
    for (int j = 0; j < h; j++) {
      for (int i = 0; i < 16; i++)
        s += std::abs(((p1[i] + p1[i + 1] + p1a[i] + p1a[i + 1] + 2) >> 2) - p2[i]);
      p1 = p1a;
      p1a += lx;
      p2 += lx;
    }
  }
  return s;
}

int dist2_c(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h) {
  int s = 0;
  const uint8_t *p1 = blk1, *p2 = blk2;
  const int bx = hx ? 1 : 0;   // offset of the right neighbour, or none
  const int cy = hy ? lx : 0;  // offset of the neighbour below, or none
  for (int j = 0; j < h; j++) {
    const uint8_t *p1a = p1 + cy;
    for (int i = 0; i < 16; i++) {
      const int v = ((p1[i] + p1[i + bx] + p1a[i] + p1a[i + bx] + 2) >> 2) - p2[i];
      s += v * v;
    }
    p1 += lx;
    p2 += lx;
  }
  return s;
}

namespace {

// Per-sample averaged bidirectional error, shared by bdist1 and bdist2.
template <bool Squared>
int bdist_c(const uint8_t *pf, const uint8_t *pb, const uint8_t *p2, int lx, int hxf, int hyf,
            int hxb, int hyb, int h) {
  int s = 0;
  const int bxf = hxf ? 1 : 0, cyf = hyf ? lx : 0;
  const int bxb = hxb ? 1 : 0, cyb = hyb ? lx : 0;
  for (int j = 0; j < h; j++) {
    const uint8_t *pfa = pf + cyf, *pba = pb + cyb;
    for (int i = 0; i < 16; i++) {
      const int f = (pf[i] + pf[i + bxf] + pfa[i] + pfa[i + bxf] + 2) >> 2;
      const int b = (pb[i] + pb[i + bxb] + pba[i] + pba[i + bxb] + 2) >> 2;
      const int v = ((f + b + 1) >> 1) - p2[i];
      s += Squared ? v * v : std::abs(v);
    }
    pf += lx;
    pb += lx;
    p2 += lx;
  }
  return s;
}

}  // namespace

int bdist1_c(const uint8_t *pf, const uint8_t *pb, const uint8_t *p2, int lx, int hxf, int hyf,
             int hxb, int hyb, int h) {
  return bdist_c<false>(pf, pb, p2, lx, hxf, hyf, hxb, hyb, h);
}

int bdist2_c(const uint8_t *pf, const uint8_t *pb, const uint8_t *p2, int lx, int hxf, int hyf,
             int hxb, int hyb, int h) {
  return bdist_c<true>(pf, pb, p2, lx, hxf, hyf, hxb, hyb, h);
}

int variance_c(const uint8_t *p, int lx) {
  unsigned s = 0, s2 = 0;
  for (int j = 0; j < 16; j++) {
    for (int i = 0; i < 16; i++) {
      const unsigned v = p[i];
      s += v;
      s2 += v * v;
    }
    p += lx;
  }
  // s <= 65280, so s * s fits in 32 unsigned bits.
  return static_cast<int>(s2 - ((s * s) >> 8));
}

int sad_row_c(const uint8_t *ref, const uint8_t *blk, int lx, int h, int n, uint16_t *out) {
  int m = DIST_UNLIMITED;
  for (int k = 0; k < n; k++) {
    int s = 0;
    const uint8_t *p1 = ref + k, *p2 = blk;
    for (int j = 0; j < h; j++, p1 += lx, p2 += lx)
      for (int i = 0; i < 16; i++) s += std::abs(p1[i] - p2[i]);
    out[k] = static_cast<uint16_t>(s);
    if (s < m) m = s;
  }
  return m;
}

void sblk_sums_c(const uint8_t *p, int lx, unsigned s[2], unsigned s2[2]) {
  for (int b = 0; b < 2; b++) {
    unsigned a = 0, a2 = 0;
    for (int j = 0; j < 8; j++)
      for (int i = 0; i < 8; i++) {
        const unsigned v = p[j * lx + 8 * b + i];
        a += v;
        a2 += v * v;
      }
    s[b] = a;
    s2[b] = a2;
  }
}

void half_sad9_c(const uint8_t *p, const uint8_t *blk, int lx, int h, int out[9]) {
  // Offset -1 is the half-sample position left of (above) p: the full-sample
  // position before it, interpolated.
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++)
      out[3 * (dy + 1) + dx + 1] = dist1_c(p + (dx < 0 ? -1 : 0) + (dy < 0 ? -lx : 0), blk, lx,
                                           dx & 1, dy & 1, h, DIST_UNLIMITED);
}

DistFuncs dist_funcs_c() {
  return DistFuncs{dist1_c, dist2_c, bdist1_c, bdist2_c, variance_c, sblk_sums_c, half_sad9_c};
}

#if defined(__SSE2__)
namespace {

// SSE2 versions. Every prediction is formed exactly as in the scalar code:
// pavgb is (a + b + 1) >> 1, and the four-point average is done in 16 bits.
// They read exactly the samples the scalar versions read.

inline __m128i load16(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

template <int HX, int HY>
inline __m128i pred_row(const uint8_t *p, int lx) {
  if constexpr (!HX && !HY) {
    return load16(p);
  } else if constexpr (HX && !HY) {
    return _mm_avg_epu8(load16(p), load16(p + 1));
  } else if constexpr (!HX && HY) {
    return _mm_avg_epu8(load16(p), load16(p + lx));
  } else {
    return mean4_epu8(load16(p), load16(p + 1), load16(p + lx), load16(p + lx + 1));
  }
}

inline __m128i pred_row(const uint8_t *p, int lx, int hx, int hy) {
  if (!hx) return hy ? pred_row<0, 1>(p, lx) : pred_row<0, 0>(p, lx);
  return hy ? pred_row<1, 1>(p, lx) : pred_row<1, 0>(p, lx);
}

// Sum of the two 64-bit halves of a psadbw result.
inline int hsum_sad(__m128i v) {
  return _mm_cvtsi128_si32(_mm_add_epi32(v, _mm_unpackhi_epi64(v, v)));
}

inline int hsum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(v);
}

// Squared differences of 16 bytes, as four 32-bit partial sums.
inline __m128i sq_diff(__m128i p, __m128i c) {
  const __m128i z = _mm_setzero_si128();
  const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(p, z), _mm_unpacklo_epi8(c, z));
  const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(p, z), _mm_unpackhi_epi8(c, z));
  return _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi));
}

template <int HX, int HY>
int dist1_half_sse2(const uint8_t *p1, const uint8_t *p2, int lx, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int j = 0; j < h; j++, p1 += lx, p2 += lx)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(pred_row<HX, HY>(p1, lx), load16(p2)));
  return hsum_sad(acc);
}

int dist1_sse2(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h,
               int distlim) {
  if (!hx && !hy) {
    int s = 0;
    for (int j = 0; j < h; j++, blk1 += lx, blk2 += lx) {
      s += hsum_sad(_mm_sad_epu8(load16(blk1), load16(blk2)));
      if (s >= distlim) break;
    }
    return s;
  }
  if (!hy) return dist1_half_sse2<1, 0>(blk1, blk2, lx, h);
  return hx ? dist1_half_sse2<1, 1>(blk1, blk2, lx, h) : dist1_half_sse2<0, 1>(blk1, blk2, lx, h);
}

int dist2_sse2(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int j = 0; j < h; j++, blk1 += lx, blk2 += lx)
    acc = _mm_add_epi32(acc, sq_diff(pred_row(blk1, lx, hx, hy), load16(blk2)));
  return hsum32(acc);
}

int bdist1_sse2(const uint8_t *pf, const uint8_t *pb, const uint8_t *p2, int lx, int hxf, int hyf,
                int hxb, int hyb, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int j = 0; j < h; j++, pf += lx, pb += lx, p2 += lx) {
    const __m128i p = _mm_avg_epu8(pred_row(pf, lx, hxf, hyf), pred_row(pb, lx, hxb, hyb));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(p, load16(p2)));
  }
  return hsum_sad(acc);
}

int bdist2_sse2(const uint8_t *pf, const uint8_t *pb, const uint8_t *p2, int lx, int hxf, int hyf,
                int hxb, int hyb, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int j = 0; j < h; j++, pf += lx, pb += lx, p2 += lx) {
    const __m128i p = _mm_avg_epu8(pred_row(pf, lx, hxf, hyf), pred_row(pb, lx, hxb, hyb));
    acc = _mm_add_epi32(acc, sq_diff(p, load16(p2)));
  }
  return hsum32(acc);
}

int variance_sse2(const uint8_t *p, int lx) {
  const __m128i z = _mm_setzero_si128();
  __m128i s = z, s2 = z;
  for (int j = 0; j < 16; j++, p += lx) {
    const __m128i v = load16(p);
    s = _mm_add_epi64(s, _mm_sad_epu8(v, z));
    const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
    s2 = _mm_add_epi32(s2, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  const unsigned sum = static_cast<unsigned>(hsum_sad(s));
  const unsigned sum2 = static_cast<unsigned>(hsum32(s2));
  return static_cast<int>(sum2 - ((sum * sum) >> 8));
}

void sblk_sums_sse2(const uint8_t *p, int lx, unsigned s[2], unsigned s2[2]) {
  const __m128i z = _mm_setzero_si128();
  __m128i sum = z, sql = z, sqr = z;
  for (int j = 0; j < 8; j++, p += lx) {
    const __m128i v = load16(p);
    sum = _mm_add_epi64(sum, _mm_sad_epu8(v, z));  // left and right halves apart
    const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
    sql = _mm_add_epi32(sql, _mm_madd_epi16(lo, lo));
    sqr = _mm_add_epi32(sqr, _mm_madd_epi16(hi, hi));
  }
  s[0] = static_cast<unsigned>(_mm_cvtsi128_si32(sum));
  s[1] = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum)));
  s2[0] = static_cast<unsigned>(hsum32(sql));
  s2[1] = static_cast<unsigned>(hsum32(sqr));
}

// One pass over rows -1 .. h: each row's three loads give the full-sample
// row, both horizontal averages and the 16-bit pair sums that the diagonal
// positions share with the next row.
struct HalfRow {
  __m128i b, hl, hr, sl_lo, sl_hi, sr_lo, sr_hi;
};

inline HalfRow half_row(const uint8_t *q) {
  const __m128i z = _mm_setzero_si128();
  const __m128i a = load16(q - 1), b = load16(q), c = load16(q + 1);
  const __m128i alo = _mm_unpacklo_epi8(a, z), ahi = _mm_unpackhi_epi8(a, z);
  const __m128i blo = _mm_unpacklo_epi8(b, z), bhi = _mm_unpackhi_epi8(b, z);
  const __m128i clo = _mm_unpacklo_epi8(c, z), chi = _mm_unpackhi_epi8(c, z);
  return {b,
          _mm_avg_epu8(a, b),
          _mm_avg_epu8(b, c),
          _mm_add_epi16(alo, blo),
          _mm_add_epi16(ahi, bhi),
          _mm_add_epi16(blo, clo),
          _mm_add_epi16(bhi, chi)};
}

inline __m128i diag(__m128i lo0, __m128i hi0, __m128i lo1, __m128i hi1) {
  const __m128i two = _mm_set1_epi16(2);
  const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo0, lo1), two), 2);
  const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi0, hi1), two), 2);
  return _mm_packus_epi16(lo, hi);
}

void half_sad9_sse2(const uint8_t *p, const uint8_t *blk, int lx, int h, int out[9]) {
  __m128i acc[9];
  for (auto &a : acc) a = _mm_setzero_si128();
  HalfRow prev = half_row(p - lx), cur = half_row(p);
  for (int r = 0; r < h; r++) {
    const HalfRow next = half_row(p + (r + 1) * lx);
    const __m128i c = load16(blk + r * lx);
    const __m128i pred[9] = {diag(prev.sl_lo, prev.sl_hi, cur.sl_lo, cur.sl_hi),
                             _mm_avg_epu8(prev.b, cur.b),
                             diag(prev.sr_lo, prev.sr_hi, cur.sr_lo, cur.sr_hi),
                             cur.hl,
                             cur.b,
                             cur.hr,
                             diag(cur.sl_lo, cur.sl_hi, next.sl_lo, next.sl_hi),
                             _mm_avg_epu8(cur.b, next.b),
                             diag(cur.sr_lo, cur.sr_hi, next.sr_lo, next.sr_hi)};
    for (int k = 0; k < 9; k++) acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(pred[k], c));
    prev = cur;
    cur = next;
  }
  for (int k = 0; k < 9; k++) out[k] = hsum_sad(acc[k]);
}

// One psadbw per position and row.
int sad_row_sse2(const uint8_t *ref, const uint8_t *blk, int lx, int h, int n, uint16_t *out) {
  int m = DIST_UNLIMITED;
  for (int k = 0; k < n; k++) {
    __m128i acc = _mm_setzero_si128();
    const uint8_t *p1 = ref + k, *p2 = blk;
    for (int j = 0; j < h; j++, p1 += lx, p2 += lx)
      acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(p1), load16(p2)));
    const int s = hsum_sad(acc);
    out[k] = static_cast<uint16_t>(s);
    if (s < m) m = s;
  }
  return m;
}

}  // namespace
#endif

#if defined(__SSE2__)
namespace {

// mpsadbw sums four-byte groups of the block at eight consecutive positions.
// A 16-wide row is four groups: groups 0 and 1 are compared with the reference
// from ref + x, groups 2 and 3 from ref + x + 8. A row sum of 16 rows is at
// most 65280, so 16-bit lanes never wrap. Rows of fewer than eight positions,
// and the tail of a row, reuse the last full group of eight (recomputing some
// positions) or the SSE2 loop, so no sample outside the positions is read.
// Eight positions cover 23 samples, so the second load starts one sample
// early and is shifted down instead of reading one sample past the end.

inline __m128i load15_from(const uint8_t *p) { return _mm_srli_si128(load16(p - 1), 1); }

__attribute__((target("sse4.1"))) int sad_row_sse41(const uint8_t *ref, const uint8_t *blk, int lx,
                                                    int h, int n, uint16_t *out) {
  if (n < 8) return sad_row_sse2(ref, blk, lx, h, n, out);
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

// Eight positions from x: the low lane holds ref + x, the high lane
// ref + x + 8; one vmpsadbw covers groups 0 and 2, the other groups 1 and 3.
// Sixteen positions at a time share the block rows and the middle load.
__attribute__((target("avx2"))) inline __m256i lanes(const uint8_t *p) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(p)), load15_from(p + 8), 1);
}

__attribute__((target("avx2"))) inline __m128i fold(__m256i v) {
  return _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) int sad_row_avx2(const uint8_t *ref, const uint8_t *blk, int lx,
                                                 int h, int n, uint16_t *out) {
  if (n < 8) return sad_row_sse2(ref, blk, lx, h, n, out);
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
  if (!hx && !hy) return dist1_sse2(blk1, blk2, lx, hx, hy, h, distlim);
  if (!hy) return dist1_half_avx2<1, 0>(blk1, blk2, lx, h);
  return hx ? dist1_half_avx2<1, 1>(blk1, blk2, lx, h) : dist1_half_avx2<0, 1>(blk1, blk2, lx, h);
}

bool cpu_has_sse41() {
  __builtin_cpu_init();  // may run before the CPU model's own constructor
  return __builtin_cpu_supports("sse4.1");
}

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace
#endif

std::vector<SadRowVariant> sad_row_variants() {
  std::vector<SadRowVariant> v{{"c", sad_row_c}};
#if defined(__SSE2__)
  v.push_back({"sse2", sad_row_sse2});
  if (cpu_has_sse41()) v.push_back({"sse4.1", sad_row_sse41});
  if (cpu_has_avx2()) v.push_back({"avx2", sad_row_avx2});
#endif
  return v;
}

std::vector<Dist1Variant> dist1_variants() {
  std::vector<Dist1Variant> v{{"c", dist1_c}};
#if defined(__SSE2__)
  v.push_back({"sse2", dist1_sse2});
  if (cpu_has_avx2()) v.push_back({"avx2", dist1_avx2});
#endif
  return v;
}

dist1_fn dist1_dsp() {
  static const dist1_fn best = dist1_variants().back().run;
  return best;
}

sad_row_fn sad_row_dsp() {
  static const sad_row_fn best = sad_row_variants().back().run;
  return best;
}

// Constant-initialised, so the table is in place before any code runs.
// SSE2 is part of every x86-64 processor; other targets use the reference.
constinit const DistFuncs dist_dsp =
#if defined(__SSE2__)
    {dist1_sse2,    dist2_sse2,     bdist1_sse2,   bdist2_sse2,
     variance_sse2, sblk_sums_sse2, half_sad9_sse2};
#else
    {dist1_c, dist2_c, bdist1_c, bdist2_c, variance_c, sblk_sums_c, half_sad9_c};
#endif

DistFuncs dist_funcs_best() { return dist_dsp; }

}  // namespace quell::enc
