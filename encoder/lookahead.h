// The quality mode's look at the frames ahead. Each source frame's
// luminance is kept at a quarter of its area (means of 2x2 samples), with
// two costs in 16x16 blocks of that picture: its detail (the sum of absolute
// deviations from each block's mean) and how well the frame before it
// predicts it (each block's smallest sum of absolute differences over a
// small search, at most its detail). Their ratio says whether a frame is
// easy to predict (B pictures pay), hard (a reference should follow at
// once) or a new scene (an I picture).
//
// From these the quality mode plans each group of pictures: its I picture
// where the parameter file's N puts it, and in between reference pictures
// at most M frames apart, nearer where the motion is hard to predict, an I
// picture where a scene starts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "encoder/readpic.h"

namespace quell::enc {

struct Encoder;

// A frame's place in the coding order.
struct PlannedPicture {
  int f = 0;               // display index
  bool reference = false;  // I or P
  bool intra = false;      // an I picture (the group's, or a scene's first)
  int b_index = 0;         // a B picture's distance from the reference before it
};

struct GroupPlan {
  int f0 = 0;                            // display index of the group's first frame
  std::vector<PlannedPicture> pictures;  // coding order; the group's I first
  int np = 0, nb = 0;                    // P and B pictures of the group
};

struct LookaheadState {
  int w = 0, h = 0;                                 // size of the quarter pictures, multiples of 16
  std::map<int, std::vector<uint8_t>> quarter;      // by display index
  std::map<int, double> detail, inter;              // by display index
  std::vector<std::unique_ptr<uint8_t[]>> scratch;  // a frame store to read into
  int last_ref = -1;                                // display index of the last planned reference
  ReadPicState read;                                // its own, for reading beside the coding
};

// Prediction cost of frame f from the frame before it, relative to its
// detail: 0 a repeat, 1 nothing in common. Frame 0 gives 1.
double lookahead_difficulty(Encoder &e, int f);

// Plans the group whose I picture is at display index f_intra (a multiple
// of N), after the references planned so far.
GroupPlan plan_group(Encoder &e, int f_intra);
// The same for a sequence of nframes frames: the count as it stood when
// the plan was asked for, since a source that is still being read fixes
// e.param.nframes only when it ends.
GroupPlan plan_group(Encoder &e, int f_intra, int nframes);

// Difficulty from which a frame is a new scene, and from which a reference
// follows without B pictures before it.
inline constexpr double kSceneCut = 0.8;
inline constexpr double kHardToPredict = 0.4;

// Distance to the next reference given the difficulties d[0..n-1] of the
// frames after the last one (n >= 1, the largest distance allowed): n, or
// up to the first hard frame, which becomes the reference. *scene_cut says
// whether that reference starts a new scene.
int run_length(const std::vector<double> &d, bool *scene_cut);

}  // namespace quell::enc
