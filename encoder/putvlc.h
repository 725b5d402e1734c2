// Single variable-length codes: DC sizes and differentials, run/level pairs
// with both escape formats, address increments, macroblock types, motion
// codes, dual-prime differentials and coded block patterns.
#pragma once

#include "encoder/global.h"
#include "encoder/vlctab.h"

namespace quell::enc {

// Where codes go: a bit writer and the picture whose settings (scan, intra
// table, DC predictors) they follow. An encoder stands for its own; a slice
// coded apart from the others brings its own writer and copy of the picture.
struct VlcOut {
  BitWriter &bits;
  CurrentPicture &pic;
  const Params &param;
  VlcOut(Encoder &e) : bits(e.bits), pic(e.pic), param(e.param) {}  // NOLINT: stands for e
  VlcOut(BitWriter &b, CurrentPicture &p, const Params &q) : bits(b), pic(p), param(q) {}
};

// Intra DC difference with the luminance / chrominance size table.
void putDClum(const VlcOut &e, int val);
void putDCchrom(const VlcOut &e, int val);
void putDC(const VlcOut &e, const dc_vlc_code *tab, int val);
// One run/level pair (vlcformat 0: table zero, 1: table one) or an escape.
void putAC(const VlcOut &e, int run, int signed_level, int vlcformat);
// The first run/level of a non-intra block (short code for level +-1).
void putACfirst(const VlcOut &e, int run, int val);
void putaddrinc(const VlcOut &e, int addrinc);
void putmbtype(const VlcOut &e, int pict_type, int mb_type);
void putmotioncode(const VlcOut &e, int motion_code);
void putdmv(const VlcOut &e, int dmv);
// Six-bit coded_block_pattern_420; the caller writes any further bits.
void putcbp(const VlcOut &e, int cbp);

}  // namespace quell::enc
