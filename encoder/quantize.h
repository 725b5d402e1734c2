// Quantisation of DCT coefficients and the matching inverse quantisation
// (MPEG-1 and MPEG-2 reconstruction rules, saturation, mismatch control).
// All four work in place when src == dst. The MPEG-1 / MPEG-2 choice comes
// from e.param.mpeg1.
#pragma once

#include <cstdint>

#include "common/mquant.h"
#include "encoder/global.h"

namespace quell::enc {

// Exact n / d for 0 <= n < 2^21 and 1 <= d < 2048 without a division: with
// r = ceil(2^32 / d), n * r / 2^32 exceeds n / d by less than n / 2^32,
// which stays below 1 / d for every such n, so the floor is the same.
constexpr uint64_t quant_reciprocal(unsigned d) { return ((uint64_t{1} << 32) + d - 1) / d; }
constexpr unsigned quant_divide(unsigned n, uint64_t recip) {
  return static_cast<unsigned>((n * recip) >> 32);
}

// Intra block: DC by 8 >> dc_prec with rounding, AC with matrix and mquant.
// Always returns 1.
int quant_intra(const Encoder &e, const int16_t *src, int16_t *dst, int dc_prec,
                const uint8_t *quant_mat, int mquant);
// Non-intra block with a dead zone; returns 1 if any level is non-zero.
int quant_non_intra(const Encoder &e, const int16_t *src, int16_t *dst, const uint8_t *quant_mat,
                    int mquant);
void iquant_intra(const Encoder &e, const int16_t *src, int16_t *dst, int dc_prec,
                  const uint8_t *quant_mat, int mquant);
void iquant_non_intra(const Encoder &e, const int16_t *src, int16_t *dst, const uint8_t *quant_mat,
                      int mquant);

// The blocks of one macroblock, quantised in place with mquant. Returns the
// coded block pattern, first block in the highest of block_count bits: all
// blocks for an intra macroblock.
int quant_macroblock(const Encoder &e, Block *blk, bool intra, int mquant);

// Inverse-quantises every macroblock of the picture in place, skipped ones
// included, for the reconstruction.
void iquant_picture(const Encoder &e, const macroblock_info *mbi, Block *blocks);

}  // namespace quell::enc
