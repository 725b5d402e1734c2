// Motion estimation: for every macroblock of the picture about to be coded,
// decide intra / forward / backward / interpolated / no motion compensation,
// the motion type, the vectors, the reference fields and the dual-prime
// differential, and store them in mbinfo. Only luminance is examined; integer
// searches run on the source pictures, refinements and decisions on the
// reconstructions.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder/dist.h"
#include "encoder/global.h"

namespace quell::enc {

// Distances of the integer positions ilow..ihigh x jlow..jhigh of a search,
// row by row, with the smallest distance of each row, and room for the bit
// set of one row's positions at the smallest distance. The storage grows to
// the largest window once and is then reused.
struct SadGrid {
  int ilow = 0, ihigh = 0, jlow = 0, jhigh = 0, nx = 0;
  std::vector<uint16_t> sads, rowmin;
  std::vector<uint64_t> ties;
  void shape(int il, int ih, int jl, int jh) {
    ilow = il, ihigh = ih, jlow = jl, jhigh = jh, nx = ih - il + 1;
    const size_t ny = static_cast<size_t>(jh - jl + 1);
    if (sads.size() < ny * nx || rowmin.size() < ny || ties.size() * 64 < size_t(nx)) grow(ny);
  }
  void grow(size_t ny);
  uint16_t *row(int j) { return sads.data() + static_cast<size_t>(j - jlow) * nx; }
  const uint16_t *row(int j) const { return sads.data() + static_cast<size_t>(j - jlow) * nx; }
};

// Scratch of the integer searches, kept by whoever runs many of them:
// `single` for a search of its own, `field` for the four field pairings of
// a frame estimate (index 2 * reference parity + macroblock parity).
struct SearchGrids {
  SadGrid single;
  SadGrid field[4];
};

// One block to match: 16 wide and h rows at blk (row stride lx), searched
// around the full-sample position (i0, j0) within +-sx columns and +-sy
// rows, clipped to planes of xmax x ymax samples.
struct BlockSearch {
  const uint8_t *blk;
  int lx, i0, j0, sx, sy, h, xmax, ymax;
};

// Exhaustive block match on org, then half-sample refinement on ref.
// Returns the best distance; *iminp, *jminp get the absolute half-sample
// position of the best prediction.
int fullsearch(const MotionDsp &dsp, SadGrid &grid, const uint8_t *org, const uint8_t *ref,
               const BlockSearch &b, int *iminp, int *jminp);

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
FrameEstimate frame_estimate(const Encoder &e, SearchGrids &grids, const uint8_t *org,
                             const uint8_t *ref, const uint8_t *mb, int i, int j, int sx, int sy);

// The two reference fields of a field-picture search, each as source (for
// the integer search) and reconstruction (for refinement and decisions).
struct FieldRefs {
  const uint8_t *toporg, *topref, *botorg, *botref;
};

// Field-picture search of one field macroblock against a top and a bottom
// reference field.
struct FieldEstimate {
  int iminf, jminf;       // field prediction position
  int imin8u, jmin8u;     // 16x8 upper half position
  int imin8l, jmin8l;     // 16x8 lower half position
  int dfield, d8;         // field distance, 16x8 distance (both halves)
  int sel, sel8u, sel8l;  // selected reference fields (0 top, 1 bottom)
  int iminsp, jminsp;     // result against the field of the picture's own parity
  int dsp;
};
// pict_struct: the field being coded (TOP_FIELD or BOTTOM_FIELD).
FieldEstimate field_estimate(const Encoder &e, SearchGrids &grids, const FieldRefs &refs,
                             const uint8_t *mb, int i, int j, int sx, int sy, int ipflag,
                             int pict_struct);

// Luminance planes one picture's estimation reads.
struct MotionPlanes {
  const uint8_t *oldorg, *neworg;  // past and future reference, source
  const uint8_t *oldref, *newref;  // past and future reference, reconstruction
  const uint8_t *cur;              // the frame being coded, source
  const uint8_t *curref;           // its reconstruction (the first field, once coded)
};

// Full-sample search ranges, forward and backward.
struct SearchRanges {
  int sxf = 0, syf = 0, sxb = 0, syb = 0;
};

// Fills every mbinfo record of the current picture (pict_struct, pict_type).
// Writes a full stop to stderr after each macroblock row, a line feed at the end.
void motion_estimation(const Encoder &e, const MotionPlanes &planes, const SearchRanges &range,
                       macroblock_info *mbi, int secondfield, int ipflag);

// The same for the picture pic (its pict_type, pict_struct and
// frame_pred_dct; e.pic is not read) on up to threads threads, writing
// nothing to stderr; report_motion_rows writes what motion_estimation
// writes there.
void estimate_motion(const Encoder &e, const CurrentPicture &pic, const MotionPlanes &planes,
                     const SearchRanges &range, macroblock_info *mbi, int secondfield, int ipflag,
                     int threads);
void report_motion_rows(const Encoder &e);

}  // namespace quell::enc
