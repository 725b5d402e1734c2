// Rate-distortion optimised quantisation of the quality mode: each block's
// levels minimise squared error + lambda * bits, counted with the VLC
// tables the picture uses (intra_vlc_format, alternate_scan).
#pragma once

#include <cstdint>

#include "encoder/global.h"

namespace quell::enc {

// Same contract as quant_intra / quant_non_intra (src may equal dst);
// returns what they return.
int trellis_quant_intra(const Encoder &e, const int16_t *src, int16_t *dst, int dc_prec,
                        const uint8_t *quant_mat, int mquant, double lambda);
int trellis_quant_non_intra(const Encoder &e, const int16_t *src, int16_t *dst,
                            const uint8_t *quant_mat, int mquant, double lambda);

}  // namespace quell::enc
