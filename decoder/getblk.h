// Coefficient decoding of one 8x8 block: DC, run/level pairs, escapes and
// inverse quantisation into ld->block[comp] (raster order).
#pragma once

#include <cstdint>

#include "common/tables.h"
#include "decoder/global.h"

namespace quell::dec {

// scan[0]: zig-zag, scan[1]: alternate; scan[s][i] is the raster index of
// the i-th coefficient in scan order.
inline constexpr const uint8_t *scan[2] = {zig_zag_scan, alternate_scan};

// Data partitioning: the main bitstream is the first partition and the
// enhancement bitstream the second (never together with an SNR layer).
inline bool Data_Partitioning(const Decoder &d) {
  return d.opt.Two_Streams && d.base.scalable_mode == SC_DP && d.enhan.scalable_mode != SC_SNR;
}

void Decode_MPEG1_Intra_Block(Decoder &d, int comp, int dc_dct_pred[]);
void Decode_MPEG1_Non_Intra_Block(Decoder &d, int comp);
void Decode_MPEG2_Intra_Block(Decoder &d, int comp, int dc_dct_pred[]);
void Decode_MPEG2_Non_Intra_Block(Decoder &d, int comp);

}  // namespace quell::dec
