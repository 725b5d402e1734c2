// Macroblock reconstruction: motion-compensated prediction of non-intra
// macroblocks, then each block inverse-transformed and added with clipping.
#include "decoder/recon.h"

#include <cstdio>

#include "common/iquant.h"
#include "decoder/dsp.h"
#include "decoder/getbits.h"
#include "decoder/motion.h"

namespace quell::dec {

namespace {

// n / pw for a distance n in samples of a plane pw wide, without a division
// in the common cases of one and two lines.
inline int lines_of(int n, int pw) { return n == pw ? 1 : n == 2 * pw ? 2 : n / pw; }

// A damaged stream can carry a vector whose prediction area leaves the
// reference picture. The vector is then clamped so that the area lies at the
// picture edge (full-sample in the clamped direction): the prediction never
// reads outside the frame store. Returns false when no area fits at all.
//
// Geometry: plane pw x ph samples; the source starts sfield lines down when
// lx2 spans two lines; rows are lx apart for interpolation and lx2 apart
// from one predicted row to the next.
[[gnu::always_inline]] inline bool clamp_vector(int pw, int ph, int sfield, int lx, int lx2, int w,
                                                int h, int x, int y, int *dx, int *dy) {
  int a = lines_of(lx, pw), b = lines_of(lx2, pw);
  int off = sfield ? lines_of(lx2 >> 1, pw) : 0;
  int xh = *dx & 1, yh = *dy & 1;
  int c0 = x + (*dx >> 1), r0 = y + (*dy >> 1);
  bool changed = false;
  if (c0 < 0) {
    c0 = 0, xh = 0, changed = true;
  } else if (c0 + w + xh > pw) {
    c0 = pw - w, xh = 0, changed = true;
  }
  int room = ph - 1 - off - b * (h - 1);  // lines left for a * r0 + a * yh
  if (room < 0 || c0 < 0) return false;
  if (r0 < 0) {
    r0 = 0, yh = 0, changed = true;
  } else if (a * (r0 + yh) > room) {
    r0 = room / a, yh = 0, changed = true;
  }
  if (changed) {
    *dx = 2 * (c0 - x) + xh;
    *dy = 2 * (r0 - y) + yh;
  }
  return true;
}

// The next macroblocks of the row mostly predict from the area right of
// this one: its rows' next cache lines are asked for while this one is
// predicted, as the reference picture is far out of cache by now. Only the
// luminance asks: a chrominance row's line 64 bytes on serves the next
// eight macroblocks, and asking for it again at every one costs more than
// the misses it saves.
inline void prefetch_ahead(const uint8_t *s, int lx2, int rows) {
  for (int j = 0; j < rows; ++j) __builtin_prefetch(s + j * lx2 + 64);
}

// Both chrominance planes share one geometry: the vector is clamped once
// for them.
void form_prediction(Decoder &d, uint8_t *const src[3], int sfield, int dfield, int lx, int lx2,
                     int h, int x, int y, int dx, int dy, int average) {
  const McDsp &mc = d.dsp.mc;
  uint8_t *const *cur = d.frames.current_frame;
  int vx = dx, vy = dy;
  if (clamp_vector(d.geom.Coded_Picture_Width, d.geom.Coded_Picture_Height, sfield, lx, lx2, 16, h,
                   x, y, &vx, &vy)) {
    const uint8_t *s = src[0] + (sfield ? lx2 >> 1 : 0);
    prefetch_ahead(s + lx * (y + (vy >> 1)) + x + (vx >> 1), lx2, h + (vy & 1));
    mc_predict(mc, s, cur[0] + (dfield ? lx2 >> 1 : 0), lx, lx2, 16, h, x, y, vx, vy, average);
  }
  const int cf = d.seq.chroma_format;
  lx = chroma_width(lx, cf), lx2 = chroma_width(lx2, cf);
  const int w = chroma_width(16, cf);
  x = chroma_width(x, cf), vx = chroma_vector_x(dx, cf);
  h = chroma_height(h, cf), y = chroma_height(y, cf), vy = chroma_vector_y(dy, cf);
  if (!clamp_vector(d.geom.Chroma_Width, d.geom.Chroma_Height, sfield, lx, lx2, w, h, x, y, &vx,
                    &vy))
    return;
  const int soff = sfield ? lx2 >> 1 : 0, doff = dfield ? lx2 >> 1 : 0;
  for (int cc = 1; cc < 3; ++cc)
    mc_predict(mc, src[cc] + soff, cur[cc] + doff, lx, lx2, w, h, x, y, vx, vy, average);
}

// A frame vector is clamped for the whole 16 x 16 area before the two
// interleaved halves are predicted, so that both halves move together. The
// clamped area then fits for either half and for the chrominance too, so
// halves of the same weight are predicted as one area of 16 lines.
void clamp_frame_vector(const Decoder &d, int bx, int by, int v[2]) {
  const int W = d.geom.Coded_Picture_Width;
  clamp_vector(W, d.geom.Coded_Picture_Height, 0, W, W, 16, 16, bx, by, &v[0], &v[1]);
}

// Where block comp of the macroblock at (bx, by) lies in the picture: its
// first sample and the distance of its rows.
uint8_t *block_destination(const Decoder &d, int comp, int bx, int by, int dct_type, int *iincr) {
  const bool frame = d.pic.picture_structure == FRAME_PICTURE;
  if (comp < 4) {
    const int W = d.geom.Coded_Picture_Width;
    int x = bx + ((comp & 1) << 3);
    if (frame && dct_type) {
      *iincr = 2 * W;
      return d.frames.current_frame[0] + W * (by + ((comp & 2) >> 1)) + x;
    }
    if (frame) {
      *iincr = W;
      return d.frames.current_frame[0] + W * (by + ((comp & 2) << 2)) + x;
    }
    *iincr = 2 * W;
    return d.frames.current_frame[0] + 2 * W * (by + ((comp & 2) << 2)) + x;
  }
  const int W = d.geom.Chroma_Width;
  int cc = (comp & 1) + 1;
  int x = chroma_width(bx, d.seq.chroma_format) + (comp & 8);
  int y = chroma_height(by, d.seq.chroma_format);
  if (frame && dct_type && d.seq.chroma_format != CHROMA420) {
    *iincr = 2 * W;
    return d.frames.current_frame[cc] + W * (y + ((comp & 2) >> 1)) + x;
  }
  if (frame) {
    *iincr = W;
    return d.frames.current_frame[cc] + W * (y + ((comp & 2) << 2)) + x;
  }
  *iincr = 2 * W;
  return d.frames.current_frame[cc] + 2 * W * (y + ((comp & 2) << 2)) + x;
}

// Adds one transformed block into the picture: clip(s + 128) for intra
// blocks (the level shift matching the zero DC predictor reset), clip(s + p)
// over the prediction p otherwise.
void Add_Block(Decoder &d, int comp, int bx, int by, int dct_type, int intra) {
  int iincr;
  uint8_t *rfp = block_destination(d, comp, bx, by, dct_type, &iincr);
  if (intra)
    d.dsp.recon.add_intra(d.base.block[comp], rfp, iincr);
  else
    d.dsp.recon.add_inter(d.base.block[comp], rfp, iincr);
}

// Frame picture, the zero vector (most often a skipped macroblock): the
// macroblock's own area of the reference, written or averaged, which lies
// inside the picture and needs no clamping.
void predict_in_place(Decoder &d, uint8_t *const ref[3], int bx, int by, int average) {
  const int cf = d.seq.chroma_format;
  for (int cc = 0; cc < 3; ++cc) {
    const bool luma = cc == 0;
    const int W = d.geom.Coded_Picture_Width, lx = luma ? W : chroma_width(W, cf);
    const int x = luma ? bx : chroma_width(bx, cf), y = luma ? by : chroma_height(by, cf);
    const int w = luma ? 16 : chroma_width(16, cf), h = luma ? 16 : chroma_height(16, cf);
    if (luma) prefetch_ahead(ref[cc] + lx * y + x, lx, h);
    mc_predict(d.dsp.mc, ref[cc], d.frames.current_frame[cc], lx, lx, w, h, x, y, 0, 0, average);
  }
}

// Frame picture, frame vector pmv: two interleaved halves interpolating
// across frame lines, each written or averaged by its weight (2: none).
void predict_frame_vector(Decoder &d, uint8_t *const ref[3], const int pmv[2], int bx, int by,
                          int stwtop, int stwbot) {
  const int W = d.geom.Coded_Picture_Width;
  if (pmv[0] == 0 && pmv[1] == 0 && stwtop == stwbot && stwtop < 2)
    return predict_in_place(d, ref, bx, by, stwtop);
  int v[2] = {pmv[0], pmv[1]};
  clamp_frame_vector(d, bx, by, v);
  if (stwtop == stwbot && stwtop < 2) {
    form_prediction(d, ref, 0, 0, W, W, 16, bx, by, v[0], v[1], stwtop);
  } else {
    if (stwtop < 2) form_prediction(d, ref, 0, 0, W, 2 * W, 8, bx, by, v[0], v[1], stwtop);
    if (stwbot < 2) form_prediction(d, ref, 1, 1, W, 2 * W, 8, bx, by, v[0], v[1], stwbot);
  }
}

// Frame picture, the field vectors of direction s: each field of the
// macroblock from the reference field its select names.
void predict_field_vectors(Decoder &d, uint8_t *const ref[3], const int PMV[2][2][2],
                           const int sel[2][2], int s, int bx, int by, int stwtop, int stwbot) {
  const int W = d.geom.Coded_Picture_Width;
  if (stwtop < 2)
    form_prediction(d, ref, sel[0][s], 0, 2 * W, 2 * W, 8, bx, by >> 1, PMV[0][s][0],
                    PMV[0][s][1] >> 1, stwtop);
  if (stwbot < 2)
    form_prediction(d, ref, sel[1][s], 1, 2 * W, 2 * W, 8, bx, by >> 1, PMV[1][s][0],
                    PMV[1][s][1] >> 1, stwbot);
}

// Frame picture, dual prime: each field the mean of its same-parity
// prediction and the opposite-parity one of the derived vector.
void predict_frame_dual_prime(Decoder &d, uint8_t *const fwd[3], const int PMV[2][2][2],
                              const int dmvector[2], int bx, int by, int stwtop, int stwbot) {
  const int W = d.geom.Coded_Picture_Width;
  int DMV[2][2];
  Dual_Prime_Arithmetic(d, DMV, dmvector, PMV[0][0][0], PMV[0][0][1] >> 1);
  if (stwtop < 2) {
    form_prediction(d, fwd, 0, 0, 2 * W, 2 * W, 8, bx, by >> 1, PMV[0][0][0], PMV[0][0][1] >> 1, 0);
    form_prediction(d, fwd, 1, 0, 2 * W, 2 * W, 8, bx, by >> 1, DMV[0][0], DMV[0][1], 1);
  }
  if (stwbot < 2) {
    form_prediction(d, fwd, 1, 1, 2 * W, 2 * W, 8, bx, by >> 1, PMV[0][0][0], PMV[0][0][1] >> 1, 0);
    form_prediction(d, fwd, 0, 1, 2 * W, 2 * W, 8, bx, by >> 1, DMV[1][0], DMV[1][1], 1);
  }
}

// Field picture, forward (or the zero vector of a P macroblock without one).
void predict_field_forward(Decoder &d, int macroblock_type, int motion_type, const int PMV[2][2][2],
                           const int sel[2][2], const int dmvector[2], int bx, int by, int stwtop) {
  const int W = d.geom.Coded_Picture_Width;
  uint8_t **fwd = d.frames.forward_reference_frame, **bwd = d.frames.backward_reference_frame;
  const int f = d.pic.picture_structure == BOTTOM_FIELD;
  // The opposite-parity field of a P frame's second field is the first
  // field of the same frame, already decoded into backward_reference_frame.
  auto source = [&](int select) {
    return (d.pic.picture_coding_type == P_TYPE && d.output.Second_Field && select != f) ? bwd
                                                                                         : fwd;
  };
  if (motion_type == MC_FIELD || !(macroblock_type & MACROBLOCK_MOTION_FORWARD)) {
    if (stwtop < 2)
      form_prediction(d, source(sel[0][0]), sel[0][0], 0, 2 * W, 2 * W, 16, bx, by, PMV[0][0][0],
                      PMV[0][0][1], stwtop);
  } else if (motion_type == MC_16X8) {
    if (stwtop < 2) {
      form_prediction(d, source(sel[0][0]), sel[0][0], 0, 2 * W, 2 * W, 8, bx, by, PMV[0][0][0],
                      PMV[0][0][1], stwtop);
      form_prediction(d, source(sel[1][0]), sel[1][0], 0, 2 * W, 2 * W, 8, bx, by + 8, PMV[1][0][0],
                      PMV[1][0][1], stwtop);
    }
  } else if (motion_type == MC_DMV) {
    uint8_t **other = d.output.Second_Field ? bwd : fwd;
    int DMV[2][2];
    Dual_Prime_Arithmetic(d, DMV, dmvector, PMV[0][0][0], PMV[0][0][1]);
    form_prediction(d, fwd, f, 0, 2 * W, 2 * W, 16, bx, by, PMV[0][0][0], PMV[0][0][1], 0);
    form_prediction(d, other, !f, 0, 2 * W, 2 * W, 16, bx, by, DMV[0][0], DMV[0][1], 1);
  } else {
    if (!d.opt.Quiet_Flag) Message(d, stderr, "invalid motion_type\n");
  }
}

// Field picture, backward.
void predict_field_backward(Decoder &d, int motion_type, const int PMV[2][2][2],
                            const int sel[2][2], int bx, int by, int stwtop) {
  const int W = d.geom.Coded_Picture_Width;
  uint8_t **bwd = d.frames.backward_reference_frame;
  if (motion_type == MC_FIELD) {
    form_prediction(d, bwd, sel[0][1], 0, 2 * W, 2 * W, 16, bx, by, PMV[0][1][0], PMV[0][1][1],
                    stwtop);
  } else if (motion_type == MC_16X8) {
    form_prediction(d, bwd, sel[0][1], 0, 2 * W, 2 * W, 8, bx, by, PMV[0][1][0], PMV[0][1][1],
                    stwtop);
    form_prediction(d, bwd, sel[1][1], 0, 2 * W, 2 * W, 8, bx, by + 8, PMV[1][1][0], PMV[1][1][1],
                    stwtop);
  } else {
    if (!d.opt.Quiet_Flag) Message(d, stderr, "invalid motion_type\n");
  }
}

}  // namespace

void form_predictions(Decoder &d, int bx, int by, int macroblock_type, int motion_type,
                      int PMV[2][2][2], int motion_vertical_field_select[2][2], int dmvector[2],
                      int stwtype) {
  const int(*sel)[2] = motion_vertical_field_select;
  int stwtop = stwtype % 3, stwbot = stwtype / 3;  // 0 write, 1 average, 2 none
  uint8_t **fwd = d.frames.forward_reference_frame, **bwd = d.frames.backward_reference_frame;
  const bool frame = d.pic.picture_structure == FRAME_PICTURE;

  if ((macroblock_type & MACROBLOCK_MOTION_FORWARD) || d.pic.picture_coding_type == P_TYPE) {
    if (!frame)
      predict_field_forward(d, macroblock_type, motion_type, PMV, sel, dmvector, bx, by, stwtop);
    else if (motion_type == MC_FRAME || !(macroblock_type & MACROBLOCK_MOTION_FORWARD))
      predict_frame_vector(d, fwd, PMV[0][0], bx, by, stwtop, stwbot);
    else if (motion_type == MC_FIELD)
      predict_field_vectors(d, fwd, PMV, sel, 0, bx, by, stwtop, stwbot);
    else if (motion_type == MC_DMV)
      predict_frame_dual_prime(d, fwd, PMV, dmvector, bx, by, stwtop, stwbot);
    else if (!d.opt.Quiet_Flag)
      Message(d, stderr, "invalid motion_type\n");
    stwtop = stwbot = 1;  // a following backward prediction is averaged
  }

  if (macroblock_type & MACROBLOCK_MOTION_BACKWARD) {
    if (!frame)
      predict_field_backward(d, motion_type, PMV, sel, bx, by, stwtop);
    else if (motion_type == MC_FRAME)
      predict_frame_vector(d, bwd, PMV[0][1], bx, by, stwtop, stwbot);
    else
      predict_field_vectors(d, bwd, PMV, sel, 1, bx, by, stwtop, stwbot);
  }
}

// Whether a block without coefficients leaves the prediction unchanged: its
// inverse transform (of nothing, or for MPEG-2 of the lone mismatch-control
// coefficient) is all zero. Such blocks are then not transformed at all.
bool empty_block_is_invisible(const Decoder &d, bool saturate) {
  int16_t b[64] = {};
  if (saturate) d.dsp.recon.saturate(b);
  d.dsp.idct.idct(b);
  for (int v : b)
    if (v) return false;
  return true;
}

// A block holding only its DC term, where the transform makes one level of
// it (after saturation and mismatch control when `saturate`): filled with
// that level. False, leaving the block alone, where it must be transformed.
bool fill_dc_only(const Decoder &d, int16_t *bp, bool saturate) {
  const IdctDcLevels &t = d.dsp.idct_dc;
  int dc = bp[0];
  if (saturate)
    dc = iquant_saturate(dc);
  else if (dc < iquant_min || dc > iquant_max)
    return false;
  const int16_t level = (saturate ? t.saturated : t.plain)[dc - iquant_min];
  if (level == IdctDcLevels::kNotUniform) return false;
  for (int k = 0; k < 64; ++k) bp[k] = level;
  return true;
}

// Reconstructs the macroblock; snr_cbp names the blocks to which SNR
// enhancement coefficients are added first.
void motion_compensation(Decoder &d, Macroblock &m, int MBA, bool skip_empty, bool saturate,
                         int snr_cbp) {
  int bx = 16 * (MBA % d.geom.mb_width), by = 16 * (MBA / d.geom.mb_width);
  const int intra = m.macroblock_type & MACROBLOCK_INTRA;
  if (!intra)
    form_predictions(d, bx, by, m.macroblock_type, m.motion_type, m.PMV,
                     m.motion_vertical_field_select, m.dmvector, m.stwtype);
  if (!intra && skip_empty && m.coded_block_pattern == 0 && snr_cbp == 0) return;
  const int block_count = d.geom.block_count;
  for (int comp = 0; comp < block_count; ++comp) {
    const int bit = 1 << (block_count - 1 - comp);
    int16_t *bp = d.base.block[comp];
    if (snr_cbp & bit) {
      // Kept within 16 bits; saturation brings it into range just below.
      const int16_t *ep = d.enhan.block[comp];
      for (int i = 0; i < 64; ++i) {
        int v = bp[i] + ep[i];
        bp[i] = int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
      }
    } else if (!intra && skip_empty && !(m.coded_block_pattern & bit)) {
      continue;
    }
    const bool dc_only =
        (m.coded_block_pattern & bit) && (d.base.dc_only_blocks >> comp & 1) && !(snr_cbp & bit);
    if (!(dc_only && fill_dc_only(d, bp, saturate))) {
      if (d.dsp.idct_add) {
        // Saturation, transform and add in one pass, which clears the block.
        int iincr;
        uint8_t *rfp = block_destination(d, comp, bx, by, m.dct_type, &iincr);
        d.dsp.recon.idct_add[intra != 0][saturate](bp, rfp, iincr);
        continue;
      }
      if (saturate) d.dsp.recon.saturate(bp);
      d.dsp.idct.idct(bp);
    }
    Add_Block(d, comp, bx, by, m.dct_type, intra);
    clear_block(bp);
  }
}

}  // namespace quell::dec
