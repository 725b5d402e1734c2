// Prediction in SSE2: pavgb is exactly (a + b + 1) >> 1; the four-point mean
// is summed in 16 bits, where (a + b + c + d + 2) >> 2 cannot overflow.
#include <emmintrin.h>

#include "common/x86/mc.h"
#include "common/x86/sse2_avg.h"

namespace quell {

namespace {

#define QUELL_SSE2 __attribute__((target("sse2")))

// Any W other than 16 takes the eight-byte path, which zeroes the register's upper half and
// touches nothing past p + 7.
template <int W>
QUELL_SSE2 inline __m128i load(const uint8_t *p) {
  if constexpr (W == 16)
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  else
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

template <int W>
QUELL_SSE2 inline void store(uint8_t *p, __m128i v) {
  if constexpr (W == 16)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
  else
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

// lx only reaches the row below for vertical interpolation, while lx2 steps both pointers. XH
// reads one column and YH one row beyond the block.
template <int XH, int YH, bool AVG, int W>
QUELL_SSE2 void pred_sse2(const uint8_t *s, uint8_t *d, int lx, int lx2, int h) {
  for (int j = 0; j < h; ++j) {
    __m128i p;
    if (XH && YH)
      p = mean4_epu8(load<W>(s), load<W>(s + 1), load<W>(s + lx), load<W>(s + lx + 1));
    else if (XH)
      p = _mm_avg_epu8(load<W>(s), load<W>(s + 1));
    else if (YH)
      p = _mm_avg_epu8(load<W>(s), load<W>(s + lx));
    else
      p = load<W>(s);
    // Averaging with d comes last and rounds again: samples 3 and 4 give 4, which with 5 in d
    // gives 5.
    if (AVG) p = _mm_avg_epu8(load<W>(d), p);
    store<W>(d, p);
    s += lx2;
    d += lx2;
  }
}

}  // namespace

void mc_dsp_init_sse2(McDsp &dsp) { dsp = QUELL_MC_PRED_TABLE(pred_sse2); }

}  // namespace quell
