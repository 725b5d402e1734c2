// SSE2 motion-search kernels: one 16-sample row per register.
#include "encoder/x86/motion_sse2.h"

#include <algorithm>

namespace quell::enc {

namespace {

// Squared differences of 16 bytes, as four 32-bit partial sums.
inline __m128i sq_diff(__m128i p, __m128i c) {
  // Subtraction needs nine bits with sign, so bytes are widened to 16 bits first. The multiply-add
  // then squares each difference and adds neighbours, and a returned lane covers four samples, at
  // most 4 * 65025 = 260100.
  const __m128i z = _mm_setzero_si128();
  const __m128i dlo = _mm_sub_epi16(_mm_unpacklo_epi8(p, z), _mm_unpacklo_epi8(c, z));
  const __m128i dhi = _mm_sub_epi16(_mm_unpackhi_epi8(p, z), _mm_unpackhi_epi8(c, z));
  return _mm_add_epi32(_mm_madd_epi16(dlo, dlo), _mm_madd_epi16(dhi, dhi));
}

// HX and HY are compile-time constants, so the choice of average is settled outside the row loop.
// There is no early stop here: the sum over h rows is complete.
template <int HX, int HY>
int dist1_half_sse2(const uint8_t *p1, const uint8_t *p2, int lx, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int j = 0; j < h; j++, p1 += lx, p2 += lx)
    acc = _mm_add_epi64(acc, _mm_sad_epu8(pred_row<HX, HY>(p1, lx), load16(p2)));
  return hsum_sad(acc);
}

// distlim only reaches the full-sample kernel, which may return a partial sum once that sum is at
// least distlim. The half-sample cases ignore it and return the exact distance, so a result below
// distlim is complete in every case.
int dist1_sse2(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h,
               int distlim) {
  if (!hx && !hy) return dist1_full_sse2(blk1, blk2, lx, h, distlim);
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
    // Each prediction is rounded at its own half-sample position before the two are averaged, and
    // that average rounds up again: 1 and 2 give 2. Folding the steps into one average would
    // change the result.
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

// Returns the sum of squared deviations from the mean over 16x16 samples, not divided by 256. With
// half the samples 0 and half 2, sum is 256 and sum2 is 512, so the result is 512 - (65536 >> 8) =
// 256.
int variance_sse2(const uint8_t *p, int lx) {
  const __m128i z = _mm_setzero_si128();
  __m128i s = z, s2 = z;
  for (int j = 0; j < 16; j++, p += lx) {
    const __m128i v = load16(p);
    s = _mm_add_epi64(s, _mm_sad_epu8(v, z));
    const __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
    s2 = _mm_add_epi32(s2, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
  }
  // The arithmetic must stay unsigned: sum can reach 65280, whose square 4261478400 fits in 32
  // unsigned bits but not in an int.
  const unsigned sum = static_cast<unsigned>(hsum_sad(s));
  const unsigned sum2 = static_cast<unsigned>(hsum32(s2));
  return static_cast<int>(sum2 - ((sum * sum) >> 8));
}

// Handles two 8x8 blocks lying side by side in one pass: index 0 receives the left block and index
// 1 the right, plain sums in s and sums of squares in s2.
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
  // A half holds at most 64 * 255 = 16320, so its low 32 bits carry the whole sum. The unpack
  // brings the right half down to where it can be read.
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

// Reads 18 samples, q[-1] to q[16]. Byte i of hl averages q[i - 1] and q[i], and byte i of hr
// averages q[i] and q[i + 1]; the pair sums follow the same layout, unrounded and at most 510.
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

// Adds two rows' pair sums and rounds once. Samples 0, 1, 0, 0 give (1 + 2) >> 2 = 0, where two
// successive byte averages would give 1. The result is at most (1020 + 2) >> 2 = 255, so the pack
// never saturates.
inline __m128i diag(__m128i lo0, __m128i hi0, __m128i lo1, __m128i hi1) {
  const __m128i two = _mm_set1_epi16(2);
  const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo0, lo1), two), 2);
  const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi0, hi1), two), 2);
  return _mm_packus_epi16(lo, hi);
}

