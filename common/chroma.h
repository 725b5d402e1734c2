// Per chroma format values both programs derive the same way: how many
// blocks a macroblock carries and how large the chrominance planes are.
#pragma once

namespace quell {

// chroma_format as coded in the sequence extension (0 is reserved).
enum : int { CHROMA420 = 1, CHROMA422 = 2, CHROMA444 = 3 };

// Blocks per macroblock: four luminance blocks plus two, four or eight
// chrominance blocks. chroma_format must be 1 .. 3.
inline constexpr int chroma_block_count(int chroma_format) {
  constexpr int blocks[3] = {6, 8, 12};
  return blocks[chroma_format - 1];
}

// The chrominance width and height (or column and row) of a luminance one:
// 4:4:4 keeps the width, the others halve it; only 4:2:0 halves the height.
inline constexpr int chroma_width(int luma_width, int chroma_format) {
  return chroma_format == CHROMA444 ? luma_width : luma_width >> 1;
}
inline constexpr int chroma_height(int luma_height, int chroma_format) {
  return chroma_format == CHROMA420 ? luma_height >> 1 : luma_height;
}

// A vector component (half samples of luminance) for chrominance: halved,
// truncating toward zero, in the directions the chrominance is subsampled.
inline constexpr int chroma_vector_x(int dx, int chroma_format) {
  return chroma_format == CHROMA444 ? dx : dx / 2;
}
inline constexpr int chroma_vector_y(int dy, int chroma_format) {
  return chroma_format == CHROMA420 ? dy / 2 : dy;
}

}  // namespace quell
