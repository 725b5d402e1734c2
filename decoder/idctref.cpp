// Double-precision separable inverse DCT, for accuracy comparisons.
#include "decoder/idctref.h"

#include <cmath>

namespace quell::dec {

namespace {

// c[u][x] = s(u) cos((2x + 1) u pi / 16), s(0) = sqrt(1/8), s(u) = 1/2.
struct Basis {
  double c[8][8];
  Basis() {
    const double pi = std::acos(-1.0);
    for (int u = 0; u < 8; ++u) {
      double s = u == 0 ? std::sqrt(0.125) : 0.5;
      for (int x = 0; x < 8; ++x) c[u][x] = s * std::cos(pi / 8.0 * u * (x + 0.5));
    }
  }
};

// Built on first use, so it is ready whether or not start-up ran the
// initialiser; the table never changes afterwards.
const Basis &basis() {
  static const Basis b;
  return b;
}

}  // namespace

void Initialize_Reference_IDCT() { (void)basis(); }

void Reference_IDCT(int16_t *block) {
  const double(*c)[8] = basis().c;
  double tmp[8][8];
  for (int i = 0; i < 8; ++i)
    for (int x = 0; x < 8; ++x) {
      double s = 0.0;
      for (int u = 0; u < 8; ++u) s += block[8 * i + u] * c[u][x];
      tmp[i][x] = s;
    }
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) {
      double s = 0.0;
      for (int u = 0; u < 8; ++u) s += c[u][y] * tmp[u][x];
      // Halves round up. The basis products carry a rounding error of a
      // few ulps (sqrt(1/8) squared is not exactly 1/8), so an exact half
      // such as -2.5 may arrive as -2.5000000000000004: a margin far below
      // any real distance to a half keeps it a half.
      double v = std::floor(s + 0.5 + 1e-9);
      block[8 * y + x] = int16_t(v < -256.0 ? -256 : v > 255.0 ? 255 : int(v));
    }
}

}  // namespace quell::dec