// The out entries run left to right, then top to bottom: 0 to 2 lie half a row above p, 3 to 5 on
// its row and 6 to 8 half a row below, with the full-sample position at 4. A border of one sample
// around the block in p must be readable.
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
    // The window slides down one row, so a row is loaded and widened once though it serves up to
    // three rows of predictions. prev must take cur before cur is overwritten.
    prev = cur;
    cur = next;
  }
  for (int k = 0; k < 9; k++) out[k] = hsum_sad(acc[k]);
}

// Writes the distances of n successive horizontal positions to out and returns the smallest, or
// DIST_UNLIMITED when n is 0. Entries are 16 bits wide, enough for 16 rows at most (65280).
int sad_row_sse2(const uint8_t *ref, const uint8_t *blk, int lx, int h, int n, uint16_t *out) {
  return sad_row_psadbw(ref, blk, lx, h, n, out);
}

// Butterflies of the eight-point Hadamard transform across eight registers.
inline void hadamard8_rows(__m128i r[8]) {
  // A register whose index lacks the bit half is paired with the one that has it: for half = 2 the
  // pairs are 0-2, 1-3, 4-6 and 5-7. Each of the three passes can double the magnitude, so inputs
  // up to 255 grow to at most 2040.
  for (int half = 1; half < 8; half <<= 1)
    for (int k = 0; k < 8; k++)
      if (!(k & half)) {
        const __m128i a = r[k], b = r[k + half];
        r[k] = _mm_add_epi16(a, b);
        r[k + half] = _mm_sub_epi16(a, b);
      }
}

inline void transpose8x16(__m128i r[8]) {
  __m128i t[8], u[8];
  for (int k = 0; k < 4; k++) {
    // Interleaving at 16, 32 and then 64 bits turns rows into columns. After the second stage u[0]
    // holds columns 0 and 1 of rows 0 to 3 and u[4] the same columns of rows 4 to 7, so the last
    // stage can join them.
    t[2 * k] = _mm_unpacklo_epi16(r[2 * k], r[2 * k + 1]);
    t[2 * k + 1] = _mm_unpackhi_epi16(r[2 * k], r[2 * k + 1]);
  }
  for (int k = 0; k < 2; k++) {
    const int b = 4 * k;
    u[b] = _mm_unpacklo_epi32(t[b], t[b + 2]);
    u[b + 1] = _mm_unpackhi_epi32(t[b], t[b + 2]);
    u[b + 2] = _mm_unpacklo_epi32(t[b + 1], t[b + 3]);
    u[b + 3] = _mm_unpackhi_epi32(t[b + 1], t[b + 3]);
  }
  for (int k = 0; k < 4; k++) {
    r[2 * k] = _mm_unpacklo_epi64(u[k], u[k + 4]);
    r[2 * k + 1] = _mm_unpackhi_epi64(u[k], u[k + 4]);
  }
}

// One 8x8 block of differences, a row per register (8 x 16 bits): columns
// transformed, transposed, rows transformed; the sum of magnitudes quartered.
inline int satd8x8_rows(__m128i r[8]) {
  hadamard8_rows(r);
  transpose8x16(r);
  // The second transform leaves the coefficients transposed, which does not matter because only
  // their magnitudes are summed. They reach at most 64 * 255 = 16320, within 16 bits.
  hadamard8_rows(r);
  const __m128i z = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  __m128i acc = z;
  for (int k = 0; k < 8; k++) {
    // SSE2 has no 16-bit absolute value, so the larger of x and -x is taken. The multiply by ones
    // then adds pairs into 32 bits, where the total has room.
    const __m128i m = _mm_max_epi16(r[k], _mm_sub_epi16(z, r[k]));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(m, ones));
  }
  // Rounding happens per 8x8 block. A constant difference of 1 yields a single coefficient of 64,
  // hence (64 + 2) >> 2 = 16.
  return (hsum32(acc) + 2) >> 2;
}

