// The decoder driver: command line, opening and typing the bitstreams,
// start-up tables and the loop over video sequences.
#pragma once

#include "decoder/global.h"

namespace quell::dec {

// The whole run of quellunpack; returns the exit status. Fatal errors are
// thrown as FatalError (status 1; option errors -1) for main to print.
int Decoder_Main(int argc, char **argv);

// Resets d.opt to the initial option values and parses argv into it. Returns false when there
// were no arguments: the banner and usage text have then been printed.
// Notices go to stdout; option errors throw FatalError with status -1.
bool Process_Options(Decoder &d, int argc, char **argv);

// Refuses, before anything is opened or written, a name pattern (-o, -x,
// -l) that cannot be expanded safely.
void Check_Patterns(const Options &o);

// Opens the main (and, with Two_Streams, the enhancement) bitstream, detects
// a system or elementary stream and initialises the bit readers; ld = base.
void Open_Bitstreams(Decoder &d);

// Fills d.dsp for this processor and the options (-r: the reference
// inverse DCT, whose table it builds first).
void Initialize_Decoder(Decoder &d);

// Runs the sequence loop until the stream ends; closes the bitstreams.
void Decode_Bitstream(Decoder &d);

// Headers of the next picture in the main (and enhancement) bitstream:
// 1 when a picture header was read, 0 at a sequence end. Leaves ld = base.
int Headers(Decoder &d);

// The sizes of a sequence's pictures from its header values (mpeg2_flag of
// the base layer); block_count is 0 for a reserved chroma_format.
Geometry Sequence_Geometry(const SequenceHeader &seq, int mpeg2_flag);

// The largest picture decoded: from --max-size, else the largest the
// stream's profile allows (for MPEG-1 the High level's size); `what` names
// where it comes from, for the message that refuses a larger one.
struct SizeLimit {
  int width, height;
  const char *what;
};
SizeLimit Picture_Size_Limit(const SequenceHeader &seq, int mpeg2_flag, const Options &o);

// Per-sequence set-up (MPEG-1 defaults, size limit, sizes) and release.
// The frame stores are allocated by Allocate_Frame_Stores only once a
// picture's first slice has arrived: a header alone commits no memory.
void Initialize_Sequence(Decoder &d);
void Allocate_Frame_Stores(Decoder &d);
void Deinitialize_Sequence(Decoder &d);

// Prints `count` bits of `code` from bit (bits - 1) downwards as 0/1.
void Print_Bits(int code, int bits, int count);

}  // namespace quell::dec
