// Start-code headers of the coded stream. Each writer first aligns the bit
// writer, so every header begins on a byte boundary after zero fill bits.
#pragma once

#include "encoder/global.h"

namespace quell::enc {

void putseqhdr(Encoder &e);
void putseqext(Encoder &e);
void putseqdispext(Encoder &e);
// Sends the bytes of `userdata` up to its terminating zero.
void putuserdata(Encoder &e, const char *userdata);
// first_frame: display number of the group's first picture (time code;
// with 2:3 pulldown it counts film frames and is converted to display frames).
void putgophdr(Encoder &e, int first_frame, int closed_gop);
// Display frames before film frame f under 2:3 pulldown.
int pulldown_display_frame(int f);
// Calls calc_vbv_delay right after the picture start code.
void putpicthdr(Encoder &e);
void putpictcodext(Encoder &e);
void putseqend(Encoder &e);

// bit_rate in units of 400 bit/s, rounded up (low 18 bits in the sequence
// header, the rest in the sequence extension).
int bit_rate_value(const Params &p);
// The 25-bit time_code field for display picture t (tc0 added here).
int time_code(const Params &p, int first_frame);

}  // namespace quell::enc
