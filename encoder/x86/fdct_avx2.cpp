// AVX2 forward DCT: the reference's sums, four outputs per register.
#include <immintrin.h>

#include "encoder/x86/fdct.h"

namespace quell::enc {

namespace {

// The same sums in the same order, four outputs per register: every product
// and every addition is the one the reference performs (no fused
// multiply-add), so the doubles and the rounded integers are identical.
// The rounding keeps the low 16 bits of each integer, as the reference's
// conversion to int16_t does.
__attribute__((target("avx2"), optimize("fp-contract=off"))) void fdct_avx2(const FdctBasis &basis,
                                                                            int16_t *block) {
  const auto &c = basis.c;
  const auto &ct = basis.ct;
  bool zero[8];
  bool all_zero = true;
  for (int i = 0; i < 8; i++) {
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 8 * i));
    zero[i] = _mm_testz_si128(r, r);
    all_zero = all_zero && zero[i];
  }
  if (all_zero) return;

  __m256d tmp[8][2];
  for (int i = 0; i < 8; i++) {
    if (zero[i]) continue;
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    for (int k = 0; k < 8; k++) {
      const __m256d x = _mm256_set1_pd(block[8 * i + k]);
      a0 = _mm256_add_pd(a0, _mm256_mul_pd(x, _mm256_loadu_pd(&ct[k][0])));
      a1 = _mm256_add_pd(a1, _mm256_mul_pd(x, _mm256_loadu_pd(&ct[k][4])));
    }
    tmp[i][0] = a0;
    tmp[i][1] = a1;
  }

  const __m256d half = _mm256_set1_pd(0.499999);
  const __m256i low16 = _mm256_set1_epi32(0xffff);
  for (int i = 0; i < 8; i++) {
    __m256d a0 = _mm256_setzero_pd(), a1 = _mm256_setzero_pd();
    for (int k = 0; k < 8; k++) {
      if (zero[k]) continue;
      const __m256d w = _mm256_set1_pd(c[i][k]);
      a0 = _mm256_add_pd(a0, _mm256_mul_pd(w, tmp[k][0]));
      a1 = _mm256_add_pd(a1, _mm256_mul_pd(w, tmp[k][1]));
    }
    const __m128i q0 = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(a0, half)));
    const __m128i q1 = _mm256_cvttpd_epi32(_mm256_floor_pd(_mm256_add_pd(a1, half)));
    const __m256i q = _mm256_and_si256(_mm256_set_m128i(q1, q0), low16);
    const __m128i packed =
        _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(block + 8 * i), packed);
  }
}

}  // namespace

void fdct_dsp_init_avx2(FdctDsp &dsp) { dsp.fdct = fdct_avx2; }

}  // namespace quell::enc
