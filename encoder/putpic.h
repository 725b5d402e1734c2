// Picture and macroblock layer: quantises each macroblock under rate
// control, decides coded block patterns and skips, and writes the picture
// header, one slice per macroblock row and every macroblock.
#pragma once

#include <cstdint>

#include "common/parallel.h"
#include "encoder/global.h"
#include "encoder/putvlc.h"

namespace quell::enc {

// frame: Y plane of the current source frame (passed on to rate control).
// row_coded(j), when given, is called once macroblock row j is final
// (quantised, its macroblock records complete), rows in order.
void putpict(Encoder &e, const uint8_t *frame);
void putpict(Encoder &e, const uint8_t *frame, quell::FunctionRef<void(int row)> row_coded);

// Writes the vectors of direction s (0 forward, 1 backward) of macroblock
// mb (its motion type, vectors, field selects and dual-prime differential)
// as differences from PMV, and updates PMV for that direction.
void putmvs(const VlcOut &e, const macroblock_info &mb, int PMV[2][2][2], int s, int hor_f_code,
            int vert_f_code);

}  // namespace quell::enc
