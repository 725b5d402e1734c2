// Picture-level codes that both programs read and write with the same
// values.
#pragma once

namespace quell {

// picture_structure as coded in the picture coding extension.
enum : int { TOP_FIELD = 1, BOTTOM_FIELD = 2, FRAME_PICTURE = 3 };

}  // namespace quell
