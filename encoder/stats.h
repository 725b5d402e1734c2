// Per-picture report: heading, SNR of the reconstruction and macroblock
// statistics.
#pragma once

#include <cstdint>

namespace quell::enc {

struct Encoder;
struct FrameStore;
struct SearchRanges;

// Variance of the source and mean squared error (0.00001 when exact) over a
// w x h area whose rows are lx bytes apart.
void calcSNR1(const uint8_t *org, const uint8_t *rec, int lx, int w, int h, double *pv, double *pe);

// Y, U and V lines for the current picture (frame or field, by pict_struct)
// on the statistics stream.
void calcSNR(const Encoder &e, const FrameStore &org, const FrameStore &rec);

// Macroblock counts, the macroblock_type map and the mquant map of the
// current picture on the statistics stream.
void stats(const Encoder &e);

// The picture's heading on the statistics stream: coding index i, display
// index f, the current picture's values, and for predicted pictures the
// search windows s and the vector ranges of the f_codes.
void report_picture(const Encoder &e, int i, int f, const SearchRanges &s);
// The quality mode's own choices for the current picture, once analysed:
// f_codes, intra_dc_precision and the picture quantiser; a scene cut
// coded as an I picture.
void report_quality_choices(const Encoder &e, int mquant, bool scene_cut);

}  // namespace quell::enc
