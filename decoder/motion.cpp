// Motion vector decoding.
#include "decoder/motion.h"

#include "common/dualprime.h"
#include "decoder/getbits.h"
#include "decoder/getvlc.h"

namespace quell::dec {

// Turns motion codes and residuals from the bitstream into vectors, each coded as a difference
// from a predictor held in PMV. motion_vectors reads the field selects and one or two vectors,
// motion_vector reads the horizontal and then the vertical component of one, and
// decode_motion_vector adds the difference and wraps the sum. PMV is input and output at once: it
// holds the predictor on entry and the new vector, the next predictor, on return. The reads
// consume bits in stream order, so moving one misreads what follows.
void motion_vectors(Decoder &d, int PMV[2][2][2], int dmvector[2],
                    int motion_vertical_field_select[2][2], int s, int motion_vector_count,
                    int mv_format, int h_r_size, int v_r_size, int dmv, int vertical_halving) {
  if (motion_vector_count == 1) {
    if (mv_format == 0 && !dmv)  // field vectors
      motion_vertical_field_select[1][s] = motion_vertical_field_select[0][s] = int(Get_Bits1(d));
    motion_vector(d, PMV[0][s], dmvector, h_r_size, v_r_size, dmv, vertical_halving, 0);
    // Both predictors carry the single vector forward.
    PMV[1][s][0] = PMV[0][s][0];
    PMV[1][s][1] = PMV[0][s][1];
  } else {
    motion_vertical_field_select[0][s] = int(Get_Bits1(d));
    motion_vector(d, PMV[0][s], dmvector, h_r_size, v_r_size, dmv, vertical_halving, 0);
    motion_vertical_field_select[1][s] = int(Get_Bits1(d));
    motion_vector(d, PMV[1][s], dmvector, h_r_size, v_r_size, dmv, vertical_halving, 0);
  }
}

void motion_vector(Decoder &d, int *PMV, int *dmvector, int h_r_size, int v_r_size, int dmv,
                   int vertical_halving, int full_pel_vector) {
  // f_code 0 is forbidden and 15 unused; keep the residual widths sane.
  auto sane = [](int r) { return r < 0 ? 0 : r > 14 ? 14 : r; };
  h_r_size = sane(h_r_size);
  v_r_size = sane(v_r_size);
  int motion_code = Get_motion_code(d);
  // A zero motion code means no change and has no residual bits after it; reading some would lose
  // the bit position.
  int motion_residual = (h_r_size != 0 && motion_code != 0) ? int(Get_Bits(d, h_r_size)) : 0;
  decode_motion_vector(&PMV[0], h_r_size, motion_code, motion_residual, full_pel_vector);
  if (dmv) dmvector[0] = Get_dmvector(d);

  motion_code = Get_motion_code(d);
  motion_residual = (v_r_size != 0 && motion_code != 0) ? int(Get_Bits(d, v_r_size)) : 0;
  // Field vectors of frame pictures are stored in frame units: decode the
  // field-unit predictor, then scale back.
  if (vertical_halving) PMV[1] >>= 1;
  decode_motion_vector(&PMV[1], v_r_size, motion_code, motion_residual, full_pel_vector);
  if (vertical_halving) PMV[1] *= 2;
  if (dmv) dmvector[1] = Get_dmvector(d);
}

void decode_motion_vector(int *pred, int r_size, int motion_code, int motion_residual,
                          int full_pel_vector) {
  if (r_size < 0) r_size = 0;  // forbidden f_code 0
  // Vectors stay in -lim..lim - 1. With r_size 1, lim is 32: predictor 30, code 3 and residual 1
  // give 30 + 4 + 1 + 1 = 36, which wraps to -28.
  int lim = 16 << r_size;
  int vec = full_pel_vector ? (*pred >> 1) : *pred;
  if (motion_code > 0) {
    vec += ((motion_code - 1) << r_size) + motion_residual + 1;
    if (vec >= lim) vec -= lim + lim;
  } else if (motion_code < 0) {
    vec -= ((-motion_code - 1) << r_size) + motion_residual + 1;
    if (vec < -lim) vec += lim + lim;
  }
  *pred = full_pel_vector ? vec * 2 : vec;
}

void Dual_Prime_Arithmetic(const Decoder &d, int DMV[][2], const int *dmvector, int mvx, int mvy) {
  dual_prime_vectors(DMV, dmvector, mvx, mvy, d.pic.picture_structure, d.pic.top_field_first);
}

}  // namespace quell::dec
