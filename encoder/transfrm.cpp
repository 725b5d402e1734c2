// Connects the picture planes with the coefficient blocks: chooses frame or
// field DCT per macroblock, transforms prediction errors and rebuilds the
// reconstruction from the inverse-quantised coefficients.
#include "encoder/transfrm.h"

#include <cmath>
#include <cstring>

#include "common/idct.h"
#include "common/parallel.h"
#include "encoder/fdctref.h"

namespace quell::enc {

BlockPlace block_place(const Encoder &e, int i, int j, int n, int dct_type) {
  const int frame = e.pic.pict_struct == FRAME_PICTURE;
  const int bottom = e.pic.pict_struct == BOTTOM_FIELD;

  if (n < 4) {
    int col = i + 8 * (n & 1);
    int r = n >> 1;
    if (!frame) return {0, (2 * (j + 8 * r) + bottom) * e.geom.width + col, 2 * e.geom.width};
    if (dct_type) return {0, (j + r) * e.geom.width + col, 2 * e.geom.width};
    return {0, (j + 8 * r) * e.geom.width + col, e.geom.width};
  }

  const int cc = (n & 1) ? 2 : 1;
  const int i1 = chroma_width(i, e.param.chroma_format);
  const int j1 = chroma_height(j, e.param.chroma_format);
  const int col = i1 + (n >= 8 ? 8 : 0);
  const int h = (n & 2) ? 1 : 0;
  const int cw = e.geom.chrom_width;
  if (!frame) return {cc, (2 * (j1 + 8 * h) + bottom) * cw + col, 2 * cw};
  // 4:2:0 chrominance is always frame-organised.
  if (dct_type && e.param.chroma_format != CHROMA420) return {cc, (j1 + h) * cw + col, 2 * cw};
  return {cc, (j1 + 8 * h) * cw + col, cw};
}

namespace {

// Frame (0) or field (1) DCT for the macroblock at (i, j) of a frame picture:
// the correlation of the top-field and bottom-field prediction errors,
// paired line by line; weakly correlated fields code better apart.
int mb_dct_type(const Encoder &e, const uint8_t *prediction, const uint8_t *cur, int i, int j) {
  if (e.pic.frame_pred_dct || e.pic.pict_struct != FRAME_PICTURE) return 0;
  int s0 = 0, s1 = 0, sq0 = 0, sq1 = 0, s01 = 0;
  const int w = e.geom.width;
  for (int l = 0; l < 16; l += 2) {
    const uint8_t *ct = cur + (j + l) * w + i, *pt = prediction + (j + l) * w + i;
    const uint8_t *cb = ct + w, *pb = pt + w;
    for (int m = 0; m < 16; m++) {
      int t = ct[m] - pt[m];
      int b = cb[m] - pb[m];
      s0 += t;
      sq0 += t * t;
      s1 += b;
      sq1 += b * b;
      s01 += t * b;
    }
  }

  double v0 = sq0 - (s0 * static_cast<double>(s0)) / 128.0;
  double v1 = sq1 - (s1 * static_cast<double>(s1)) / 128.0;
  if (!(v0 * v1 > 0.0)) return 1;
  double r = (s01 - (s0 * static_cast<double>(s1)) / 128.0) / std::sqrt(v0 * v1);
  return r > 0.5 ? 0 : 1;
}

// The DCT of cur - prediction of every block of macroblock k at (i, j).
void transform_mb(const Encoder &e, const FrameStore &prediction, const FrameStore &cur,
                  const macroblock_info &mb, Block *blocks, int i, int j) {
  for (int n = 0; n < e.geom.block_count; n++) {
    BlockPlace p = block_place(e, i, j, n, mb.dct_type);
    const uint8_t *c = cur[p.cc] + p.offset;
    const uint8_t *pr = prediction[p.cc] + p.offset;
    int16_t *blk = blocks[n];
    for (int r = 0; r < 8; r++, c += p.stride, pr += p.stride, blk += 8)
      for (int s = 0; s < 8; s++) blk[s] = static_cast<int16_t>(c[s] - pr[s]);
    fdct(e.dsp.fdct, blocks[n]);
  }
}

}  // namespace

void dct_type_estimation(const Encoder &e, const uint8_t *prediction, const uint8_t *cur,
                         macroblock_info *mbi) {
  int k = 0;
  for (int j = 0; j < e.geom.height2; j += 16)
    for (int i = 0; i < e.geom.width; i += 16, k++)
      mbi[k].dct_type = mb_dct_type(e, prediction, cur, i, j);
}

void transform(const Encoder &e, const FrameStore &prediction, const FrameStore &cur,
               const macroblock_info *mbi, Block *blocks) {
  int k = 0;
  for (int j = 0; j < e.geom.height2; j += 16)
    for (int i = 0; i < e.geom.width; i += 16, k++)
      transform_mb(e, prediction, cur, mbi[k], blocks + k * e.geom.block_count, i, j);
}

void dct_type_and_transform(const Encoder &e, const FrameStore &prediction, const FrameStore &cur,
                            macroblock_info *mbi, Block *blocks) {
  // Macroblocks are independent: rows in parallel.
  quell::parallel_for(e.geom.mb_height2, e.param.threads, [&](int row, int) {
    dct_type_and_transform_row(e, prediction, cur, mbi, blocks, row);
  });
}

void dct_type_and_transform_row(const Encoder &e, const FrameStore &prediction,
                                const FrameStore &cur, macroblock_info *mbi, Block *blocks,
                                int row) {
  for (int c = 0; c < e.geom.mb_width; c++) {
    const int k = row * e.geom.mb_width + c, i = 16 * c, j = 16 * row;
    mbi[k].dct_type = mb_dct_type(e, prediction[0], cur[0], i, j);
    transform_mb(e, prediction, cur, mbi[k], blocks + k * e.geom.block_count, i, j);
  }
}

void itransform(const Encoder &e, const FrameStore &prediction, const FrameStore &cur,
                const macroblock_info *mbi, Block *blocks) {
  itransform_rows_from(e, prediction, cur, mbi, blocks, 0);
}

void itransform_rows_from(const Encoder &e, const FrameStore &prediction, const FrameStore &cur,
                          const macroblock_info *mbi, Block *blocks, int row0) {
  // Each macroblock writes only its own area: rows in parallel.
  quell::parallel_for(e.geom.mb_height2 - row0, e.param.threads, [&](int r, int) {
    itransform_rows(e, prediction, cur, mbi, blocks, row0 + r, row0 + r + 1);
  });
}

void itransform_rows(const Encoder &e, const FrameStore &prediction, const FrameStore &cur,
                     const macroblock_info *mbi, Block *blocks, int row0, int row1) {
  for (int row = row0; row < row1; row++) {
    const int j = 16 * row;
    for (int c = 0; c < e.geom.mb_width; c++) {
      const int k = row * e.geom.mb_width + c, i = 16 * c;
      const int bc = e.geom.block_count;
      for (int n = 0; n < bc; n++) {
        BlockPlace p = block_place(e, i, j, n, mbi[k].dct_type);
        int16_t *blk = blocks[k * bc + n];
        uint8_t *c = cur[p.cc] + p.offset;
        const uint8_t *pr = prediction[p.cc] + p.offset;
        // The decoder's non-intra reconstruction: the prediction, then the
        // residual added with clipping (intra blocks predict 128). A block
        // that was not coded adds nothing: the decoder never transforms it.
        for (int r = 0; r < 8; r++) std::memcpy(c + r * p.stride, pr + r * p.stride, 8);
        if (!block_coded(mbi[k], n, bc)) continue;
        e.dsp.idct.idct(blk);
        e.dsp.recon.add_inter(blk, c, p.stride);
      }
    }
  }
}

}  // namespace quell::enc
