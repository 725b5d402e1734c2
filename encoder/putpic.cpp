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

int quantiser_scale_code(const Encoder &e, int mquant) {
  return e.pic.q_scale_type ? map_non_linear_mquant[mquant] : mquant >> 1;
}

void reset_dc(Encoder &e) {
  e.pic.dc_dct_pred[0] = e.pic.dc_dct_pred[1] = e.pic.dc_dct_pred[2] = 0;
}

void reset_pmv(int PMV[2][2][2]) { std::memset(PMV, 0, sizeof(int) * 8); }

// A B macroblock without coded blocks may be skipped when a decoder would
// rebuild exactly its prediction: same directions as the macroblock before
// it, the default motion type, vectors equal to the predictors and, in field
// pictures, the reference field of the same parity.
bool b_skippable(const Encoder &e, const macroblock_info &mb, int t, int prev_type,
                 const int PMV[2][2][2]) {
  constexpr int dirs = MB_FORWARD | MB_BACKWARD;
  if (!(t & dirs)) return false;
  if ((t & dirs) != (prev_type & dirs)) return false;
  const bool frame = e.pic.pict_struct == FRAME_PICTURE;
  if (mb.motion_type != (frame ? MC_FRAME : MC_FIELD)) return false;
  const int same_parity = e.pic.pict_struct == BOTTOM_FIELD ? 1 : 0;
  for (int s = 0; s < 2; s++) {
    if (!(t & (s == 0 ? MB_FORWARD : MB_BACKWARD))) continue;
    if (mb.vectors[0][s][0] != PMV[0][s][0] || mb.vectors[0][s][1] != PMV[0][s][1]) return false;
    if (!frame && mb.field_select[0][s] != same_parity) return false;
  }
  return true;
}

}  // namespace

void putpict(Encoder &e, const uint8_t *frame) {
  // MPEG-1 has no slice_vertical_position_extension: slice start codes
  // number at most 175 macroblock rows.
  if (e.param.mpeg1 && e.geom.mb_height2 > 175)
    error("vertical_size must not exceed 2800 lines (MPEG-1)");

  BitWriter &bits = e.bits;
  rc_init_pict(e, frame);
  putpicthdr(e);
  if (!e.param.mpeg1) putpictcodext(e);

  int quant_in_force = rc_start_mb(e);
  const int bc = e.geom.block_count;
  const bool long_slices = !e.param.mpeg1 && e.param.vertical_size > 2800;
  int PMV[2][2][2] = {};
  int mbainc = 1;

  int k = 0;
  for (int j = 0; j < e.geom.mb_height2; j++) {
    // Slice header.
    bits.alignbits();
    if (long_slices) {
      bits.putbits(SLICE_MIN_START + (j & 127), 32);
      bits.putbits(j >> 7, 3);
    } else {
      bits.putbits(SLICE_MIN_START + j, 32);
    }
    bits.putbits(quantiser_scale_code(e, quant_in_force), 5);
    bits.putbits(0, 1);  // extra_bit_slice
    reset_dc(e);
    reset_pmv(PMV);
    mbainc = 1;

    for (int i = 0; i < e.geom.mb_width; i++, k++) {
      macroblock_info &mb = e.stores.mbinfo[k];
      Block *blk = e.stores.blocks + static_cast<size_t>(k) * bc;
      int t = mb.macroblock_type;
      mb.mquant = rc_calc_mquant(e, k);

      int cbp = 0;
      if (t & MB_INTRA) {
        for (int b = 0; b < bc; b++)
          quant_intra(e, blk[b], blk[b], e.param.dc_prec, e.param.intra_q, mb.mquant);
        cbp = (1 << bc) - 1;
      } else {
        for (int b = 0; b < bc; b++)
          cbp = 2 * cbp + quant_non_intra(e, blk[b], blk[b], e.param.inter_q, mb.mquant);
        if (cbp) t |= MB_PATTERN;
      }
      mb.cbp = cbp;

      // A macroblock without coded blocks never carries a quantiser.
      if (cbp && mb.mquant != quant_in_force) t |= MB_QUANT;

      // A slice must begin and end with a coded macroblock.
      if (cbp == 0 && i != 0 && i != e.geom.mb_width - 1) {
        bool skip = false;
        if (e.pic.pict_type == P_TYPE && !(t & MB_FORWARD)) {
          skip = true;
          reset_dc(e);
          reset_pmv(PMV);
        } else if (e.pic.pict_type == B_TYPE) {
          skip = b_skippable(e, mb, t, e.stores.mbinfo[k - 1].macroblock_type, PMV);
        }
        if (skip) {
          mb.macroblock_type = t;
          mb.skipped = 1;
          mbainc++;
          continue;
        }
      }
      mb.skipped = 0;

      // An uncoded P macroblock that cannot be skipped goes out as forward
      // predicted with the zero vector motion estimation left for it.
      if (e.pic.pict_type == P_TYPE && cbp == 0 && !(t & MB_FORWARD)) t |= MB_FORWARD;

      putaddrinc(e, mbainc);
      putmbtype(e, e.pic.pict_type, t);
      if ((t & (MB_FORWARD | MB_BACKWARD)) && !e.pic.frame_pred_dct)
        bits.putbits(mb.motion_type, 2);
      if (e.pic.pict_struct == FRAME_PICTURE && cbp && !e.pic.frame_pred_dct)
        bits.putbits(mb.dct_type, 1);
      if (t & MB_QUANT) {
        bits.putbits(quantiser_scale_code(e, mb.mquant), 5);
        quant_in_force = mb.mquant;
      }
      if (t & MB_FORWARD)
        putmvs(e, mb.vectors, PMV, mb.field_select, mb.dmvector, 0, mb.motion_type,
               e.pic.forw_hor_f_code, e.pic.forw_vert_f_code);
      if (t & MB_BACKWARD)
        putmvs(e, mb.vectors, PMV, mb.field_select, mb.dmvector, 1, mb.motion_type,
               e.pic.back_hor_f_code, e.pic.back_vert_f_code);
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

      // No concealment vectors are sent, so intra macroblocks reset the
      // vector predictors; non-intra ones reset the DC predictors.
      if (t & MB_INTRA) {
        reset_pmv(PMV);
      } else {
        reset_dc(e);
        if (e.pic.pict_type == P_TYPE && !(t & MB_FORWARD)) reset_pmv(PMV);
      }

      mb.macroblock_type = t;
      mbainc = 1;
    }
  }

  rc_update_pict(e);
  vbv_end_of_picture(e);
}

