// Picture layer: one slice per macroblock row; per macroblock the quantiser
// from rate control, quantisation, coded block pattern, skip decision and
// the macroblock header, vectors and blocks. The predictors kept here (DC,
// motion vectors, quantiser in force) track what a decoder will hold.
#include "encoder/putpic.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/parallel.h"
#include "common/startcode.h"
#include "encoder/puthdr.h"
#include "encoder/putmpg.h"
#include "encoder/putvlc.h"
#include "encoder/quantize.h"
#include "encoder/ratectl.h"

namespace quell::enc {

namespace {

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
void put_slice_header(const Encoder &e, const VlcOut &o, int j, MacroblockPredictors &pred) {
  BitWriter &bits = o.bits;
  bits.alignbits();
  if (!e.param.mpeg1 && e.param.vertical_size > 2800) {
    bits.putbits(SLICE_START_CODE_MIN + (j & 127), 32);
    bits.putbits(j >> 7, 3);
  } else {
    bits.putbits(SLICE_START_CODE_MIN + j, 32);
  }
  bits.putbits(quantiser_scale_code(o.pic, pred.quant_in_force), 5);
  bits.putbits(0, 1);  // extra_bit_slice
  reset_dc(o.pic);
  reset_pmv(pred.PMV);
  pred.mbainc = 1;
}

// Whether macroblock k (column i) without coded blocks goes out as skipped.
// A slice must begin and end with a coded macroblock.
bool try_skip(const Encoder &e, const VlcOut &o, int i, int k, int t, MacroblockPredictors &pred) {
  if (i == 0 || i == e.geom.mb_width - 1) return false;
  if (e.pic.pict_type == P_TYPE && !(t & MB_FORWARD)) {
    reset_dc(o.pic);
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
void put_macroblock(const Encoder &e, const VlcOut &o, const macroblock_info &mb, const Block *blk,
                    int t, MacroblockPredictors &pred) {
  BitWriter &bits = o.bits;
  const int bc = e.geom.block_count;
  const int cbp = mb.cbp;
  putaddrinc(o, pred.mbainc);
  putmbtype(o, e.pic.pict_type, t);
  if ((t & (MB_FORWARD | MB_BACKWARD)) && !e.pic.frame_pred_dct) bits.putbits(mb.motion_type, 2);
  if (e.pic.pict_struct == FRAME_PICTURE && cbp && !e.pic.frame_pred_dct)
    bits.putbits(mb.dct_type, 1);
  if (t & MB_QUANT) {
    bits.putbits(quantiser_scale_code(e.pic, mb.mquant), 5);
    pred.quant_in_force = mb.mquant;
  }
  if (t & MB_FORWARD) putmvs(o, mb, pred.PMV, 0, e.pic.forw_hor_f_code, e.pic.forw_vert_f_code);
  if (t & MB_BACKWARD) putmvs(o, mb, pred.PMV, 1, e.pic.back_hor_f_code, e.pic.back_vert_f_code);
  if (t & MB_PATTERN) {
    putcbp(o, (cbp >> (bc - 6)) & 63);
    if (e.param.chroma_format != CHROMA420) bits.putbits(cbp, bc - 6);
  }
  for (int b = 0; b < bc; b++) {
    if (!(cbp & (1 << (bc - 1 - b)))) continue;
    if (t & MB_INTRA)
      putintrablk(o, blk[b], b < 4 ? 0 : (b & 1) + 1);
    else
      putnonintrablk(o, blk[b]);
  }
}

// Minimal coding: an intra macroblock keeps its DC coefficients, sent at
// the quantiser in force (it scales no DC); any other loses its residual.
// The reconstruction reads the blocks whatever the pattern, so what is not
// sent is cleared.
int keep_dc_only(const Encoder &e, Block *blk, bool intra, int cbp,
                 const MacroblockPredictors &pred, macroblock_info &mb) {
  mb.mquant = pred.quant_in_force;
  for (int b = 0; b < e.geom.block_count; b++)
    std::fill(blk[b] + (intra ? 1 : 0), blk[b] + 64, int16_t{0});
  return intra ? cbp : 0;
}

// Minimal coding of a P or B macroblock takes the prediction a skipped one
// would have: in P the zero vector from the field of the same parity, in B
// the directions of the macroblock before it (forward after an intra one)
// with the vectors the decoder predicts. The picture's prediction is then
// formed again.
// Whether a 16-sample block at pos, moved by the half-sample vector v,
// reads only samples 0 .. extent - 1.
bool block_inside(int pos, int v, int extent) {
  const int start = (2 * pos + v) >> 1;
  return start >= 0 && start + 16 + (v & 1) <= extent;
}

void take_skipped_prediction(Encoder &e, int k, const MacroblockPredictors &pred) {
  macroblock_info &mb = e.stores.mbinfo[k];
  const bool frame = e.pic.pict_struct == FRAME_PICTURE;
  const int parity = e.pic.pict_struct == BOTTOM_FIELD ? 1 : 0;
  int dirs = 0;
  if (e.pic.pict_type == B_TYPE) {
    const int before = k > 0 ? e.stores.mbinfo[k - 1].macroblock_type : MB_INTRA;
    dirs = before & MB_INTRA ? MB_FORWARD : before & (MB_FORWARD | MB_BACKWARD);
  }
  mb.macroblock_type = dirs;
  mb.motion_type = frame ? MC_FRAME : MC_FIELD;
  const int x = 16 * (k % e.geom.mb_width), y = 16 * (k / e.geom.mb_width);
  const int lines = frame ? e.geom.height : e.geom.height2;
  for (int s = 0; s < 2; s++) {
    const bool used = dirs & (s == 0 ? MB_FORWARD : MB_BACKWARD);
    const int vx = used ? pred.PMV[0][s][0] : 0, vy = used ? pred.PMV[0][s][1] : 0;
    // A predicted vector may point off the picture at its edge: then the
    // zero vector, sent rather than skipped.
    const bool inside = block_inside(x, vx, e.geom.width) && block_inside(y, vy, lines);
    mb.vectors[0][s][0] = inside ? vx : 0;
    mb.vectors[0][s][1] = inside ? vy : 0;
    mb.field_select[0][s] = parity;
  }
  e.rc.prediction_changed = true;
}

// Macroblock k at quantiser mquant: its quantisation and coded block
// pattern. Minimal coding keeps only the DC coefficients of an intra
// macroblock of an I picture and no residual of any other.
void quantise_macroblock(Encoder &e, int k, const MacroblockPredictors &pred, int mquant,
                         bool minimal) {
  macroblock_info &mb = e.stores.mbinfo[k];
  Block *blk = e.stores.blocks + static_cast<size_t>(k) * e.geom.block_count;
  if (minimal && e.pic.pict_type != I_TYPE) take_skipped_prediction(e, k, pred);
  const int t = mb.macroblock_type;
  mb.mquant = mquant;
  int cbp = quant_macroblock_planned(e, k, blk, t & MB_INTRA, mb.mquant);
  if (minimal) cbp = keep_dc_only(e, blk, t & MB_INTRA, cbp, pred, mb);
  mb.cbp = cbp;
}

// The quantised macroblock k (column i), skipped or written.
void put_quantised_macroblock(Encoder &e, const VlcOut &o, int i, int k,
                              MacroblockPredictors &pred) {
  macroblock_info &mb = e.stores.mbinfo[k];
  const Block *blk = e.stores.blocks + static_cast<size_t>(k) * e.geom.block_count;
  int t = mb.macroblock_type;
  const int cbp = mb.cbp;
  if (cbp && !(t & MB_INTRA)) t |= MB_PATTERN;

  // A macroblock without coded blocks never carries a quantiser.
  if (cbp && mb.mquant != pred.quant_in_force) t |= MB_QUANT;

  if (cbp == 0 && try_skip(e, o, i, k, t, pred)) {
    mb.macroblock_type = t;
    mb.skipped = 1;
    pred.mbainc++;
    return;
  }
  mb.skipped = 0;

  // An uncoded P macroblock that cannot be skipped goes out as forward
  // predicted with the zero vector motion estimation left for it.
  if (e.pic.pict_type == P_TYPE && cbp == 0 && !(t & MB_FORWARD)) t |= MB_FORWARD;

  put_macroblock(e, o, mb, blk, t, pred);

  // No concealment vectors are sent, so intra macroblocks reset the
  // vector predictors; non-intra ones reset the DC predictors.
  if (t & MB_INTRA) {
    reset_pmv(pred.PMV);
  } else {
    reset_dc(o.pic);
    if (e.pic.pict_type == P_TYPE && !(t & MB_FORWARD)) reset_pmv(pred.PMV);
  }

  mb.macroblock_type = t;
  pred.mbainc = 1;
}

void write_macroblock(Encoder &e, int i, int k, MacroblockPredictors &pred, int mquant,
                      bool minimal) {
  quantise_macroblock(e, k, pred, mquant, minimal);
  put_quantised_macroblock(e, e, i, k, pred);
}

// More bits than any macroblock takes: twelve blocks of 64 longest escape
// codes, plus its header and vectors. With this much left beyond the
// reserve, the macroblock needs no trial.
constexpr int64_t kMaxMacroblockBits = 12 * 64 * 28 + 400;

// Whether macroblock k, started when `now` bits have been written, is
// coded on trial: whether it might end beyond the bits left to it.
bool needs_trial(const Encoder &e, int k, int64_t now) {
  return e.rc.bits_limit - e.rc.reserve[k + 1] - now <= kMaxMacroblockBits;
}

// What a trial of a macroblock changes, to go back to before it.
struct MacroblockTrial {
  macroblock_info mb;
  std::vector<int16_t> blocks;
  MacroblockPredictors pred;
  int dc[3];
  BitWriter::Mark mark;
};

MbCoding next_coding(MbCoding c) {
  return c == MbCoding::normal ? MbCoding::coarsest : MbCoding::minimal;
}

// Macroblock k: the rate control's quantiser, unless the bits left before
// the picture's decoding time, less the reserve for the macroblocks after
// it, do not allow it; then the coarsest quantiser, and at last the fewest
// bits.
void code_macroblock(Encoder &e, int i, int k, MacroblockPredictors &pred) {
  RateControl &rc = e.rc;
  const int computed = rc_calc_mquant(e, k);
  MbCoding coding = rc_guard_start_mb(e, k);
  auto mquant_for = [&](MbCoding c) {
    return c == MbCoding::normal     ? computed
           : c == MbCoding::coarsest ? rc_coarsest_mquant(e)
                                     : pred.quant_in_force;
  };
  const int64_t limit = rc.bits_limit - rc.reserve[k + 1];
  if (!needs_trial(e, k, e.bits.bitcount())) {
    write_macroblock(e, i, k, pred, mquant_for(coding), false);
  } else {
    const size_t bc = e.geom.block_count;
    int16_t *blk = e.stores.blocks[static_cast<size_t>(k) * bc];
    e.bits.hold();
    MacroblockTrial before{e.stores.mbinfo[k],
                           std::vector<int16_t>(blk, blk + 64 * bc),
                           pred,
                           {e.pic.dc_dct_pred[0], e.pic.dc_dct_pred[1], e.pic.dc_dct_pred[2]},
                           e.bits.mark()};
    for (;;) {
      write_macroblock(e, i, k, pred, mquant_for(coding), coding == MbCoding::minimal);
      if (coding == MbCoding::minimal || e.bits.bitcount() <= limit) break;
      e.bits.rollback(before.mark);
      e.stores.mbinfo[k] = before.mb;
      std::copy(before.blocks.begin(), before.blocks.end(), blk);
      pred = before.pred;
      std::copy(before.dc, before.dc + 3, e.pic.dc_dct_pred);
      coding = next_coding(coding);
      if (rc.coarse_from < 0) rc.coarse_from = k;  // short of bits: coarse from here on
    }
    e.bits.release();
    if (coding == MbCoding::minimal) rc.minimal_mbs++;
  }
  rc.Q += e.stores.mbinfo[k].mquant - computed;
}

// The quality mode knows every quantiser before it writes a bit: while the
// rate control does not look at the bits spent, each slice can be coded on
// its own and the slices joined. The feedback of the first picture of a
// type looks at them, and so may the underflow guard: whether it would have
// acted shows only once the slices' sizes are known, and from the slice
// where it would have, the picture is coded again macroblock by macroblock.
// Returns the first row left to code, with the rows before it written and
// pred as it stands at its start.
int code_slices_apart(Encoder &e, MacroblockPredictors &pred) {
  const int rows = e.geom.mb_height2, w = e.geom.mb_width, n = w * rows;
  const size_t bc = e.geom.block_count;
  if (!e.param.quality || e.param.threads <= 1 || rows < 2) return 0;
  if (e.quality.first_of_type && e.rc.T > 0) return 0;  // the feedback reads the bits
  if (e.rc.coarse_from >= 0 || e.rc.guard_scale != 1.0) return 0;

  // Quantisers and coded block patterns, keeping what a second coding needs.
  SlicesApartScratch &a = e.apart;
  std::vector<macroblock_info> &saved_mb = a.saved_mb;
  saved_mb.assign(e.stores.mbinfo.begin(), e.stores.mbinfo.begin() + n);
  std::vector<int16_t> &saved_blocks = a.saved_blocks;
  saved_blocks.resize(static_cast<size_t>(n) * bc * 64);
  std::vector<int> &computed = a.computed;
  computed.resize(n);
  quell::parallel_for(rows, e.param.threads, [&](int j, int) {
    std::memcpy(saved_blocks.data() + static_cast<size_t>(j) * w * bc * 64,
                e.stores.blocks[static_cast<size_t>(j) * w * bc], sizeof(Block) * w * bc);
    for (int k = j * w; k < (j + 1) * w; k++) {
      computed[k] = rc_quality_mquant(e, k);
      quantise_macroblock(e, k, pred, computed[k], false);
    }
  });

  // The quantiser in force at each slice's start: a macroblock with coded
  // blocks sends its own when it differs.
  std::vector<SliceApart> &slices = a.slices;
  slices.resize(rows);
  for (SliceApart &s : slices) s.failed = false;
  int quant = pred.quant_in_force;
  for (int j = 0; j < rows; j++) {
    slices[j].quant_start = quant;
    for (int k = j * w; k < (j + 1) * w; k++)
      if (e.stores.mbinfo[k].cbp && e.stores.mbinfo[k].mquant != quant)
        quant = e.stores.mbinfo[k].mquant;
  }

  quell::parallel_for(rows, e.param.threads, [&](int j, int) {
    SliceApart &s = slices[j];
    s.bits.initbits();
    s.pic = e.pic;
    s.ends.resize(w);
    const VlcOut o(s.bits, s.pic, e.param);
    MacroblockPredictors p;
    p.quant_in_force = s.quant_start;
    try {
      put_slice_header(e, o, j, p);
      s.header_bits = s.bits.bitcount();
      for (int i = 0; i < w; i++) {
        put_quantised_macroblock(e, o, i, j * w + i, p);
        s.ends[i] = s.bits.bitcount();
      }
    } catch (...) {
      s.failed = true;
    }
    s.quant_end = p.quant_in_force;
  });

  // Join the slices while the rate control would have seen nothing to act
  // on: no trial of a macroblock near the limit, no pace the guard finds
  // too fast.
  RateControl &rc = e.rc;
  int j = 0;
  for (; j < rows; j++) {
    const SliceApart &s = slices[j];
    if (s.failed || s.quant_start != pred.quant_in_force) break;
    const int64_t start = (e.bits.bitcount() + 7) / 8 * 8;  // after the alignment
    bool plain = true;
    for (int i = 0; i < w && plain; i++) {
      const int k = j * w + i;
      const int64_t now = start + (i == 0 ? s.header_bits : s.ends[i - 1]);
      plain = !rc_guard_pace_too_fast(e, k, now) && !needs_trial(e, k, now);
    }
    if (!plain) break;
    e.bits.alignbits();
    e.bits.append(s.bits);
    for (int k = j * w; k < (j + 1) * w; k++) {
      // What rc_calc_mquant and code_macroblock count.
      rc.actsum += e.stores.mbinfo[k].activity;
      rc.Q += computed[k];
      rc.Q += e.stores.mbinfo[k].mquant - computed[k];
    }
    pred.quant_in_force = s.quant_end;
    std::copy(s.pic.dc_dct_pred, s.pic.dc_dct_pred + 3, e.pic.dc_dct_pred);
  }
  // The rows from j on are coded again from what they held before.
  if (j < rows) {
    std::copy(saved_mb.begin() + j * w, saved_mb.end(), e.stores.mbinfo.begin() + j * w);
    std::memcpy(e.stores.blocks[static_cast<size_t>(j) * w * bc],
                saved_blocks.data() + static_cast<size_t>(j) * w * bc * 64,
                sizeof(Block) * (n - j * w) * bc);
  }
  return j;
}

void code_picture_rows(Encoder &e, const uint8_t *frame,
                       const quell::FunctionRef<void(int row)> *row_coded) {
  // MPEG-1 has no slice_vertical_position_extension: slice start codes
  // number at most 175 macroblock rows.
  if (e.param.mpeg1 && e.geom.mb_height2 > 175)
    error("vertical_size must not exceed 2800 lines (MPEG-1)");

  rc_init_pict(e, frame);
  putpicthdr(e);
  if (!e.param.mpeg1) putpictcodext(e);

  MacroblockPredictors pred;
  pred.quant_in_force = rc_start_mb(e);
  const int apart = code_slices_apart(e, pred);
  if (row_coded)
    for (int j = 0; j < apart; j++) (*row_coded)(j);
  int k = apart * e.geom.mb_width;
  for (int j = apart; j < e.geom.mb_height2; j++) {
    put_slice_header(e, e, j, pred);
    for (int i = 0; i < e.geom.mb_width; i++, k++) code_macroblock(e, i, k, pred);
    if (row_coded) (*row_coded)(j);
  }

  rc_update_pict(e);
  vbv_end_of_picture(e);
}

}  // namespace

void putpict(Encoder &e, const uint8_t *frame) { code_picture_rows(e, frame, nullptr); }

void putpict(Encoder &e, const uint8_t *frame, quell::FunctionRef<void(int row)> row_coded) {
  code_picture_rows(e, frame, &row_coded);
}

void putmvs(const VlcOut &e, const macroblock_info &mb, int PMV[2][2][2], int s, int hor_f_code,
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
