// Macroblock transform: frame/field DCT decision, prediction error to DCT
// coefficients, and inverse DCT plus prediction into the reconstruction.
#pragma once

#include <cstdint>

#include "encoder/global.h"

namespace quell::enc {

// Where block n of the macroblock with top-left luminance sample (i, j)
// (j in picture lines) lies: plane, offset of its first sample, row step.
struct BlockPlace {
  int cc;      // 0 = Y, 1 = Cb, 2 = Cr
  int offset;  // into the frame-store plane
  int stride;
};
BlockPlace block_place(const Encoder &e, int i, int j, int n, int dct_type);

// Sets dct_type of every macroblock of the current picture.
void dct_type_estimation(const Encoder &e, const uint8_t *prediction, const uint8_t *cur,
                         macroblock_info *mbi);
// Fills every block of the picture with the DCT of cur - prediction.
void transform(const Encoder &e, const FrameStore &prediction, const FrameStore &cur,
               const macroblock_info *mbi, Block *blocks);
// Both of the above, macroblock by macroblock: the decision reads the
// samples the transform reads next.
void dct_type_and_transform(const Encoder &e, const FrameStore &prediction, const FrameStore &cur,
                            macroblock_info *mbi, Block *blocks);
// The same for macroblock row `row` only, on the caller's thread.
void dct_type_and_transform_row(const Encoder &e, const FrameStore &prediction,
                                const FrameStore &cur, macroblock_info *mbi, Block *blocks,
                                int row);
// Inverse DCT of every coded block, plus prediction, clipped into cur
// (written); blocks not coded leave the prediction. The coded blocks are
// overwritten on the way.
void itransform(const Encoder &e, const FrameStore &prediction, const FrameStore &cur,
                const macroblock_info *mbi, Block *blocks);
// The same for the macroblock rows [row0, row1), on the caller's thread;
// itransform_rows_from runs the rows from row0 on in parallel.
void itransform_rows(const Encoder &e, const FrameStore &prediction, const FrameStore &cur,
                     const macroblock_info *mbi, Block *blocks, int row0, int row1);
void itransform_rows_from(const Encoder &e, const FrameStore &prediction, const FrameStore &cur,
                          const macroblock_info *mbi, Block *blocks, int row0);

}  // namespace quell::enc
