// The quality mode's shared definitions: the Lagrange multipliers that tie
// its decisions to the quantiser, and the state it keeps between pictures.
// The reference mode never reads any of it.
#pragma once

#include <cmath>
#include <vector>

#include "encoder/analyse_state.h"
#include "encoder/lookahead.h"

namespace quell::enc {

// Multipliers for a quantiser_scale qs (2..62 linear, 1..112 non-linear):
// the step of a flat-matrix non-intra coefficient is qs, so squared-error
// costs scale with qs^2; absolute (SATD / SAD) costs with qs. The factor
// is the one that made trellis quantisation save the most bits at equal
// PSNR at fixed quantisers (720x576 texture and fractal sequences, clean
// and grainy): 4 to 9 % against plain quantisation, where 0.14 gave 4 to 7 %.
inline double lambda_ssd(int qs) { return 0.21 * qs * qs; }
// The motion search's multiplier stays at the root of 0.14 qs^2, where it
// was built: with the trellis at 0.21 it saves 1 to 1.5 % at equal PSNR
// against the root of 0.21 qs^2.
inline double lambda_sad(int qs) { return std::sqrt(0.14) * qs; }

struct QualityState {
  // Strength of the activity-adaptive quantisation (--aq); 0 gives every
  // macroblock of a picture the same quantiser.
  double aq_strength = 0;
  // quantiser_scale of every macroblock of the current picture, set by the
  // rate control before the analysis runs.
  std::vector<int> mb_qscale;
  double base_q = 0;  // the last picture's P-equivalent quantiser, 0 before the first
  int coded[3] = {};  // pictures coded so far, per type (I, P, B)
  bool first_of_type = false;
  bool scene_cut = false;  // the current picture was planned as a new scene's I picture  // the
                           // current picture's type is new: its complexity a guess
  // Spatial detail of the last I picture (qrc_intra_cost), 0 before it.
  double intra_cost = 0;
  AnalyseState analyse;
  LookaheadState lookahead;
};

}  // namespace quell::enc
