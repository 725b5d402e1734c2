// Start codes, sequence/GOP/picture headers, extensions and slice headers.
#pragma once

#include "decoder/global.h"

namespace quell::dec {

// Reads headers up to and including the next picture header: 1 when a
// picture header was read, 0 at a sequence_end_code.
int Get_Hdr(Decoder &d);
void next_start_code(Decoder &d);
// Reads a slice header after its start code; returns the slice's vertical
// position extension (0 unless the picture is taller than 2800 lines).
int slice_header(Decoder &d);
void marker_bit(Decoder &d, const char *text);

}  // namespace quell::dec