void putmvs(Encoder &e, const int MV[2][2][2], int PMV[2][2][2], const int mv_field_sel[2][2],
            const int dmvector[2], int s, int motion_type, int hor_f_code, int vert_f_code) {
  BitWriter &bits = e.bits;
  auto set_both = [&](const int v[2]) {
    PMV[0][s][0] = PMV[1][s][0] = v[0];
    PMV[0][s][1] = PMV[1][s][1] = v[1];
  };
  if (e.pic.pict_struct == FRAME_PICTURE) {
    if (motion_type == MC_FRAME) {
      putmv(e, MV[0][s][0] - PMV[0][s][0], hor_f_code);
      putmv(e, MV[0][s][1] - PMV[0][s][1], vert_f_code);
      set_both(MV[0][s]);
    } else if (motion_type == MC_FIELD) {
      // Field vectors of a frame picture are held at frame scale but sent
      // at field scale vertically.
      for (int r = 0; r < 2; r++) {
        bits.putbits(mv_field_sel[r][s], 1);
        putmv(e, MV[r][s][0] - PMV[r][s][0], hor_f_code);
        putmv(e, (MV[r][s][1] >> 1) - (PMV[r][s][1] >> 1), vert_f_code);
      }
      PMV[0][s][0] = MV[0][s][0];
      PMV[0][s][1] = MV[0][s][1];
      PMV[1][s][0] = MV[1][s][0];
      PMV[1][s][1] = MV[1][s][1];
    } else {  // dual prime
      putmv(e, MV[0][s][0] - PMV[0][s][0], hor_f_code);
      putdmv(e, dmvector[0]);
      putmv(e, (MV[0][s][1] >> 1) - (PMV[0][s][1] >> 1), vert_f_code);
      putdmv(e, dmvector[1]);
      set_both(MV[0][s]);
    }
  } else {
    if (motion_type == MC_FIELD) {
      bits.putbits(mv_field_sel[0][s], 1);
      putmv(e, MV[0][s][0] - PMV[0][s][0], hor_f_code);
      putmv(e, MV[0][s][1] - PMV[0][s][1], vert_f_code);
      set_both(MV[0][s]);
    } else if (motion_type == MC_16X8) {
      for (int r = 0; r < 2; r++) {
        bits.putbits(mv_field_sel[r][s], 1);
        putmv(e, MV[r][s][0] - PMV[r][s][0], hor_f_code);
        putmv(e, MV[r][s][1] - PMV[r][s][1], vert_f_code);
      }
      PMV[0][s][0] = MV[0][s][0];
      PMV[0][s][1] = MV[0][s][1];
      PMV[1][s][0] = MV[1][s][0];
      PMV[1][s][1] = MV[1][s][1];
    } else {  // dual prime
      putmv(e, MV[0][s][0] - PMV[0][s][0], hor_f_code);
      putdmv(e, dmvector[0]);
      putmv(e, MV[0][s][1] - PMV[0][s][1], vert_f_code);
      putdmv(e, dmvector[1]);
      set_both(MV[0][s]);
    }
  }
}

}  // namespace quell::enc
