// Single variable-length codes: DC sizes and differentials, run/level pairs
// with both escape formats, address increments, macroblock types, motion
// codes, dual-prime differentials and coded block patterns.
#pragma once

#include "encoder/global.h"
#include "encoder/vlctab.h"

namespace quell::enc {

// Intra DC difference with the luminance / chrominance size table.
void putDClum(Encoder &e, int val);
void putDCchrom(Encoder &e, int val);
void putDC(Encoder &e, const dc_vlc_code *tab, int val);
// One run/level pair (vlcformat 0: table zero, 1: table one) or an escape.
void putAC(Encoder &e, int run, int signed_level, int vlcformat);
// The first run/level of a non-intra block (short code for level +-1).
void putACfirst(Encoder &e, int run, int val);
void putaddrinc(Encoder &e, int addrinc);
void putmbtype(Encoder &e, int pict_type, int mb_type);
void putmotioncode(Encoder &e, int motion_code);
void putdmv(Encoder &e, int dmv);
// Six-bit coded_block_pattern_420; the caller writes any further bits.
void putcbp(Encoder &e, int cbp);

}  // namespace quell::enc
