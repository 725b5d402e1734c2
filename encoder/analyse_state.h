// What the quality mode's analysis keeps from one picture to the next: the
// vectors it found, which seed the search of the next picture and size its
// f_codes, and where the references lie in display order.
#pragma once

#include <cstdint>
#include <vector>

namespace quell::enc {

// The vectors one picture's search found in one direction, one per
// macroblock (half samples; vertical in the picture's own lines: frame
// lines in frame pictures, field lines in field pictures), the display
// distance they span and the largest components the picture coded.
struct VectorField {
  std::vector<int16_t> x, y;
  int distance = 0;  // in frames; 0 while nothing is kept
  int max_x = 0, max_y = 0;
};

struct AnalyseState {
  VectorField last_p;     // forward vectors of the last P picture
  VectorField last_b[2];  // forward and backward vectors of the last B picture
  // temporal_reference of the past and future reference, both counted from
  // the start of the newest reference's group (the past one of a group's
  // leading B pictures lies just before it, at -1).
  int past_ref = -1, future_ref = 0;
};

}  // namespace quell::enc
