// SSE2 building blocks of the motion-search kernels, shared by the files of
// every x86 level (each includes its own copy: internal linkage, so no
// version built for a higher level can stand in for a lower one's).
//
// Every prediction is formed exactly as in the scalar code: pavgb is
// (a + b + 1) >> 1, and the four-point average is done in 16 bits. They read
// exactly the samples the scalar versions read.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "common/x86/sse2_avg.h"
#include "encoder/x86/motion.h"

namespace quell::enc {
namespace {

inline __m128i load16(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Samples p[0] .. p[14] in bytes 0 .. 14 without reading p[15].
inline __m128i load15_from(const uint8_t *p) { return _mm_srli_si128(load16(p - 1), 1); }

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

// Full-sample dist1 with its early stop: one psadbw per row.
inline int dist1_full_sse2(const uint8_t *blk1, const uint8_t *blk2, int lx, int h, int distlim) {
  int s = 0;
  for (int j = 0; j < h; j++, blk1 += lx, blk2 += lx) {
    s += hsum_sad(_mm_sad_epu8(load16(blk1), load16(blk2)));
    if (s >= distlim) break;
  }
  return s;
}

// The row kernel with one psadbw per position and row.
inline int sad_row_psadbw(const uint8_t *ref, const uint8_t *blk, int lx, int h, int n,
                          uint16_t *out) {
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
}  // namespace quell::enc
