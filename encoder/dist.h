// Block distance kernels of the motion search: sums of absolute and squared
// differences between a 16-wide block and a (half-sample) prediction, for one
// reference or the average of two, the variance of a 16x16 block, and the
// positions of a row of distances that equal a given one.
//
// Every kernel exists once as plain scalar code (the *_c reference). Faster
// variants (encoder/x86/motion_<isa>.cpp) replace entries of a MotionDsp
// table filled by motion_dsp_init; they must return exactly what the
// reference returns.
#pragma once

#include <algorithm>
#include <cstdint>

namespace quell::enc {

// 65536 exceeds any real 16x16 sum of absolute differences (max 65280).
inline constexpr int DIST_UNLIMITED = 65536;

// blk1: reference block at full-sample position, with half-sample flags hx, hy;
// blk2: current block. Full-sample sums stop after the first row at which the
// running sum reaches distlim and return that partial sum.
using dist1_fn = int (*)(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h,
                         int distlim);
using dist2_fn = int (*)(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h);
// pf, pb: forward and backward reference blocks; p2: current block. The
// prediction is the rounded average of the two half-sample predictions.
using bdist_fn = int (*)(const uint8_t *pf, const uint8_t *pb, const uint8_t *p2, int lx, int hxf,
                         int hyf, int hxb, int hyb, int h);
// 256 times the variance of a 16x16 block, never below the exact value.
using variance_fn = int (*)(const uint8_t *p, int lx);
// Sums of absolute differences of the nine half-sample positions around the
// full-sample position p (offsets -1, 0, +1 half samples, rows of offsets
// from the top, each row from the left: out[3 * (dy + 1) + (dx + 1)]).
// Reads rows -1 .. h and columns -1 .. 16 around p.
using half_sad9_fn = void (*)(const uint8_t *p, const uint8_t *blk, int lx, int h, int out[9]);
// Sums and sums of squares of the two 8x8 blocks at p and p + 8.
using sblk_sums_fn = void (*)(const uint8_t *p, int lx, unsigned s[2], unsigned s2[2]);
// Sum of absolute transformed differences of a 16-wide block of h rows (a
// multiple of 8) at a against b: over each 8x8 block, the absolute values of
// the 8x8 Hadamard transform of a - b added up and quartered (rounded), a
// measure on the scale of a sum of absolute differences that follows what a
// block transform costs to code.
using satd_fn = int (*)(const uint8_t *a, const uint8_t *b, int lx, int h);
// Sums of absolute differences between a 16-wide block of h <= 16 rows and
// the n >= 1 full-sample positions ref, ref + 1, ..., ref + n - 1: out[k] is
// the sum at ref + k; returns the smallest of them. Reads only the samples
// those positions cover.
using sad_row_fn = int (*)(const uint8_t *ref, const uint8_t *blk, int lx, int h, int n,
                           uint16_t *out);
// out = a + b over n >= 0 positions, where no sum exceeds 65535; returns the
// smallest sum (UINT16_MAX when n is 0).
using add_rows_fn = uint16_t (*)(const uint16_t *a, const uint16_t *b, uint16_t *out, int n);
// The positions of a row of n >= 1 distances that equal v, as a bit set:
// bit k % 64 of bits[k / 64] is set when row[k] == v. All (n + 63) / 64
// words are written, their bits from n on clear.
using equal_mask_fn = void (*)(const uint16_t *row, int n, uint16_t v, uint64_t *bits);

struct MotionDsp {
  dist1_fn dist1;
  dist2_fn dist2;
  bdist_fn bdist1;
  bdist_fn bdist2;
  variance_fn variance;
  sblk_sums_fn sblk_sums;
  half_sad9_fn half_sad9;
  sad_row_fn sad_row;
  add_rows_fn add_rows;
  equal_mask_fn equal_mask;
  satd_fn satd;
};

// Every entry its C version, then the variants cpu_flags allows.
void motion_dsp_init(MotionDsp &dsp, unsigned cpu_flags);

// Scalar reference kernels.
int dist1_c(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h, int distlim);
int dist2_c(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h);
int bdist1_c(const uint8_t *pf, const uint8_t *pb, const uint8_t *p2, int lx, int hxf, int hyf,
             int hxb, int hyb, int h);
int bdist2_c(const uint8_t *pf, const uint8_t *pb, const uint8_t *p2, int lx, int hxf, int hyf,
             int hxb, int hyb, int h);
int variance_c(const uint8_t *p, int lx);
void sblk_sums_c(const uint8_t *p, int lx, unsigned s[2], unsigned s2[2]);
void half_sad9_c(const uint8_t *p, const uint8_t *blk, int lx, int h, int out[9]);
int sad_row_c(const uint8_t *ref, const uint8_t *blk, int lx, int h, int n, uint16_t *out);
uint16_t add_rows_c(const uint16_t *a, const uint16_t *b, uint16_t *out, int n);
void equal_mask_c(const uint16_t *row, int n, uint16_t v, uint64_t *bits);
int satd_c(const uint8_t *a, const uint8_t *b, int lx, int h);

// The body of add_rows, compiled once as add_rows_c and once for AVX2 (where
// the compiler turns it into 16-bit vector additions and minima).
[[gnu::always_inline]] inline uint16_t add_rows_body(const uint16_t *a, const uint16_t *b,
                                                     uint16_t *out, int n) {
  uint16_t lo = UINT16_MAX;
  for (int k = 0; k < n; k++) {
    out[k] = static_cast<uint16_t>(a[k] + b[k]);
    lo = std::min(lo, out[k]);
  }
  return lo;
}

}  // namespace quell::enc
