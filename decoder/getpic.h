// Picture decoding: slices, macroblocks, display-order output.
#pragma once

#include "decoder/global.h"

namespace quell::dec {

void Decode_Picture(Decoder &d, int bitstream_framenum, int sequence_framenum);

// The macroblocks a slice decoded on a thread may write, [begin, end),
// whether it wanted to write outside them, and those it wrote,
// [first_written, written_end) (none while first_written < 0). With
// whole_only, macroblocks must be written whole (the slice goes to a store
// of other content); `partial` tells of one that would not have been.
struct SliceWindow {
  int begin = 0, end = 0;
  bool whole_only = false;
  bool overran = false, partial = false;
  int first_written = -1, written_end = 0;
  // Asked before macroblock MBA is written whole.
  bool admit(int MBA) {
    if (MBA < begin || MBA >= end) {
      overran = true;
      return false;
    }
    if (first_written < 0) first_written = MBA;
    written_end = MBA + 1;
    return true;
  }
  // Asked before macroblock MBA is reconstructed; whole() tells whether
  // that writes all of it.
  template <class Whole>
  bool admit(int MBA, Whole whole) {
    if (whole_only && !whole()) {
      partial = true;
      return false;
    }
    return admit(MBA);
  }
  // How many of the n macroblocks from MBA on lie inside.
  int room(int MBA, int n) const { return n < end - MBA ? n : end - MBA; }
  // The macroblocks up to `stop` have been written.
  void wrote(int stop) { written_end = stop; }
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
