#include "encoder/trellis.h"

#include "encoder/quantize.h"

namespace quell::enc {

int trellis_quant_intra(const Encoder &e, const int16_t *src, int16_t *dst, int dc_prec,
                        const uint8_t *quant_mat, int mquant, double /*lambda*/) {
  return quant_intra(e, src, dst, dc_prec, quant_mat, mquant);
}

int trellis_quant_non_intra(const Encoder &e, const int16_t *src, int16_t *dst,
                            const uint8_t *quant_mat, int mquant, double /*lambda*/) {
  return quant_non_intra(e, src, dst, quant_mat, mquant);
}

}  // namespace quell::enc
