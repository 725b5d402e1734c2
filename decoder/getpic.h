// Picture decoding: slices, macroblocks, display-order output.
#pragma once

#include "decoder/global.h"

namespace quell::dec {

void Decode_Picture(Decoder &d, int bitstream_framenum, int sequence_framenum);
void Output_Last_Frame_of_Sequence(Decoder &d, int framenum);

// Reads macroblock_type and the modes that follow it; writes nothing when
// Get_macroblock_type sets Fault_Flag.
void macroblock_modes(Decoder &d, int *pmacroblock_type, int *pstwtype, int *pstwclass,
                      int *pmotion_type, int *pmotion_vector_count, int *pmv_format, int *pdmv,
                      int *pmvscale, int *pdct_type);

}  // namespace quell::dec
