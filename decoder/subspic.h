// Picture substitution (-x): reference pictures in the frame stores are
// replaced by pictures read from files before they are used for prediction,
// either from component files per picture (name pattern with the picture
// number) or, with -g, from one file holding all pictures one after another.
#pragma once

#include <cstdint>
#include <string>

#include "decoder/global.h"

namespace quell::dec {

// Called once per picture after the stores are chosen and before the first
// slice; `bitstream_framenum` counts the frames decoded in the run so far,
// `sequence_framenum` those of the current sequence.
void Substitute_Frame_Buffer(Decoder &d, int bitstream_framenum, int sequence_framenum);

// Reads picture `framenum` into substitute_frame and copies it into `target`
// (a field copy for the second field of a P field pair); prints "was unable
// to substitute frame" and leaves `target` alone when it cannot be read.
void Read_Frame(Decoder &d, const std::string &filename, uint8_t *target[], int framenum);

// Reads the three component files of picture `framenum` into
// substitute_frame; 0 when all were read in full.
int Read_Components(Decoder &d, const std::string &filename, int framenum);

// Reads line_length x line_count bytes of file `name` into `plane`; 1 (with a
// message) when fewer arrive, else 0. Bytes that did arrive stay.
int Read_Component(const std::string &name, uint8_t *plane, int line_length, int line_count);

// field_mode 0: copies line_count lines. field_mode 1: copies line_count / 2
// lines, source lines 1, 3, 5, ... (parity 0) or 0, 2, 4, ... (parity 1), to
// destination lines 0, 2, 4, ...
void Copy_Frame(const uint8_t *src, uint8_t *dst, int line_length, int line_count, int parity,
                int field_mode);

}  // namespace quell::dec
