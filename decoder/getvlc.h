// Macroblock-level variable-length code decoders. Each peeks a fixed number
// of bits, picks a small directly indexed sub-table by range and consumes
// exactly the code's length. An invalid code sets Fault_Flag, prints a
// message (unless quiet) and returns a harmless value.
#pragma once

#include "decoder/global.h"

namespace quell::dec {

// Flag set (MACROBLOCK_INTRA ... PERMITTED_SPATIAL_TEMPORAL_WEIGHT_CLASS).
int Get_macroblock_type(Decoder &d);
// Increment, 1 or more (stuffing skipped, each escape adds 33).
int Get_macroblock_address_increment(Decoder &d);
// The six-bit 4:2:0 pattern 0..63.
int Get_coded_block_pattern(Decoder &d);
// motion_code -16 .. 16.
int Get_motion_code(Decoder &d);
// -1, 0 or 1.
int Get_dmvector(Decoder &d);
// dct_dc_differential as a signed number.
int Get_Luma_DC_dct_diff(Decoder &d);
int Get_Chroma_DC_dct_diff(Decoder &d);

}  // namespace quell::dec
