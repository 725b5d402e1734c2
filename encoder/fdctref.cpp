// Forward 8x8 DCT-II evaluated directly in double precision: exact enough
// that the encoder's choice of coefficients never depends on rounding noise.
#include "encoder/fdctref.h"

#include <cmath>

namespace quell::enc {

namespace {
// c[i][j]: orthonormal basis, frequency i, sample j.
double c[8][8];
}  // namespace

void init_fdct() {
  constexpr double pi_8 = 0.39269908169872414;  // pi / 8
  for (int i = 0; i < 8; i++) {
    double s = (i == 0) ? std::sqrt(0.125) : 0.5;
    for (int j = 0; j < 8; j++) c[i][j] = s * std::cos((i * (j + 0.5)) * pi_8);
  }
}

void fdct(int16_t *block) {
  double tmp[8][8];

  for (int i = 0; i < 8; i++) {
    const int16_t *row = block + 8 * i;
    for (int j = 0; j < 8; j++) {
      double s = 0.0;
      for (int k = 0; k < 8; k++) s += c[j][k] * row[k];
      tmp[i][j] = s;
    }
  }

  for (int j = 0; j < 8; j++) {
    for (int i = 0; i < 8; i++) {
      double s = 0.0;
      for (int k = 0; k < 8; k++) s += c[i][k] * tmp[k][j];
      // 0.499999: an exact half rounds down, everything else to nearest.
      block[8 * i + j] = static_cast<int16_t>(static_cast<int>(std::floor(s + 0.499999)));
    }
  }
}

}  // namespace quell::enc
