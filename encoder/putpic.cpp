// Picture layer: one slice per macroblock row; per macroblock the quantiser
// from rate control, quantisation, coded block pattern, skip decision and
// the macroblock header, vectors and blocks. The predictors kept here (DC,
// motion vectors, quantiser in force) track what a decoder will hold.
#include "encoder/putpic.h"

#include <cstring>

#include "encoder/puthdr.h"
#include "encoder/putmpg.h"
#include "encoder/putvlc.h"
#include "encoder/quantize.h"
#include "encoder/ratectl.h"

namespace quell::enc {

namespace {

constexpr int SLICE_MIN_START = 0x101;

int quantiser_scale_code(const CurrentPicture &pic, int mquant) {
  return pic.q_scale_type ? map_non_linear_mquant[mquant] : mquant >> 1;
}

void reset_dc(CurrentPicture &pic) {
  pic.dc_dct_pred[0] = pic.dc_dct_pred[1] = pic.dc_dct_pred[2] = 0;
}

void reset_pmv(int PMV[2][2][2]) { std::memset(PMV, 0, sizeof(int) * 8); }

// A B macroblock without coded blocks may be skipped when a decoder would
// rebuild exactly its prediction: same directions as the macroblock before
// it, the default motion type, vectors equal to the predictors and, in field
// pictures, the reference field of the same parity.
bool b_skippable(const CurrentPicture &pic, const macroblock_info &mb, int t, int prev_type,
                 const int PMV[2][2][2]) {
  constexpr int dirs = MB_FORWARD | MB_BACKWARD;
  if (!(t & dirs)) return false;
  if ((t & dirs) != (prev_type & dirs)) return false;
  const bool frame = pic.pict_struct == FRAME_PICTURE;
  if (mb.motion_type != (frame ? MC_FRAME : MC_FIELD)) return false;
  const int same_parity = pic.pict_struct == BOTTOM_FIELD ? 1 : 0;
  for (int s = 0; s < 2; s++) {
    if (!(t & (s == 0 ? MB_FORWARD : MB_BACKWARD))) continue;
    if (mb.vectors[0][s][0] != PMV[0][s][0] || mb.vectors[0][s][1] != PMV[0][s][1]) return false;
    if (!frame && mb.field_select[0][s] != same_parity) return false;
  }
  return true;
}

// What a decoder holds while it reads the macroblocks of a slice.
struct MacroblockPredictors {
  int PMV[2][2][2] = {};   // motion vector predictors [first/second][fwd/bwd][hor/vert]
  int mbainc = 1;          // address increment of the next coded macroblock
  int quant_in_force = 0;  // last quantiser sent (slice or macroblock header)
};

// One slice per macroblock row j; it resets every predictor.
void put_slice_header(Encoder &e, int j, MacroblockPredictors &pred) {
  BitWriter &bits = e.bits;
  bits.alignbits();
  if (!e.param.mpeg1 && e.param.vertical_size > 2800) {
    bits.putbits(SLICE_MIN_START + (j & 127), 32);
    bits.putbits(j >> 7, 3);
  } else {
    bits.putbits(SLICE_MIN_START + j, 32);
  }
  bits.putbits(quantiser_scale_code(e.pic, pred.quant_in_force), 5);
  bits.putbits(0, 1);  // extra_bit_slice
  reset_dc(e.pic);
  reset_pmv(pred.PMV);
  pred.mbainc = 1;
}

// Whether macroblock k (column i) without coded blocks goes out as skipped.
// A slice must begin and end with a coded macroblock.
bool try_skip(Encoder &e, int i, int k, int t, MacroblockPredictors &pred) {
  if (i == 0 || i == e.geom.mb_width - 1) return false;
  if (e.pic.pict_type == P_TYPE && !(t & MB_FORWARD)) {
    reset_dc(e.pic);
    reset_pmv(pred.PMV);
    return true;
  }
  if (e.pic.pict_type == B_TYPE)
    return b_skippable(e.pic, e.stores.mbinfo[k], t, e.stores.mbinfo[k - 1].macroblock_type,
                       pred.PMV);
  return false;
}

// Macroblock header, vectors, coded block pattern and blocks of a coded
// macroblock of type t.
void put_macroblock(Encoder &e, const macroblock_info &mb, Block *blk, int t,
                    MacroblockPredictors &pred) {
  BitWriter &bits = e.bits;
  const int bc = e.geom.block_count;
  const int cbp = mb.cbp;
  putaddrinc(e, pred.mbainc);
  putmbtype(e, e.pic.pict_type, t);
  if ((t & (MB_FORWARD | MB_BACKWARD)) && !e.pic.frame_pred_dct) bits.putbits(mb.motion_type, 2);
  if (e.pic.pict_struct == FRAME_PICTURE && cbp && !e.pic.frame_pred_dct)
    bits.putbits(mb.dct_type, 1);
  if (t & MB_QUANT) {
    bits.putbits(quantiser_scale_code(e.pic, mb.mquant), 5);
    pred.quant_in_force = mb.mquant;
  }
  if (t & MB_FORWARD) putmvs(e, mb, pred.PMV, 0, e.pic.forw_hor_f_code, e.pic.forw_vert_f_code);
  if (t & MB_BACKWARD) putmvs(e, mb, pred.PMV, 1, e.pic.back_hor_f_code, e.pic.back_vert_f_code);
  if (t & MB_PATTERN) {
    putcbp(e, (cbp >> (bc - 6)) & 63);
    if (e.param.chroma_format != CHROMA420) bits.putbits(cbp, bc - 6);
  }
  for (int b = 0; b < bc; b++) {
    if (!(cbp & (1 << (bc - 1 - b)))) continue;
    if (t & MB_INTRA)
      putintrablk(e, blk[b], b < 4 ? 0 : (b & 1) + 1);
    else
      putnonintrablk(e, blk[b]);
  }
}

// Macroblock k (column i): quantiser, quantisation, then skipped or written.
void code_macroblock(Encoder &e, int i, int k, MacroblockPredictors &pred) {
  macroblock_info &mb = e.stores.mbinfo[k];
  Block *blk = e.stores.blocks + static_cast<size_t>(k) * e.geom.block_count;
  int t = mb.macroblock_type;
  mb.mquant = rc_calc_mquant(e, k);
  const int cbp = mb.cbp = quant_macroblock(e, blk, t & MB_INTRA, mb.mquant);
  if (cbp && !(t & MB_INTRA)) t |= MB_PATTERN;

  // A macroblock without coded blocks never carries a quantiser.
  if (cbp && mb.mquant != pred.quant_in_force) t |= MB_QUANT;

  if (cbp == 0 && try_skip(e, i, k, t, pred)) {
    mb.macroblock_type = t;
    mb.skipped = 1;
    pred.mbainc++;
    return;
  }
  mb.skipped = 0;

  // An uncoded P macroblock that cannot be skipped goes out as forward
  // predicted with the zero vector motion estimation left for it.
  if (e.pic.pict_type == P_TYPE && cbp == 0 && !(t & MB_FORWARD)) t |= MB_FORWARD;

  put_macroblock(e, mb, blk, t, pred);

  // No concealment vectors are sent, so intra macroblocks reset the
  // vector predictors; non-intra ones reset the DC predictors.
  if (t & MB_INTRA) {
    reset_pmv(pred.PMV);
  } else {
    reset_dc(e.pic);
    if (e.pic.pict_type == P_TYPE && !(t & MB_FORWARD)) reset_pmv(pred.PMV);
  }

  mb.macroblock_type = t;
  pred.mbainc = 1;
}

}  // namespace

void putpict(Encoder &e, const uint8_t *frame) {
  // MPEG-1 has no slice_vertical_position_extension: slice start codes
  // number at most 175 macroblock rows.
  if (e.param.mpeg1 && e.geom.mb_height2 > 175)
    error("vertical_size must not exceed 2800 lines (MPEG-1)");

  rc_init_pict(e, frame);
  putpicthdr(e);
  if (!e.param.mpeg1) putpictcodext(e);

  MacroblockPredictors pred;
  pred.quant_in_force = rc_start_mb(e);
  int k = 0;
  for (int j = 0; j < e.geom.mb_height2; j++) {
    put_slice_header(e, j, pred);
    for (int i = 0; i < e.geom.mb_width; i++, k++) code_macroblock(e, i, k, pred);
  }

  rc_update_pict(e);
  vbv_end_of_picture(e);
}

void putmvs(Encoder &e, const macroblock_info &mb, int PMV[2][2][2], int s, int hor_f_code,
            int vert_f_code) {
  const auto &MV = mb.vectors;
  const bool frame = e.pic.pict_struct == FRAME_PICTURE;
  // Field vectors of a frame picture (two fields, or dual prime) are held at
  // frame scale but sent at field scale vertically.
  const int field_scale = frame ? 1 : 0;
  auto put_horizontal = [&](int r) { putmv(e, MV[r][s][0] - PMV[r][s][0], hor_f_code); };
  auto put_vertical = [&](int r, int shift) {
    putmv(e, (MV[r][s][1] >> shift) - (PMV[r][s][1] >> shift), vert_f_code);
  };
  auto predict_both_from = [&](int r) {
    PMV[0][s][0] = PMV[1][s][0] = MV[r][s][0];
    PMV[0][s][1] = PMV[1][s][1] = MV[r][s][1];
  };

  if (mb.motion_type == (frame ? MC_FRAME : MC_FIELD)) {
    // One vector; a field picture names its reference field.
    if (!frame) e.bits.putbits(mb.field_select[0][s], 1);
    put_horizontal(0);
    put_vertical(0, 0);
    predict_both_from(0);
  } else if (mb.motion_type == (frame ? MC_FIELD : MC_16X8)) {
    // Two vectors, each with its reference field and its own predictor.
    for (int r = 0; r < 2; r++) {
      e.bits.putbits(mb.field_select[r][s], 1);
      put_horizontal(r);
      put_vertical(r, field_scale);
    }
    for (int r = 0; r < 2; r++) {
      PMV[r][s][0] = MV[r][s][0];
      PMV[r][s][1] = MV[r][s][1];
    }
  } else {  // dual prime: each component followed by its differential
    put_horizontal(0);
    putdmv(e, mb.dmvector[0]);
    put_vertical(0, field_scale);
    putdmv(e, mb.dmvector[1]);
    predict_both_from(0);
  }
}

}  // namespace quell::enc
