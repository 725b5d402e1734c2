// The quality mode's rate control. Before a picture is analysed it chooses
// the picture's quantiser from the group's remaining bits and the measured
// complexities of the picture types (I a little finer than P, B coarser),
// keeps the VBV buffer clear of underflow with a margin, and spreads it
// over the macroblocks by activity with the strength of --aq (0: one
// quantiser for the whole picture, best for PSNR). The picture-level coding
// tools follow from the same choice. The underflow guard, stuffing and
// vbv_delay stay those of the reference rate control.
#pragma once

namespace quell::enc {

struct Encoder;

// Coding tools of the quality mode for the picture about to be coded
// (q_scale_type, intra_vlc_format, alternate_scan); run after the
// reference tools are set.
void qrc_coding_tools(Encoder &e);
// Picture quantiser, e.quality.mb_qscale and intra_dc_precision of the
// picture about to be analysed; luma_plane as for rc_init_pict.
void qrc_plan_picture(Encoder &e, const unsigned char *luma_plane);
// Counts the picture just coded (its type is no longer new).
void qrc_end_picture(Encoder &e);
// The quantiser of one picture type for a base quantiser_scale q (the P
// pictures' one), as the quality mode applies it, on the picture's scale.
int qrc_type_mquant(int pict_type, double q, int q_scale_type);
// Factor on macroblock j's planned quantiser. The first picture of each
// type, whose complexity was guessed, steers towards its target bits from
// the bits its macroblocks so far took; all others keep their plan (1).
double qrc_feedback(const Encoder &e, int j);
// m rounded to the nearest quantiser of the scale, within its range.
int qrc_to_scale(double m, int q_scale_type);
// Spatial detail of the current picture's luminance (luma_plane as for
// rc_init_pict): the sum over its 8x8 blocks of 64 times their standard
// deviation.
double qrc_intra_cost(const Encoder &e, const unsigned char *luma_plane);
// Activity weight of a macroblock for strength s, the picture's mean
// activity given: ((2a + mean) / (a + 2 mean))^s, 1 for s = 0.
double qrc_aq_weight(double activity, double mean, double s);

}  // namespace quell::enc
