// Motion estimation: for every macroblock of the picture about to be coded,
// decide intra / forward / backward / interpolated / no motion compensation,
// the motion type, the vectors, the reference fields and the dual-prime
// differential, and store them in mbinfo. Only luminance is examined; integer
// searches run on the source pictures, refinements and decisions on the
// reconstructions.
#pragma once

#include <cstdint>

#include "encoder/dist.h"
#include "encoder/global.h"

namespace quell::enc {

// Exhaustive block match around (i0, j0) within +-sx columns and +-sy rows,
// clipped to the xmax x ymax plane, on org; then half-sample refinement on ref.
// Returns the best distance; *iminp, *jminp get the absolute half-sample
// position of the best prediction.
int fullsearch(const MotionDsp &dsp, const uint8_t *org, const uint8_t *ref, const uint8_t *blk,
               int lx, int i0, int j0, int sx, int sy, int h, int xmax, int ymax, int *iminp,
               int *jminp);

// Frame-picture search of one macroblock against one reference.
struct FrameEstimate {
  int iminf, jminf;    // frame prediction position
  int imintf, jmintf;  // selected position for the macroblock's top field
  int iminbf, jminbf;  // selected position for the macroblock's bottom field
  int dframe, dfield;  // frame distance, field distance (sum of both fields)
  int tsel, bsel;      // reference field selected for top / bottom field
  // Positions of all four field searches, index 2 * ref parity + mb parity.
  int imins[4], jmins[4];
};
FrameEstimate frame_estimate(const Encoder &e, const uint8_t *org, const uint8_t *ref,
                             const uint8_t *mb, int i, int j, int sx, int sy);

// Field-picture search of one field macroblock against a top and a bottom
// reference field (each given as source and reconstruction).
struct FieldEstimate {
  int iminf, jminf;       // field prediction position
  int imin8u, jmin8u;     // 16x8 upper half position
  int imin8l, jmin8l;     // 16x8 lower half position
  int dfield, d8;         // field distance, 16x8 distance (both halves)
  int sel, sel8u, sel8l;  // selected reference fields (0 top, 1 bottom)
  int iminsp, jminsp;     // result against the field of the picture's own parity
  int dsp;
};
FieldEstimate field_estimate(const Encoder &e, const uint8_t *toporg, const uint8_t *topref,
                             const uint8_t *botorg, const uint8_t *botref, const uint8_t *mb, int i,
                             int j, int sx, int sy, int ipflag);

// Fills every mbinfo record of the current picture (pict_struct, pict_type).
// Writes a full stop to stderr after each macroblock row, a line feed at the end.
void motion_estimation(const Encoder &e, const uint8_t *oldorg, const uint8_t *neworg,
                       const uint8_t *oldref, const uint8_t *newref, const uint8_t *cur,
                       const uint8_t *curref, int sxf, int syf, int sxb, int syb,
                       macroblock_info *mbi, int secondfield, int ipflag);

}  // namespace quell::enc
