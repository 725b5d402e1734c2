// Picture decoding: slices, macroblocks, reconstruction, display-order output.
#pragma once

#include "decoder/global.h"

namespace quell::dec {

void Decode_Picture(Decoder &d, int bitstream_framenum, int sequence_framenum);
void Output_Last_Frame_of_Sequence(Decoder &d, int framenum);

}  // namespace quell::dec
