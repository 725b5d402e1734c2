// Forward 8x8 DCT-II evaluated directly in double precision: exact enough
// that the encoder's choice of coefficients never depends on rounding noise.
#include "encoder/fdctref.h"

#include <cmath>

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
}

// Each output is a sum over k in increasing order, products in double and
// no fused multiply-add (not even when built for a CPU that has it), so the
// result is the same whichever clone runs; the innermost loops run over
// independent outputs and vectorise. A row of zero samples contributes only
// zero terms, which leave every sum unchanged (up to the sign of a zero,
// which the final rounding ignores), so such rows are left out.
QUELL_FDCT_ATTRIBUTES void fdct(int16_t *block) {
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

}  // namespace quell::enc
