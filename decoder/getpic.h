// Picture decoding: slices, macroblocks, display-order output.
#pragma once

#include "decoder/global.h"

namespace quell::dec {

void Decode_Picture(Decoder &d, int bitstream_framenum, int sequence_framenum);

// The macroblocks a slice decoded on a thread may write, [begin, end), and
// whether it wanted to write outside them.
struct SliceWindow {
  int begin = 0, end = 0;
  bool overran = false;
  bool admit(int MBA) {
    if (MBA >= begin && MBA < end) return true;
    overran = true;
    return false;
  }
  // How many of the n macroblocks from MBA on lie inside.
  int room(int MBA, int n) const { return n < end - MBA ? n : end - MBA; }
};

// The slice loop of a picture of one bitstream without spatial prediction,
// on this thread: slices from the reader's position to the picture's end.
void Decode_Slices(Decoder &d, int MBAmax, bool skip_empty);

// One slice of such a picture from the reader's position, its writes kept
// inside `window`; returns as the slice loop's step does (0, or -1 at the
// picture's end).
int Decode_Slice_In_Window(Decoder &d, int MBAmax, bool skip_empty, SliceWindow &window);
void Output_Last_Frame_of_Sequence(Decoder &d, int framenum);

// Reads macroblock_type and the modes that follow it; writes nothing when
// Get_macroblock_type sets Fault_Flag.
void macroblock_modes(Decoder &d, int *pmacroblock_type, int *pstwtype, int *pstwclass,
                      int *pmotion_type, int *pmotion_vector_count, int *pmv_format, int *pdmv,
                      int *pmvscale, int *pdct_type);

}  // namespace quell::dec
