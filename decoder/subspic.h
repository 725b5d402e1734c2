// Picture substitution (-x): reference pictures in the frame stores are
// replaced by pictures read from files before they are used for prediction,
// either from component files per picture (name pattern with the picture
// number) or, with -g, from one file holding all pictures one after another.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "common/pattern.h"

namespace quell::dec {

struct Decoder;

// Picture substitution state kept for the whole run: what the last pictures
// were, so that each substitution knows which reference to replace and which
// picture number holds it, and the parsed substitution name pattern.
struct SubstitutionState {
  int previous_temporal_reference = 0;         // last frame picture or first field
  int previous_anchor_temporal_reference = 0;  // last I/P frame picture or second field
  int previous_picture_coding_type = 0;
  int last_was_B_picture = 0;  // the last picture was a B picture
  // True_Framenum of the last I/P frame picture or second field; -1 before
  // the first, so that the first frame counts as directly following it.
  int previous_anchor_framenum = -1;

  std::string pattern_text;  // the text `pattern` was built from
  std::unique_ptr<quell::NamePattern> pattern;
};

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
// message on `notices`) when fewer arrive, else 0. Bytes that did arrive
// stay.
int Read_Component(const std::string &name, uint8_t *plane, int line_length, int line_count,
                   std::FILE *notices = stdout);

// field_mode 0: copies line_count lines. field_mode 1: copies line_count / 2
// lines, source lines 1, 3, 5, ... (parity 0) or 0, 2, 4, ... (parity 1), to
// destination lines 0, 2, 4, ...
void Copy_Frame(const uint8_t *src, uint8_t *dst, int line_length, int line_count, int parity,
                int field_mode);

}  // namespace quell::dec
