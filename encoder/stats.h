// Per-picture report: SNR of the reconstruction and macroblock statistics.
#pragma once

#include <cstdint>

namespace quell::enc {

struct Encoder;
struct FrameStore;

// Variance of the source and mean squared error (0.00001 when exact) over a
// w x h area whose rows are lx bytes apart.
void calcSNR1(const uint8_t *org, const uint8_t *rec, int lx, int w, int h, double *pv, double *pe);

// Y, U and V lines for the current picture (frame or field, by pict_struct)
// on the statistics stream.
void calcSNR(const Encoder &e, const FrameStore &org, const FrameStore &rec);

// Macroblock counts, the macroblock_type map and the mquant map of the
// current picture on the statistics stream.
void stats(const Encoder &e);

}  // namespace quell::enc