// Rows are taken eight at a time, so h must be a multiple of 8; any other value would read on to
// the end of the last group.
int satd_sse2(const uint8_t *a, const uint8_t *b, int lx, int h) {
  const __m128i z = _mm_setzero_si128();
  int s = 0;
  for (int y = 0; y < h; y += 8, a += 8 * lx, b += 8 * lx) {
    __m128i left[8], right[8];
    for (int r = 0; r < 8; r++) {
      const __m128i va = load16(a + r * lx), vb = load16(b + r * lx);
      left[r] = _mm_sub_epi16(_mm_unpacklo_epi8(va, z), _mm_unpacklo_epi8(vb, z));
      right[r] = _mm_sub_epi16(_mm_unpackhi_epi8(va, z), _mm_unpackhi_epi8(vb, z));
    }
    s += satd8x8_rows(left) + satd8x8_rows(right);
  }
  return s;
}

// One bit per distance equal to v: of the eight at row, or of the sixteen.
inline unsigned equal8(const uint16_t *row, __m128i v) {
  const __m128i e = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row)), v);
  // The signed pack turns 0xffff into 0xff and 0 into 0, leaving one byte per distance. Packing
  // with zero keeps bits 8 to 15 clear, which the caller's OR relies on.
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(e, _mm_setzero_si128())));
}

inline unsigned equal16(const uint16_t *row, __m128i v) {
  const __m128i *p = reinterpret_cast<const __m128i *>(row);
  const __m128i lo = _mm_cmpeq_epi16(_mm_loadu_si128(p), v);
  const __m128i hi = _mm_cmpeq_epi16(_mm_loadu_si128(p + 1), v);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
}

// Each word from groups of sixteen, then one of eight; the last few
// positions of the row come from the eight ending at n - 1 (or one at a time
// in a row shorter than eight).
void equal_mask_sse2(const uint16_t *row, int n, uint16_t v, uint64_t *bits) {
  const __m128i vv = _mm_set1_epi16(static_cast<int16_t>(v));
  // One word is written per 64 positions begun, with bits beyond n left clear; n = 0 writes
  // nothing.
  for (int x0 = 0; x0 < n; x0 += 64) {
    const int end = std::min(n, x0 + 64);
    uint64_t m = 0;
    int x = x0;
    for (; x + 16 <= end; x += 16) m |= uint64_t{equal16(row + x, vv)} << (x - x0);
    if (x + 8 <= end) m |= uint64_t{equal8(row + x, vv)} << (x - x0), x += 8;
    // The load ends at the last position and the shift drops those already tested. For n = 70 the
    // second word reads row[62] to row[69], shifts out two bits and puts the other six at bits 0
    // to 5.
    if (x < end && end >= 8)
      m |= uint64_t{equal8(row + end - 8, vv) >> (8 - (end - x))} << (x - x0);
    for (; x < end && end < 8; x++) m |= uint64_t{row[x] == v} << (x - x0);
    bits[x0 / 64] = m;
  }
}

}  // namespace

// Fills the ten entries listed here. The SSE4.1 initialiser replaces sad_row alone, so it has to
// run after this one or its choice is overwritten.
void motion_dsp_init_sse2(MotionDsp &dsp) {
  dsp.dist1 = dist1_sse2;
  dsp.dist2 = dist2_sse2;
  dsp.bdist1 = bdist1_sse2;
  dsp.bdist2 = bdist2_sse2;
  dsp.variance = variance_sse2;
  dsp.sblk_sums = sblk_sums_sse2;
  dsp.half_sad9 = half_sad9_sse2;
  dsp.sad_row = sad_row_sse2;
  dsp.equal_mask = equal_mask_sse2;
  dsp.satd = satd_sse2;
}

}  // namespace quell::enc
