// Output of decoded frames: component, SIF, TGA and PPM files.
#pragma once

#include "decoder/global.h"

namespace quell::dec {

void Write_Frame(Decoder &d, uint8_t *src[], int frame);

}  // namespace quell::dec
