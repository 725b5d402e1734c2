// Rate control and VBV model: a bit budget per group of pictures, a target
// per picture from the complexities of the picture types, and a virtual
// buffer per picture type whose fullness sets each macroblock's quantiser.
// The VBV model tracks decoding times in 90 kHz ticks for vbv_delay.
#pragma once

#include <cstdint>

namespace quell::enc {

struct Encoder;

struct RateControl {
  // Bit allocation. Bit counts are 64-bit so that long or fast streams
  // cannot wrap them.
  int64_t R = 0;        // bits left in the current group (may go negative)
  int64_t T = 0;        // target bits of the current picture
  int64_t d = 0;        // virtual buffer fullness at picture start
  int64_t S = 0;        // bitcount at picture start; after the update, its bits
  int Q = 0;            // sum of the macroblock quantisers of the picture
  int Np = 0, Nb = 0;   // P and B pictures left in the group (fields in field mode)
  double actsum = 0;    // activity sum of the macroblocks coded so far
  int prev_mquant = 0;  // last linear quantiser, for the hysteresis

  // VBV model.
  double decoding_time = 0;  // ticks; 0 identifies the first picture
  double next_ip_delay = 0;  // ticks the next I/P picture adds
  int64_t bitcnt_EOP = 0;    // end of the previous picture, byte-aligned
};

void rc_init_seq(Encoder &e);
void rc_init_GOP(Encoder &e, int np, int nb);
// luma_plane: Y plane of the source frame (for field pictures, the frame
// holding the field).
void rc_init_pict(Encoder &e, const uint8_t *luma_plane);
int rc_start_mb(Encoder &e);
int rc_calc_mquant(Encoder &e, int j);
void rc_update_pict(Encoder &e);
void vbv_end_of_picture(Encoder &e);
// Called by the picture header writer right after the picture start code;
// sets e.pic.vbv_delay.
void calc_vbv_delay(Encoder &e);
// Variance of the 8x8 block at p with row stride lx.
double var_sblk(const uint8_t *p, int lx);

}  // namespace quell::enc
