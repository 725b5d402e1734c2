// The quality mode's shared definitions: the Lagrange multipliers that tie
// its decisions to the quantiser, and the state it keeps between pictures.
// The reference mode never reads any of it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "encoder/analyse_state.h"
#include "encoder/lookahead.h"

namespace quell::enc {

// Multipliers for a quantiser_scale qs (2..62 linear, 1..112 non-linear):
// the step of a flat-matrix non-intra coefficient is qs, so squared-error
// costs scale with qs^2; absolute (SATD / SAD) costs with qs. The factors
// are measured on the whole mode (75 frames of 720x576 graphics, fractal
// zoom, grain and scrolling, four rates each, BD-rate against ffmpeg's
// high-quality setting): 0.30 and 0.25 gave -10.3 % on average where the
// trellis' own best at fixed quantisers, 0.21 with the root of 0.14, gave
// -9.1 %; grainy material gains most (8.6 % -> -0.6 %).
inline double lambda_ssd(int qs) { return 0.30 * qs * qs; }
inline double lambda_sad(int qs) { return 0.25 * qs; }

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
  // Levels of every macroblock quantised ahead at its planned quantiser
  // (64 a block, in mbinfo order), with that quantiser, whether it was
  // quantised as intra and the coded block pattern; -1: none.
  std::vector<int16_t> levels;
  std::vector<int> level_mquant, level_intra, level_cbp;
};

}  // namespace quell::enc
