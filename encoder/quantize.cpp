// Placeholder until quantisation lands.
#include "encoder/quantize.h"

namespace quell::enc {
int quant_intra(const Encoder &, const int16_t *, int16_t *, int, const uint8_t *, int) {
  return 1;
}
int quant_non_intra(const Encoder &, const int16_t *, int16_t *, const uint8_t *, int) {
  return 0;
}
void iquant_intra(const Encoder &, const int16_t *, int16_t *, int, const uint8_t *, int) {}
void iquant_non_intra(const Encoder &, const int16_t *, int16_t *, const uint8_t *, int) {}
}  // namespace quell::enc
