// Constant tables of the standard that both programs use: the two
// coefficient scans, the default intra quantiser matrix and the frame
// rates.
#pragma once

#include <cstdint>

namespace quell {

// Scan position n -> raster index (row * 8 + column).
inline constexpr uint8_t zig_zag_scan[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

inline constexpr uint8_t alternate_scan[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

// Default intra matrix of ISO/IEC 11172-2 and 13818-2, raster order.
inline constexpr uint8_t default_intra_quantizer_matrix[64] = {8,  16, 19, 22, 26, 27, 29, 34,  //
                                                               16, 16, 22, 24, 27, 29, 34, 37,  //
                                                               19, 22, 26, 27, 29, 34, 34, 38,  //
                                                               22, 22, 26, 27, 29, 34, 37, 40,  //
                                                               22, 26, 27, 29, 32, 35, 40, 48,  //
                                                               26, 27, 29, 32, 35, 40, 48, 58,  //
                                                               26, 27, 29, 34, 38, 46, 56, 69,  //
                                                               27, 29, 35, 38, 46, 56, 69, 83};

// Frames per second of frame_rate_code 0 .. 15 as exact ratios num / den;
// 0 (forbidden) and 9 .. 15 (reserved) are 0 / 0.
struct FrameRate {
  int num, den;
};
inline constexpr FrameRate frame_rate_ratio[16] = {{0, 0},  {24000, 1001}, {24, 1},
                                                   {25, 1}, {30000, 1001}, {30, 1},
                                                   {50, 1}, {60000, 1001}, {60, 1}};

}  // namespace quell
