// Macroblock reconstruction into current_frame: motion-compensated
// prediction for every picture structure and motion type, and the
// transformed blocks added over it.
#pragma once

#include <cstdint>

#include "decoder/global.h"

namespace quell::dec {

// The modes, vectors and predictors of the macroblock being decoded: the
// slice walk fills it (and resets it at each slice start), reconstruction
// reads it.
struct Macroblock {
  int macroblock_type = 0, motion_type = 0, dct_type = 0;
  int stwtype = 0, stwclass = 0, coded_block_pattern = 0;
  int motion_vector_count = 0, mv_format = 0, dmv = 0, mvscale = 0;
  int dc_dct_pred[3] = {};
  int PMV[2][2][2] = {};
  int motion_vertical_field_select[2][2] = {};
  int dmvector[2] = {};
};

void form_predictions(Decoder &d, int bx, int by, int macroblock_type, int motion_type,
                      int PMV[2][2][2], int motion_vertical_field_select[2][2], int dmvector[2],
                      int stwtype);

// Reconstructs macroblock MBA into current_frame: forms the prediction of a
// non-intra macroblock, then inverse-transforms each block of base.block
// (saturating it first when `saturate`) and adds it. snr_cbp names the blocks
// to which SNR enhancement coefficients are added first; with skip_empty,
// non-intra blocks outside the coded pattern are left out.
void motion_compensation(Decoder &d, Macroblock &m, int MBA, bool skip_empty, bool saturate,
                         int snr_cbp);

// Whether a block without coefficients leaves the prediction unchanged: its
// inverse transform (of nothing, or with `saturate` of the lone
// mismatch-control coefficient) is all zero. Such blocks need no transform.
bool empty_block_is_invisible(const Decoder &d, bool saturate);

}  // namespace quell::dec
