// Rate control and VBV model: a bit budget per group of pictures, a target
// per picture from the complexities of the picture types, and a virtual
// buffer per picture type whose fullness sets each macroblock's quantiser.
// The VBV model tracks decoding times in 90 kHz ticks for vbv_delay; it
// pads with zero bytes where the buffer would overflow and gives each
// picture the bits that arrive before its decoding time. In variable-rate
// mode every macroblock takes one quantiser and vbv_delay is 0xFFFF.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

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
  double next_delay = 0;     // ticks the next frame picture adds
  int64_t bitcnt_EOP = 0;    // end of the previous picture and its stuffing, byte-aligned
  int64_t stuffing = 0;      // zero bytes sent after the previous picture
  bool stuffed = false;      // whether any picture carried stuffing
  double display_ticks = 0;  // display periods of the pictures so far

  // Variable-rate buffer at the previous decoding time: bits enter at up to
  // bit_rate while it is not full.
  double vbr_time = 0;     // ticks
  double vbr_arrived = 0;  // bits delivered by then
  double vbr_after = 0;    // fullness after that picture's removal

  // Underflow guard: the current picture must end by bits_deadline, the
  // bits delivered before its decoding time; the guard aims at bits_limit,
  // which also leaves the pictures up to the next I picture their fewest
  // bits.
  int64_t bits_deadline = std::numeric_limits<int64_t>::max();
  int64_t bits_limit = std::numeric_limits<int64_t>::max();
  int64_t mb_bits_start = 0;         // bitcount at the first macroblock
  int coarse_from = -1;              // first macroblock at the coarsest quantiser, -1 none
  int eased_from = -1;               // quality mode: first macroblock of a raised quantiser
  double guard_scale = 1;            // quality mode: factor on the planned quantisers
  int minimal_mbs = 0;               // macroblocks coded with the fewest bits (no AC, no residual)
  bool prediction_changed = false;   // minimal macroblocks took a skipped one's prediction
  bool activities_measured = false;  // this picture's, before rc_init_pict (which clears it)
  std::vector<int64_t> reserve;      // [k]: rc_reserve_bits(k), filled by rc_start_mb
};

void rc_init_seq(Encoder &e);
void rc_init_GOP(Encoder &e, int np, int nb);
// luma_plane: Y plane of the source frame (for field pictures, the frame
// holding the field).
void rc_init_pict(Encoder &e, const uint8_t *luma_plane);
// Activity of every macroblock of the current picture (mbinfo): 1 + the
// smallest variance of its luminance sub-blocks, in field organisation too
// for frame pictures of interlaced material.
void rc_activities(Encoder &e, const uint8_t *luma_plane);
// The same for macroblock rows [row0, row1) alone; rows apart may run at
// the same time.
void rc_activities_rows(Encoder &e, const uint8_t *luma_plane, int row0, int row1);
int rc_start_mb(Encoder &e);
int rc_calc_mquant(Encoder &e, int j);
void rc_update_pict(Encoder &e);
void vbv_end_of_picture(Encoder &e);
// After the sequence end code: sends what the model held back. A stream
// that needed stuffing fills its channel to the end of its display time:
// zero bytes after the last picture, as far as they arrive before its
// decoding time.
void vbv_end_of_sequence(Encoder &e);
// Zero bytes needed after a picture ending at eop bits so that at the next
// decoding time t_next (ticks) the buffer holds at most buffer_bits and the
// next picture's vbv_delay, after held_bits more, fits below 0xFFFF.
int64_t vbv_stuffing_bytes(double bit_rate, double buffer_bits, double t_next, int64_t eop,
                           int64_t held_bits);

// How the underflow guard has macroblock k coded.
enum class MbCoding { normal, coarsest, minimal };
// Bits that coding macroblocks k onwards with the fewest bits may take,
// slice headers of the rows after k's and the final alignment included.
int64_t rc_reserve_bits(const Encoder &e, int k);
// Bits of a macroblock coded with the fewest bits in the current picture.
int rc_minimal_mb_bits(const Encoder &e);
// Before macroblock k: whether the bits left still allow the normal
// quantiser at the pace of the macroblocks so far; once short, the rest of
// the picture takes the coarsest quantiser. The quality mode eases in
// instead: from an eighth of the picture on, each macroblock that finds the
// pace too fast raises the planned quantisers of the rest by a tenth.
MbCoding rc_guard_start_mb(Encoder &e, int k);
// Whether the guard finds the pace too fast at macroblock k when `now` bits
// have been written (what rc_guard_start_mb acts on once it is neither off
// nor at the coarsest quantiser).
bool rc_guard_pace_too_fast(const Encoder &e, int k, int64_t now);
// The quality mode's quantiser of macroblock j: its planned one, scaled by
// the guard and the feedback of the bits spent.
int rc_quality_mquant(const Encoder &e, int j);
// The coarsest quantiser of the current picture's scale.
int rc_coarsest_mquant(const Encoder &e);
// Called by the picture header writer right after the picture start code;
// sets e.pic.vbv_delay.
void calc_vbv_delay(Encoder &e);
// Bits a variable-rate buffer has received by tick t, given its state at
// the previous decoding time.
double vbr_arrived_bits(double bit_rate, double buffer_bits, const RateControl &rc, double t);
// Variance of the 8x8 block at p with row stride lx.
double var_sblk(const uint8_t *p, int lx);

}  // namespace quell::enc
