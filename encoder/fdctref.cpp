// Forward 8x8 DCT-II evaluated directly in double precision: exact enough
// that the encoder's choice of coefficients never depends on rounding noise.
#include "encoder/fdctref.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__x86_64__)
#define QUELL_FDCT_ATTRIBUTES \
  __attribute__((target_clones("avx2", "default"), optimize("fp-contract=off")))
#else
#define QUELL_FDCT_ATTRIBUTES __attribute__((optimize("fp-contract=off")))
#endif

namespace quell::enc {

namespace {

// c[i][j]: orthonormal basis, frequency i, sample j; ct is its transpose.
double c[8][8];
double ct[8][8];

// floor() for values well inside the int range, without a library call.
inline int floor_int(double x) {
  int t = static_cast<int>(x);  // toward zero
  return t - (t > x);
}

// Chosen by init_fdct.
void (*fdct_in_use)(int16_t *) = fdct_c;

}  // namespace

void init_fdct() {
  constexpr double pi_8 = 0.39269908169872414;  // pi / 8
  for (int i = 0; i < 8; i++) {
    double s = (i == 0) ? std::sqrt(0.125) : 0.5;
    for (int j = 0; j < 8; j++) {
      c[i][j] = s * std::cos((i * (j + 0.5)) * pi_8);
      ct[j][i] = c[i][j];
    }
  }
  fdct_in_use = fdct_variants().back().run;
}

// Each output is a sum over k in increasing order, products in double and
// no fused multiply-add (not even when built for a CPU that has it), so the
// result is the same whichever clone runs; the innermost loops run over
// independent outputs and vectorise. A row of zero samples contributes only
// zero terms, which leave every sum unchanged (up to the sign of a zero,
// which the final rounding ignores), so such rows are left out.
QUELL_FDCT_ATTRIBUTES void fdct_c(int16_t *block) {
  double tmp[8][8];
  bool zero[8];
  bool all_zero = true;
  for (int i = 0; i < 8; i++) {
    int16_t any = 0;
    for (int k = 0; k < 8; k++) any |= block[8 * i + k];
    zero[i] = any == 0;
    all_zero = all_zero && zero[i];
  }
  if (all_zero) return;  // every coefficient rounds to 0

  // Rows: tmp[i][j] = sum over k of block[8i + k] * c[j][k].
  for (int i = 0; i < 8; i++) {
    if (zero[i]) continue;
    const int16_t *row = block + 8 * i;
    double acc[8] = {};
    for (int k = 0; k < 8; k++) {
      double x = row[k];
      for (int j = 0; j < 8; j++) acc[j] += x * ct[k][j];
    }
    for (int j = 0; j < 8; j++) tmp[i][j] = acc[j];
  }

  // Columns: coefficient (i, j) = sum over k of c[i][k] * tmp[k][j].
  for (int i = 0; i < 8; i++) {
    double acc[8] = {};
    for (int k = 0; k < 8; k++) {
      if (zero[k]) continue;
      double w = c[i][k];
      for (int j = 0; j < 8; j++) acc[j] += w * tmp[k][j];
    }
    // 0.499999: an exact half rounds down, everything else to nearest.
    for (int j = 0; j < 8; j++)
      block[8 * i + j] = static_cast<int16_t>(floor_int(acc[j] + 0.499999));
  }
}

namespace {

#if defined(__x86_64__)
// The same sums in the same order, four outputs per register: every product
// and every addition is the one the reference performs (no fused
// multiply-add), so the doubles and the rounded integers are identical.
// The rounding keeps the low 16 bits of each integer, as the reference's
// conversion to int16_t does.
__attribute__((target("avx2"), optimize("fp-contract=off"))) void fdct_avx2(int16_t *block) {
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

bool cpu_has_avx2() {
  __builtin_cpu_init();  // may run before the CPU model's own constructor
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace

std::vector<FdctVariant> fdct_variants() {
  std::vector<FdctVariant> v{{"c", fdct_c}};
#if defined(__x86_64__)
  if (cpu_has_avx2()) v.push_back({"avx2", fdct_avx2});
#endif
  return v;
}

void fdct(int16_t *block) { fdct_in_use(block); }

}  // namespace quell::enc
