// Clipping to the sample range 0 .. 255, one definition for both programs'
// reconstruction, colour conversion and filters.
#pragma once

#include <cstdint>

namespace quell {

inline constexpr uint8_t clip_pixel(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The same clip as a lookup over -384 .. 639: a prediction 0 .. 255 plus a
// residual -384 .. 384 never leaves it, and per-sample loops index it
// without a compare.
struct ClipLookup {
  uint8_t entry[1024];
  constexpr ClipLookup() : entry() {
    for (int i = 0; i < 1024; i++) entry[i] = clip_pixel(i - 384);
  }
};
inline constexpr ClipLookup clip_lookup;

// clip_table[v] for v in -384 .. 639.
inline constexpr const uint8_t *clip_table = clip_lookup.entry + 384;

}  // namespace quell
