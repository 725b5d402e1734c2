/*
 * Writes the sequence, group, picture and end headers field by field into e.bits, taking values
 * from e.param and e.pic. The decoder finds a field purely by its position, so the order and
 * widths of the putbits calls are the format itself. Values too wide for the base sequence header
 * are split, with putseqhdr sending the low bits and putseqext the high ones. MPEG-1 streams get
 * no extensions, which is why putpicthdr treats f_codes differently for them.
 */
#include "encoder/puthdr.h"

#include <cmath>

#include "common/startcode.h"
#include "encoder/ratectl.h"
#include "encoder/vlctab.h"

namespace quell::enc {

int bit_rate_value(const Params &p) { return static_cast<int>(std::ceil(p.bit_rate / 400.0)); }

// At 29.97 Hz p is 30, so t = 1835 gives picture 5 of second 61, sent as 0 h, 1 min, 1 s. Bit 24,
// the drop-frame flag, stays zero.
int time_code(const Params &par, int first_frame) {
  int t = first_frame + par.tc0;
  int p = static_cast<int>(par.frame_rate + 0.5);  // pictures per second, no drop-frame
  int pictures = t % p;
  int s = t / p;
  int seconds = s % 60;
  int m = s / 60;
  int minutes = m % 60;
  int hours = (m / 60) % 24;
  return (hours << 19) | (minutes << 13) | (1 << 12) | (seconds << 6) | pictures;
}

void putseqhdr(Encoder &e) {
  BitWriter &b = e.bits;
  b.alignbits();
  b.putbits(SEQUENCE_HEADER_CODE, 32);
  b.putbits(e.param.horizontal_size, 12);
  b.putbits(e.param.vertical_size, 12);
  b.putbits(e.param.aspectratio, 4);
  b.putbits(e.param.frame_rate_code, 4);
  b.putbits(bit_rate_value(e.param), 18);  // low 18 bits; the rest in the extension
  // Marker bit: a fixed one that keeps long zero runs from imitating a start code.
  b.putbits(1, 1);
  b.putbits(e.param.vbv_buffer_size, 10);
  b.putbits(e.param.constrparms, 1);

  // Matrices are kept in raster order and always sent in zigzag order.
  b.putbits(e.param.load_iquant, 1);
  if (e.param.load_iquant)
    for (int i = 0; i < 64; i++) b.putbits(e.param.intra_q[zig_zag_scan[i]], 8);

  b.putbits(e.param.load_niquant, 1);
  if (e.param.load_niquant)
    for (int i = 0; i < 64; i++) b.putbits(e.param.inter_q[zig_zag_scan[i]], 8);
}

void putseqext(Encoder &e) {
  BitWriter &b = e.bits;
  b.alignbits();
  b.putbits(EXTENSION_START_CODE, 32);
  b.putbits(1, 4);  // sequence extension
  // The level must fit four bits, or it would spill into the profile.
  b.putbits((e.param.profile << 4) | e.param.level, 8);
  b.putbits(e.param.prog_seq, 1);
  b.putbits(e.param.chroma_format, 2);
  b.putbits(e.param.horizontal_size >> 12, 2);
  b.putbits(e.param.vertical_size >> 12, 2);
  // Zero up to 104,857,200 bit/s, the largest rate that 18 bits hold.
  b.putbits(bit_rate_value(e.param) >> 18, 12);
  b.putbits(1, 1);
  b.putbits(e.param.vbv_buffer_size >> 10, 8);
  b.putbits(0, 1);  // low_delay
  b.putbits(0, 2);  // frame_rate_extension_n
  b.putbits(0, 5);  // frame_rate_extension_d
}

void putseqdispext(Encoder &e) {
  BitWriter &b = e.bits;
  b.alignbits();
  b.putbits(EXTENSION_START_CODE, 32);
  b.putbits(2, 4);  // sequence display extension
  b.putbits(e.param.video_format, 3);
  b.putbits(1, 1);  // colour_description
  b.putbits(e.param.color_primaries, 8);
  b.putbits(e.param.transfer_characteristics, 8);
  b.putbits(e.param.matrix_coefficients, 8);
  b.putbits(e.param.display_horizontal_size, 14);
  b.putbits(1, 1);
  b.putbits(e.param.display_vertical_size, 14);
}

void putuserdata(Encoder &e, const char *userdata) {
  BitWriter &b = e.bits;
  b.alignbits();
  b.putbits(USER_DATA_START_CODE, 32);
  // The cast stops a signed char such as 0xE9 from being sign-extended. As no zero byte is sent,
  // the text cannot imitate a start code.
  for (const char *p = userdata; *p; p++) b.putbits(static_cast<unsigned char>(*p), 8);
}

// With 2:3 pulldown every four film frames fill five frames of display:
// the display frame in which film frame f starts.
int pulldown_display_frame(int f) {
  // Frames last 3, 2, 3, 2 fields. For f = 6 that is 10 + 5 = 15 fields, hence display frame 7.
  constexpr int fields_before[4] = {0, 3, 5, 8};
  return (10 * (f / 4) + fields_before[f % 4]) / 2;
}

void putgophdr(Encoder &e, int first_frame, int closed_gop) {
  BitWriter &b = e.bits;
  b.alignbits();
  b.putbits(GROUP_START_CODE, 32);
  // Convert before time_code, which adds tc0 and divides by the display rate.
  if (e.param.pulldown) first_frame = pulldown_display_frame(first_frame);
  b.putbits(time_code(e.param, first_frame), 25);
  b.putbits(closed_gop, 1);
  b.putbits(0, 1);  // broken_link
}

void putpicthdr(Encoder &e) {
  BitWriter &b = e.bits;
  b.alignbits();
  b.putbits(PICTURE_START_CODE, 32);
  // Must precede the sending of vbv_delay below.
  calc_vbv_delay(e);
  b.putbits(e.pic.temp_ref, 10);
  b.putbits(e.pic.pict_type, 3);
  b.putbits(e.pic.vbv_delay, 16);

  if (e.pic.pict_type == P_TYPE || e.pic.pict_type == B_TYPE) {
    b.putbits(0, 1);  // full_pel_forward_vector
    // In MPEG-2, 7 is a fixed filler and putpictcodext carries the real codes. In MPEG-1 the
    // horizontal code serves both components, which putseq has made equal.
    b.putbits(e.param.mpeg1 ? e.pic.forw_hor_f_code : 7, 3);
  }
  if (e.pic.pict_type == B_TYPE) {
    b.putbits(0, 1);  // full_pel_backward_vector
    b.putbits(e.param.mpeg1 ? e.pic.back_hor_f_code : 7, 3);
  }
  b.putbits(0, 1);  // extra_bit_picture
}

void putpictcodext(Encoder &e) {
  BitWriter &b = e.bits;
  b.alignbits();
  b.putbits(EXTENSION_START_CODE, 32);
  b.putbits(8, 4);  // picture coding extension
  // Directions a picture does not use hold 15, set in putseq.
  b.putbits(e.pic.forw_hor_f_code, 4);
  b.putbits(e.pic.forw_vert_f_code, 4);
  b.putbits(e.pic.back_hor_f_code, 4);
  b.putbits(e.pic.back_vert_f_code, 4);
  b.putbits(e.param.dc_prec, 2);
  b.putbits(e.pic.pict_struct, 2);
  // The standard requires zero here in field pictures.
  b.putbits(e.pic.pict_struct == FRAME_PICTURE ? e.pic.topfirst : 0, 1);
  b.putbits(e.pic.frame_pred_dct, 1);
  b.putbits(0, 1);  // concealment_motion_vectors
  b.putbits(e.pic.q_scale_type, 1);
  b.putbits(e.pic.intravlc, 1);
  b.putbits(e.pic.altscan, 1);
  b.putbits(e.pic.repeatfirst, 1);
  b.putbits(e.param.chroma_format == CHROMA420 ? e.param.prog_frame : 0, 1);  // chroma_420_type
  b.putbits(e.param.prog_frame, 1);
  b.putbits(0, 1);  // composite_display_flag
}

void putseqend(Encoder &e) {
  // The last slice may end at any bit, so alignment is needed here too.
  e.bits.alignbits();
  e.bits.putbits(SEQUENCE_END_CODE, 32);
}

}  // namespace quell::enc
