// Blocks and motion vectors: the scan of a quantised block into run/level
// codes, and one motion vector component as motion_code plus residual.
#pragma once

#include <cstdint>

#include "encoder/global.h"
#include "encoder/putvlc.h"

namespace quell::enc {

// blk: quantised block in raster order; cc 0 luminance, 1 Cb, 2 Cr.
// Updates e.pic.dc_dct_pred[cc].
void putintrablk(const VlcOut &e, const int16_t *blk, int cc);
void putnonintrablk(const VlcOut &e, const int16_t *blk);
// delta: vector minus predictor in half samples.
void putmv(const VlcOut &e, int delta, int f_code);

}  // namespace quell::enc
