// Slice-parallel picture decoding (-jN): a picture's slices, gathered into
// memory, are decoded on threads, each slice into macroblocks of its own,
// giving the same frames, messages and reader position as one thread.
#pragma once

#include "decoder/global.h"

namespace quell::dec {

// The slice loop of a picture of one bitstream without spatial prediction
// (what Decode_Slices does), on d.opt.Thread_Count threads where the
// picture's slices allow it; pictures that a damaged stream makes depend on
// the order of their slices are decoded again by Decode_Slices.
void Decode_Slices_On_Threads(Decoder &d, int MBAmax, bool skip_empty);

// The demultiplexer messages of the last picture that one thread would only
// meet after the picture's output: called once the picture is written.
void Print_Held_Messages(Decoder &d);

}  // namespace quell::dec
