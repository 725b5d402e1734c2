// Dual-prime vector arithmetic, shared by the encoder's search and
// prediction and by the decoder: one same-parity field vector and a small
// differential give the vector(s) that predict from the opposite parity.
#pragma once

#include "common/picture.h"

namespace quell {

// (m * v) / 2 rounded to nearest, halves away from zero: the distance
// scaling of a field vector by m / 2 (m = 1 for the adjacent field, 3 for
// the field one frame further away).
inline constexpr int dual_prime_scale(int v, int m) { return (m * v + (v > 0 ? 1 : 0)) >> 1; }

// The opposite-parity vectors of dual-prime prediction from the same-parity
// vector (mvx, mvy) (vertical component in field units) and dmvector.
// Frame pictures: DMV[0] predicts the top field from the bottom reference
// field, DMV[1] the bottom field from the top one. Field pictures set only
// DMV[0]. picture_structure is TOP_FIELD, BOTTOM_FIELD or FRAME_PICTURE.
inline constexpr void dual_prime_vectors(int DMV[][2], const int dmvector[2], int mvx, int mvy,
                                         int picture_structure, int top_field_first) {
  if (picture_structure == FRAME_PICTURE) {
    // The top field's opposite-parity reference is the nearer one when
    // the top field comes first.
    const int m_top = top_field_first ? 1 : 3, m_bottom = top_field_first ? 3 : 1;
    DMV[0][0] = dual_prime_scale(mvx, m_top) + dmvector[0];
    DMV[0][1] = dual_prime_scale(mvy, m_top) + dmvector[1] - 1;
    DMV[1][0] = dual_prime_scale(mvx, m_bottom) + dmvector[0];
    DMV[1][1] = dual_prime_scale(mvy, m_bottom) + dmvector[1] + 1;
  } else {
    // Half a field line up or down between the fields of opposite parity.
    DMV[0][0] = dual_prime_scale(mvx, 1) + dmvector[0];
    DMV[0][1] = dual_prime_scale(mvy, 1) + dmvector[1] + (picture_structure == TOP_FIELD ? -1 : 1);
  }
}

}  // namespace quell
