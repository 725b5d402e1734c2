// Forward 8x8 DCT-II evaluated directly in double precision: exact enough
// that the encoder's choice of coefficients never depends on rounding noise.
#include "encoder/fdctref.h"

#include <cmath>

#if QUELL_HAVE_X86_SIMD
#include "encoder/x86/fdct.h"
#endif

namespace quell::enc {

namespace {

// floor() for values well inside the int range, without a library call.
inline int floor_int(double x) {
  int t = static_cast<int>(x);  // toward zero
  return t - (t > x);
}

}  // namespace

FdctBasis::FdctBasis() {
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
// no fused multiply-add (not even when built for a CPU that has it), so
// every variant can reproduce it exactly; the innermost loops run over
// independent outputs and vectorise. A row of zero samples contributes only
// zero terms, which leave every sum unchanged (up to the sign of a zero,
// which the final rounding ignores), so such rows are left out.
__attribute__((optimize("fp-contract=off"))) void fdct_c(const FdctBasis &basis, int16_t *block) {
  const auto &c = basis.c;
  const auto &ct = basis.ct;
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

void fdct_dsp_init(FdctDsp &dsp, unsigned cpu_flags) {
  dsp.fdct = fdct_c;
#if QUELL_HAVE_X86_SIMD
  fdct_dsp_init_x86(dsp, cpu_flags);
#else
  (void)cpu_flags;
#endif
}

}  // namespace quell::enc
