// Macroblock reconstruction into current_frame: motion-compensated
// prediction for every picture structure and motion type, and the
// transformed blocks added over it.
#pragma once

#include <cstdint>
#include <cstring>

#if QUELL_HAVE_X86_SIMD
#include <emmintrin.h>
#endif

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

// Zeroes one block with vector stores: a string store (what memset of a
// variable count becomes) takes longer to start than 128 bytes take to write.
inline void clear_block(int16_t *b) {
#if QUELL_HAVE_X86_SIMD
  const __m128i z = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i *>(b + i), z);
#else
  std::memset(b, 0, 64 * sizeof *b);
#endif
}

void form_predictions(Decoder &d, int bx, int by, int macroblock_type, int motion_type,
                      int PMV[2][2][2], int motion_vertical_field_select[2][2], int dmvector[2],
                      int stwtype);

// Reconstructs macroblock MBA into current_frame: forms the prediction of a
// non-intra macroblock, then inverse-transforms each block of base.block
// (saturating it first when `saturate`) and adds it, clearing the block
// after. snr_cbp names the blocks to which SNR enhancement coefficients are
// added first; with skip_empty, non-intra blocks outside the coded pattern
// are left out (they are zero).
void motion_compensation(Decoder &d, Macroblock &m, int MBA, bool skip_empty, bool saturate,
                         int snr_cbp);

// Whether a block without coefficients leaves the prediction unchanged: its
// inverse transform (of nothing, or with `saturate` of the lone
// mismatch-control coefficient) is all zero. Such blocks need no transform.
bool empty_block_is_invisible(const Decoder &d, bool saturate);

}  // namespace quell::dec
