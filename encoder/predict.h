// Motion-compensated prediction of the picture being coded, from the
// reconstructed references and the decisions in mbinfo, into a frame store.
// It must match sample for sample what a decoder predicts.
#pragma once

#include <cstdint>

#include "encoder/global.h"

namespace quell::enc {

// Builds the prediction of every macroblock of the current picture into cur.
// reff: past reference store, refb: future reference store (in the second field
// of a P frame it holds the frame being coded, first field reconstructed).
void predict(const Encoder &e, FrameStore reff, FrameStore refb, FrameStore cur, int secondfield,
             const macroblock_info *mbi);
// The same for macroblock row `row` only, on the caller's thread.
void predict_row(const Encoder &e, const FrameStore &reff, const FrameStore &refb,
                 const FrameStore &cur, int secondfield, const macroblock_info *mbi, int row);

// One 16-wide luminance block of h rows at (x, y) of dst (rows of the frame or
// field addressed by lx and the field flags) and the matching chrominance
// blocks, predicted from src with the half-sample vector (dx, dy). With
// addflag the prediction is averaged into what dst holds.
void pred(const Encoder &e, FrameStore src, int sfield, FrameStore dst, int dfield, int lx, int h,
          int x, int y, int dx, int dy, int addflag);

// Dual-prime: derives the opposite-parity vector(s) DMV[0] (and DMV[1] in
// frame pictures) from the differential dmvector and the base field vector.
void calc_DMV(const Encoder &e, int DMV[][2], const int *dmvector, int mvx, int mvy);

}  // namespace quell::enc
