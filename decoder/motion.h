// Motion vector decoding: codes and residuals into absolute vectors with the
// range wrap, MPEG-1 full-sample vectors and dual-prime derivation.
#pragma once

#include "decoder/global.h"

namespace quell::dec {

// MPEG-2: reads the vector(s) of direction s (0 forward, 1 backward) and
// their field selects into PMV[.][s] and motion_vertical_field_select[.][s].
void motion_vectors(Decoder &d, int PMV[2][2][2], int dmvector[2],
                    int motion_vertical_field_select[2][2], int s, int motion_vector_count,
                    int mv_format, int h_r_size, int v_r_size, int dmv, int vertical_halving);

// Reads one vector (horizontal, then vertical) into PMV[0..1].
void motion_vector(Decoder &d, int *PMV, int *dmvector, int h_r_size, int v_r_size, int dmv,
                   int vertical_halving, int full_pel_vector);

// Adds a decoded motion code and residual to one predictor component.
void decode_motion_vector(int *pred, int r_size, int motion_code, int motion_residual,
                          int full_pel_vector);

// Vectors for the opposite parity of dual-prime prediction; mvx, mvy is the
// decoded vector with its vertical component in field units.
void Dual_Prime_Arithmetic(const Decoder &d, int DMV[][2], const int *dmvector, int mvx, int mvy);

}  // namespace quell::dec
