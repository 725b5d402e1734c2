// Forward quantisation is the encoder's own choice (rounding for intra AC, a
// dead zone for non-intra); inverse quantisation follows the reconstruction
// rules a decoder applies, so encoder and decoder references stay in step.
// Here: the C versions of the kernels, the choice of their variants, and the
// stage's loops over a macroblock's blocks and a picture's macroblocks.
#include "encoder/quantize.h"

#include <cstring>

#include "common/parallel.h"
#include "encoder/trellis.h"

#if QUELL_HAVE_X86_SIMD
#include "encoder/x86/quant.h"
#endif
#include "encoder/quant_body.h"

namespace quell::enc {

// Turns DCT coefficients into levels and back, with kernels reached through a table that
// quant_dsp_init fills. quant_macroblock quantises one macroblock, through the trellis in quality
// mode and the plain kernels otherwise. In quality mode the levels can be made ahead:
// prequantise_start sizes the arrays in e.quality, prequantise_row fills them one row at a time,
// and quant_macroblock_planned copies them out if quantiser and intra flag still match. The iquant
// functions then overwrite the levels of coded blocks with reconstructed coefficients.
int quant_intra_c(const int16_t *src, int16_t *dst, int dc_prec, const uint8_t *quant_mat,
                  int mquant, int mpeg1) {
  return quant_intra_body(src, dst, dc_prec, quant_mat, mquant, mpeg1);
}

int quant_non_intra_c(const int16_t *src, int16_t *dst, const uint8_t *quant_mat, int mquant,
                      int mpeg1) {
  return quant_non_intra_body(src, dst, quant_mat, mquant, mpeg1);
}

void iquant_intra_c(const int16_t *src, int16_t *dst, int dc_prec, const uint8_t *quant_mat,
                    int mquant, int mpeg1) {
  iquant_intra_body(src, dst, dc_prec, quant_mat, mquant, mpeg1);
}

void iquant_non_intra_c(const int16_t *src, int16_t *dst, const uint8_t *quant_mat, int mquant,
                        int mpeg1) {
  iquant_non_intra_body(src, dst, quant_mat, mquant, mpeg1);
}

void quant_dsp_init(QuantDsp &dsp, unsigned cpu_flags) {
  dsp.quant_intra = quant_intra_c;
  dsp.quant_non_intra = quant_non_intra_c;
  dsp.iquant_intra = iquant_intra_c;
  dsp.iquant_non_intra = iquant_non_intra_c;
#if QUELL_HAVE_X86_SIMD
  // Has to follow the C assignments, which would otherwise overwrite the variants it selects.
  quant_dsp_init_x86(dsp, cpu_flags);
#else
  (void)cpu_flags;
#endif
}

int quant_macroblock(const Encoder &e, Block *blk, bool intra, int mquant) {
  const int bc = e.geom.block_count;
  if (e.param.quality) {
    // Grows with the square of the quantiser: 30 at mquant 10, 120 at mquant 20.
    const double lambda = lambda_ssd(mquant);
    if (intra) {
      for (int b = 0; b < bc; b++)
        trellis_quant_intra(e, blk[b], blk[b], e.param.dc_prec, e.param.intra_q, mquant, lambda);
      return (1 << bc) - 1;
    }
    int cbp = 0;
    for (int b = 0; b < bc; b++)
      cbp = 2 * cbp + trellis_quant_non_intra(e, blk[b], blk[b], e.param.inter_q, mquant, lambda);
    return cbp;
  }
  if (intra) {
    for (int b = 0; b < bc; b++)
      quant_intra(e, blk[b], blk[b], e.param.dc_prec, e.param.intra_q, mquant);
    return (1 << bc) - 1;
  }
  // Each block shifts the earlier flags up one bit, so with six blocks, of which only the first
  // and last have levels, the result is 100001 binary, 33.
  int cbp = 0;
  for (int b = 0; b < bc; b++)
    cbp = 2 * cbp + quant_non_intra(e, blk[b], blk[b], e.param.inter_q, mquant);
  return cbp;
}

void prequantise_picture(Encoder &e) {
  prequantise_start(e);
  quell::parallel_for(e.geom.mb_height2, e.param.threads,
                      [&](int row, int) { prequantise_row(e, row); });
}

void prequantise_start(Encoder &e) {
  QualityState &q = e.quality;
  const int bc = e.geom.block_count, n = e.geom.mb_width * e.geom.mb_height2;
  q.levels.resize(static_cast<size_t>(n) * bc * 64);
  // No planned quantiser is negative, so -1 keeps levels left from an earlier picture from
  // matching until prequantise_row has replaced them.
  q.level_mquant.assign(n, -1);
  q.level_intra.assign(n, 0);
  q.level_cbp.assign(n, 0);
}

// Needs prequantise_start and a filled mb_qscale first. It writes only entries of its own row,
// which lets rows run in parallel.
void prequantise_row(Encoder &e, int row) {
  QualityState &q = e.quality;
  const int bc = e.geom.block_count, w = e.geom.mb_width;
  for (int k = row * w; k < (row + 1) * w; k++) {
    auto *out = reinterpret_cast<Block *>(q.levels.data() + static_cast<size_t>(k) * bc * 64);
    std::memcpy(out, e.stores.blocks + static_cast<size_t>(k) * bc, sizeof(Block) * bc);
    const bool intra = e.stores.mbinfo[k].macroblock_type & MB_INTRA;
    q.level_cbp[k] = quant_macroblock(e, out, intra, q.mb_qscale[k]);
    q.level_intra[k] = intra;
    q.level_mquant[k] = q.mb_qscale[k];
  }
}

int quant_macroblock_planned(Encoder &e, int k, Block *blk, bool intra, int mquant) {
  const QualityState &q = e.quality;
  const int bc = e.geom.block_count;
  if (!e.param.quality || q.level_mquant.size() <= static_cast<size_t>(k) ||
      q.level_mquant[k] != mquant || q.level_intra[k] != static_cast<int>(intra))
    return quant_macroblock(e, blk, intra, mquant);
  std::memcpy(blk, q.levels.data() + static_cast<size_t>(k) * bc * 64, sizeof(Block) * bc);
  return q.level_cbp[k];
}

void iquant_picture(const Encoder &e, const macroblock_info *mbi, Block *blocks) {
  iquant_rows_from(e, mbi, blocks, 0);
}

void iquant_rows_from(const Encoder &e, const macroblock_info *mbi, Block *blocks, int row0) {
  // Tasks count from zero, so row0 is added back: with 36 rows and row0 10, task 0 handles row 10
  // and task 25 row 35.
  quell::parallel_for(e.geom.mb_height2 - row0, e.param.threads,
                      [&](int r, int) { iquant_rows(e, mbi, blocks, row0 + r, row0 + r + 1); });
}

// Run it once per picture, after the last use of the levels, since a second pass would scale
// coefficients as if they were levels. mb.mquant and dc_prec must be those the levels were made
// with.
void iquant_rows(const Encoder &e, const macroblock_info *mbi, Block *blocks, int row0, int row1) {
  const int bc = e.geom.block_count, w = e.geom.mb_width;
  for (int row = row0; row < row1; row++) {
    for (int k = row * w; k < (row + 1) * w; k++) {
      const macroblock_info &mb = mbi[k];
      for (int b = 0; b < bc; b++) {
        if (!block_coded(mb, b, bc)) continue;  // the reconstruction skips it
        int16_t *blk = blocks[k * bc + b];
        if (mb.macroblock_type & MB_INTRA)
          iquant_intra(e, blk, blk, e.param.dc_prec, e.param.intra_q, mb.mquant);
        else
          iquant_non_intra(e, blk, blk, e.param.inter_q, mb.mquant);
      }
    }
  }
}

}  // namespace quell::enc
