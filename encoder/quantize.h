// Quantisation of DCT coefficients and the matching inverse quantisation
// (MPEG-1 and MPEG-2 reconstruction rules, saturation, mismatch control).
// All four work in place when src == dst. The MPEG-1 / MPEG-2 choice comes
// from mpeg1; the kernels themselves are in encoder/quant_dsp.h.
#pragma once

#include <cstdint>

#include "common/mquant.h"
#include "encoder/global.h"
#include "encoder/quant_dsp.h"

namespace quell::enc {

// The stage's calls: the kernels of e.dsp under the sequence's rules.
inline int quant_intra(const Encoder &e, const int16_t *src, int16_t *dst, int dc_prec,
                       const uint8_t *quant_mat, int mquant) {
  return e.dsp.quant.quant_intra(src, dst, dc_prec, quant_mat, mquant, e.param.mpeg1);
}
inline int quant_non_intra(const Encoder &e, const int16_t *src, int16_t *dst,
                           const uint8_t *quant_mat, int mquant) {
  return e.dsp.quant.quant_non_intra(src, dst, quant_mat, mquant, e.param.mpeg1);
}
inline void iquant_intra(const Encoder &e, const int16_t *src, int16_t *dst, int dc_prec,
                         const uint8_t *quant_mat, int mquant) {
  e.dsp.quant.iquant_intra(src, dst, dc_prec, quant_mat, mquant, e.param.mpeg1);
}
inline void iquant_non_intra(const Encoder &e, const int16_t *src, int16_t *dst,
                             const uint8_t *quant_mat, int mquant) {
  e.dsp.quant.iquant_non_intra(src, dst, quant_mat, mquant, e.param.mpeg1);
}

// The blocks of one macroblock, quantised in place with mquant. Returns the
// coded block pattern, first block in the highest of block_count bits: all
// blocks for an intra macroblock.
int quant_macroblock(const Encoder &e, Block *blk, bool intra, int mquant);

// Quality mode: quantises every macroblock of the picture ahead, at its
// planned quantiser (e.quality.mb_qscale) and as its type says, macroblock
// rows in parallel; the blocks keep their coefficients.
void prequantise_picture(Encoder &e);
// The same in parts: prequantise_start once, then prequantise_row for each
// macroblock row (rows on any threads).
void prequantise_start(Encoder &e);
void prequantise_row(Encoder &e, int row);
// quant_macroblock, taking the levels quantised ahead where they were made
// with the same quantiser and intra flag (the same result, computed
// earlier).
int quant_macroblock_planned(Encoder &e, int k, Block *blk, bool intra, int mquant);

// Inverse-quantises the coded blocks of every macroblock of the picture in
// place, for the reconstruction (which copies the prediction where a block
// is not coded).
void iquant_picture(const Encoder &e, const macroblock_info *mbi, Block *blocks);
// The same for the macroblock rows [row0, row1), on the caller's thread;
// iquant_rows_from runs the rows from row0 on in parallel.
void iquant_rows(const Encoder &e, const macroblock_info *mbi, Block *blocks, int row0, int row1);
void iquant_rows_from(const Encoder &e, const macroblock_info *mbi, Block *blocks, int row0);

}  // namespace quell::enc
