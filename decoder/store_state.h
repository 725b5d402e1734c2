// Frame writer state kept for the whole run: the parsed output name pattern
// and the work planes of the chroma up-conversion. The planes are re-made
// whenever a sequence brings a different coded size, so a later sequence
// never writes through planes sized for an earlier one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/pattern.h"

namespace quell::dec {

struct StoreState {
  std::string pattern_text;  // the pattern `pattern` was built from
  std::unique_ptr<quell::NamePattern> pattern;
  std::vector<uint8_t> sif_u422, sif_v422;  // SIF output of 4:2:0
  std::vector<uint8_t> rgb_u422, rgb_v422;  // TGA/PPM output of 4:2:0
  std::vector<uint8_t> u444, v444;
  std::vector<uint8_t> row;  // one output line          // TGA/PPM output of 4:2:0 and 4:2:2
};

}  // namespace quell::dec
