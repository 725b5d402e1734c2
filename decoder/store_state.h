// Work planes of the frame writers' chroma up-conversion. They live as long
// as the decoder and are re-made whenever a sequence brings a different coded
// size, so a later sequence never writes through planes sized for an earlier one.
#pragma once

#include <cstdint>
#include <vector>

namespace quell::dec {

struct StoreState {
  std::vector<uint8_t> sif_u422, sif_v422;  // SIF output of 4:2:0
  std::vector<uint8_t> rgb_u422, rgb_v422;  // TGA/PPM output of 4:2:0
  std::vector<uint8_t> u444, v444;          // TGA/PPM output of 4:2:0 and 4:2:2
};

}  // namespace quell::dec
