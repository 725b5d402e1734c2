// Motion-compensated prediction of one non-intra macroblock into
// current_frame, for every picture structure and motion type.
#pragma once

#include <cstdint>

#include "decoder/global.h"

namespace quell::dec {

void form_predictions(Decoder &d, int bx, int by, int macroblock_type, int motion_type,
                      int PMV[2][2][2], int motion_vertical_field_select[2][2], int dmvector[2],
                      int stwtype);

// One plane: w x h samples from src (vector dx, dy in half samples) to dst,
// both addressed at lx * y + x, rows advancing by lx2; lx is the distance of
// vertically adjacent samples for interpolation. The caller guarantees the
// source area lies inside the plane.
void form_component_prediction(const uint8_t *src, uint8_t *dst, int lx, int lx2, int w, int h,
                               int x, int y, int dx, int dy, int average);

}  // namespace quell::dec
