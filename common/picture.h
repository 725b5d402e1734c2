// Picture- and macroblock-level codes that both programs read and write with
// the same values.
#pragma once

namespace quell {

// picture_coding_type (D pictures are MPEG-1 only, and only read).
enum : int { I_TYPE = 1, P_TYPE = 2, B_TYPE = 3, D_TYPE = 4 };

// picture_structure as coded in the picture coding extension.
enum : int { TOP_FIELD = 1, BOTTOM_FIELD = 2, FRAME_PICTURE = 3 };

// frame_motion_type / field_motion_type (16x8 shares frame's code in fields).
enum : int { MC_FIELD = 1, MC_FRAME = 2, MC_16X8 = 2, MC_DMV = 3 };

// The flags of macroblock_type.
enum : int {
  MACROBLOCK_INTRA = 1,
  MACROBLOCK_PATTERN = 2,
  MACROBLOCK_MOTION_BACKWARD = 4,
  MACROBLOCK_MOTION_FORWARD = 8,
  MACROBLOCK_QUANT = 16,
};

}  // namespace quell
