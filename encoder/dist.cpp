// Scalar reference kernels of the motion search and the start-up choice of
// the kernel table.
#include "encoder/dist.h"

#include <cstdlib>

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

DistFuncs dist_funcs_c() { return DistFuncs{dist1_c, dist2_c, bdist1_c, bdist2_c, variance_c}; }

DistFuncs dist_funcs_best() { return dist_funcs_c(); }

const DistFuncs dist_dsp = dist_funcs_best();

}  // namespace quell::enc
