// Scalar reference kernels of the motion search and the choice of their
// variants.
#include "encoder/dist.h"

#include <algorithm>
#include <cstdlib>

#if QUELL_HAVE_X86_SIMD
#include "encoder/x86/motion.h"
#endif

namespace quell::enc {

// Only the full-sample case looks at distlim; the half-sample cases always add up all h rows. With
// hx set column 16 is read too, and with hy set row h, so the reference must extend that far.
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
      // Halves round up, as in MPEG motion compensation: samples 1 and 2 average to 2.
      for (int i = 0; i < 16; i++) s += std::abs(((p1[i] + p1[i + 1] + 1) >> 1) - p2[i]);
      p1 += lx;
      p2 += lx;
    }
  } else if (!hx && hy) {
    const uint8_t *p1a = p1 + lx;
    for (int j = 0; j < h; j++) {
      for (int i = 0; i < 16; i++) s += std::abs(((p1[i] + p1a[i] + 1) >> 1) - p2[i]);
      // The lower row of this step is the upper row of the next.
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

// One formula covers all four half-sample cases, because an unused neighbour is the sample itself.
// Full-sample gives (4a + 2) >> 2 = a, and one flag gives (2a + 2b + 2) >> 2 = (a + b + 1) >> 1,
// the same rounding as dist1_c.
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
  // An int is wide enough: 16 rows of the largest squared error make 256 * 255 * 255 = 16646400.
  int s = 0;
  const int bxf = hxf ? 1 : 0, cyf = hyf ? lx : 0;
  const int bxb = hxb ? 1 : 0, cyb = hyb ? lx : 0;
  for (int j = 0; j < h; j++) {
    const uint8_t *pfa = pf + cyf, *pba = pb + cyb;
    for (int i = 0; i < 16; i++) {
      const int f = (pf[i] + pf[i + bxf] + pfa[i] + pfa[i + bxf] + 2) >> 2;
      const int b = (pb[i] + pb[i + bxb] + pba[i] + pba[i + bxb] + 2) >> 2;
      // Each direction is rounded first, then their average is rounded again; f = 10 and b = 13
      // give 12. Merging the steps into one sum would change results.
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

// Computes the sum of squares minus s * s / 256. The shift rounds the subtracted part down, so the
// result rounds up: a single 1 among zeros gives 1 - 0 = 1, where the exact value is 255/256.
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
  // Starts above any possible sum, so the first position always replaces it.
  int m = DIST_UNLIMITED;
  for (int k = 0; k < n; k++) {
    int s = 0;
    const uint8_t *p1 = ref + k, *p2 = blk;
    for (int j = 0; j < h; j++, p1 += lx, p2 += lx)
      for (int i = 0; i < 16; i++) s += std::abs(p1[i] - p2[i]);
    // Fits 16 bits as long as h is at most 16: 256 * 255 = 65280.
    out[k] = static_cast<uint16_t>(s);
    if (s < m) m = s;
  }
  return m;
}

// The blocks lie side by side, so b moves 8 columns. Each sum reaches at most 64 * 255 = 16320.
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

// Calls dist1_c once per position, with no limit so that every entry is a full sum. For dx = -1,
// dy = 0 it starts at p - 1 with hx = 1 and fills out[3]; the unshifted block lands in out[4].
void half_sad9_c(const uint8_t *p, const uint8_t *blk, int lx, int h, int out[9]) {
  // Offset -1 is the half-sample position left of (above) p: the full-sample
  // position before it, interpolated.
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++)
      out[3 * (dy + 1) + dx + 1] = dist1_c(p + (dx < 0 ? -1 : 0) + (dy < 0 ? -lx : 0), blk, lx,
                                           dx & 1, dy & 1, h, DIST_UNLIMITED);
}

uint16_t add_rows_c(const uint16_t *a, const uint16_t *b, uint16_t *out, int n) {
  return add_rows_body(a, b, out, n);
}

void equal_mask_c(const uint16_t *row, int n, uint16_t v, uint64_t *bits) {
  // Clearing first keeps the bits past n at zero. With n = 70 two words are written, and k = 69
  // sets bit 5 of the second.
  std::fill(bits, bits + (n + 63) / 64, uint64_t{0});
  for (int k = 0; k < n; k++)
    if (row[k] == v) bits[k / 64] |= uint64_t{1} << (k % 64);
}

namespace {

// The eight-point Hadamard transform in place, elements `step` apart.
void hadamard8(int *v, int step) {
  // Three stages pair elements 1, 2 and 4 apart; the k & half test skips the upper partner of each
  // pair. For half = 2 the pairs are 0-2, 1-3, 4-6 and 5-7. Nothing is scaled, so values can grow
  // eightfold.
  for (int half = 1; half < 8; half <<= 1)
    for (int k = 0; k < 8; k++)
      if (!(k & half)) {
        const int a = v[k * step], b = v[(k + half) * step];
        v[k * step] = a + b;
        v[(k + half) * step] = a - b;
      }
}

int satd8x8_c(const uint8_t *a, const uint8_t *b, int lx) {
  int d[64];
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) d[8 * r + c] = a[r * lx + c] - b[r * lx + c];
  // Rows first, then columns with a step of 8, which makes the transform two-dimensional. A
  // constant difference of 1 ends up as a single coefficient of 64, and the block returns (64 + 2)
  // >> 2 = 16.
  for (int r = 0; r < 8; r++) hadamard8(d + 8 * r, 1);
  for (int c = 0; c < 8; c++) hadamard8(d + c, 8);
  int s = 0;
  for (int v : d) s += std::abs(v);
  return (s + 2) >> 2;
}

}  // namespace

// Each 8x8 block is rounded before it is added, so a variant that quarters only the total would
// return different values.
int satd_c(const uint8_t *a, const uint8_t *b, int lx, int h) {
  int s = 0;
  for (int y = 0; y < h; y += 8)
    for (int x = 0; x < 16; x += 8) s += satd8x8_c(a + y * lx + x, b + y * lx + x, lx);
  return s;
}

// Fills the whole table with scalar kernels first, so an entry that no variant replaces still
// points to a working function.
void motion_dsp_init(MotionDsp &dsp, unsigned cpu_flags) {
  dsp.dist1 = dist1_c;
  dsp.dist2 = dist2_c;
  dsp.bdist1 = bdist1_c;
  dsp.bdist2 = bdist2_c;
  dsp.variance = variance_c;
  dsp.sblk_sums = sblk_sums_c;
  dsp.half_sad9 = half_sad9_c;
  dsp.sad_row = sad_row_c;
  dsp.add_rows = add_rows_c;
  dsp.equal_mask = equal_mask_c;
  dsp.satd = satd_c;
#if QUELL_HAVE_X86_SIMD
  // Must come after the assignments above, which would otherwise overwrite the faster entries.
  motion_dsp_init_x86(dsp, cpu_flags);
#else
  (void)cpu_flags;
#endif
}

}  // namespace quell::enc
