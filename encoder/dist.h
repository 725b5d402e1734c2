// Block distance kernels of the motion search: sums of absolute and squared
// differences between a 16-wide block and a (half-sample) prediction, for one
// reference or the average of two, and the variance of a 16x16 block.
//
// Every kernel exists once as plain scalar code (the *_c reference). Faster
// variants sit beside it in a small table chosen once at start-up; they must
// return exactly what the reference returns.
#pragma once

#include <cstdint>
#include <vector>

namespace quell::enc {

// 65536 exceeds any real 16x16 sum of absolute differences (max 65280).
inline constexpr int DIST_UNLIMITED = 65536;

using dist1_fn = int (*)(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h,
                         int distlim);
using dist2_fn = int (*)(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h);
using bdist_fn = int (*)(const uint8_t *pf, const uint8_t *pb, const uint8_t *p2, int lx, int hxf,
                         int hyf, int hxb, int hyb, int h);
using variance_fn = int (*)(const uint8_t *p, int lx);
// Sums of absolute differences of the nine half-sample positions around the
// full-sample position p (offsets -1, 0, +1 half samples, rows of offsets
// from the top, each row from the left: out[3 * (dy + 1) + (dx + 1)]).
// Reads rows -1 .. h and columns -1 .. 16 around p.
using half_sad9_fn = void (*)(const uint8_t *p, const uint8_t *blk, int lx, int h, int out[9]);
// Sums and sums of squares of the two 8x8 blocks at p and p + 8.
using sblk_sums_fn = void (*)(const uint8_t *p, int lx, unsigned s[2], unsigned s2[2]);
// Sums of absolute differences between a 16-wide block of h <= 16 rows and
// the n >= 1 full-sample positions ref, ref + 1, ..., ref + n - 1: out[k] is
// the sum at ref + k; returns the smallest of them. Reads only the samples
// those positions cover.
using sad_row_fn = int (*)(const uint8_t *ref, const uint8_t *blk, int lx, int h, int n,
                           uint16_t *out);

struct DistFuncs {
  dist1_fn dist1;
  dist2_fn dist2;
  bdist_fn bdist1;
  bdist_fn bdist2;
  variance_fn variance;
  sblk_sums_fn sblk_sums;
  half_sad9_fn half_sad9;
};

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

// The reference table, and the fastest table this machine supports.
DistFuncs dist_funcs_c();
DistFuncs dist_funcs_best();

// The table in use: fixed before the program starts, never changed.
extern const DistFuncs dist_dsp;

// Every variant of the row kernel this machine can run, the reference first;
// the last one is the fastest and is the one in use.
struct SadRowVariant {
  const char *name;
  sad_row_fn run;
};
std::vector<SadRowVariant> sad_row_variants();
// The row kernel in use, chosen once on first use from the processor's
// features.
sad_row_fn sad_row_dsp();

// The same for dist1, whose fastest variant needs a run-time check; the
// refinement of the motion search uses it.
struct Dist1Variant {
  const char *name;
  dist1_fn run;
};
std::vector<Dist1Variant> dist1_variants();
dist1_fn dist1_dsp();

// blk1: reference block at full-sample position, with half-sample flags hx, hy;
// blk2: current block. Full-sample sums stop after the first row at which the
// running sum reaches distlim and return that partial sum.
inline int dist1(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h,
                 int distlim) {
  return dist_dsp.dist1(blk1, blk2, lx, hx, hy, h, distlim);
}
inline int dist2(const uint8_t *blk1, const uint8_t *blk2, int lx, int hx, int hy, int h) {
  return dist_dsp.dist2(blk1, blk2, lx, hx, hy, h);
}
// pf, pb: forward and backward reference blocks; p2: current block. The
// prediction is the rounded average of the two half-sample predictions.
inline int bdist1(const uint8_t *pf, const uint8_t *pb, const uint8_t *p2, int lx, int hxf, int hyf,
                  int hxb, int hyb, int h) {
  return dist_dsp.bdist1(pf, pb, p2, lx, hxf, hyf, hxb, hyb, h);
}
inline int bdist2(const uint8_t *pf, const uint8_t *pb, const uint8_t *p2, int lx, int hxf, int hyf,
                  int hxb, int hyb, int h) {
  return dist_dsp.bdist2(pf, pb, p2, lx, hxf, hyf, hxb, hyb, h);
}
// 256 times the variance of a 16x16 block, never below the exact value.
inline int variance(const uint8_t *p, int lx) { return dist_dsp.variance(p, lx); }
inline void half_sad9(const uint8_t *p, const uint8_t *blk, int lx, int h, int out[9]) {
  dist_dsp.half_sad9(p, blk, lx, h, out);
}
inline void sblk_sums(const uint8_t *p, int lx, unsigned s[2], unsigned s2[2]) {
  dist_dsp.sblk_sums(p, lx, s, s2);
}

}  // namespace quell::enc
