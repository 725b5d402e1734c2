// Picture decoding: store rotation, slices, macroblocks (reconstructed by
// recon) and display-order output.
#include "decoder/getpic.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/startcode.h"
#include "decoder/getbits.h"
#include "decoder/getblk.h"
#include "decoder/gethdr.h"
#include "decoder/getvlc.h"
#include "decoder/motion.h"
#include "decoder/recon.h"
#include "decoder/spatscal.h"
#include "decoder/store.h"
#include "decoder/subspic.h"
#include "decoder/threads.h"

namespace quell::dec {

namespace {

// coded_block_pattern with the extra chrominance bits of 4:2:2 (2) and
// 4:4:4 (6) appended, block 0 in the highest bit.
int Get_full_coded_block_pattern(Decoder &d) {
  int cbp = Get_coded_block_pattern(d);
  if (d.seq.chroma_format == CHROMA422)
    cbp = (cbp << 2) | int(Get_Bits(d, 2));
  else if (d.seq.chroma_format == CHROMA444)
    cbp = (cbp << 6) | int(Get_Bits(d, 6));
  return cbp;
}

// spatial_temporal_weight index for table index 1..3 and code 0..3, and the
// weight class of each index.
constexpr unsigned char stwc_table[3][4] = {{6, 3, 7, 4}, {2, 1, 5, 4}, {2, 5, 7, 4}};
constexpr unsigned char stwclass_table[9] = {0, 1, 2, 1, 1, 2, 3, 3, 4};

// Position of the SNR enhancement layer within its own slices.
struct SNRState {
  int MBA = 0, MBAinc = 0;
  // A code error in the enhancement, or no slice of it left: it adds
  // nothing until the next slice.
  bool lost = false;
};

// Which two-bitstream mode the picture is decoded in.
struct Layers {
  bool snr = false, dp = false;
};

bool slice_start_code(unsigned code) { return is_slice_start_code(code); }

int concealment(const Decoder &d) { return d.base.mpeg2_flag && d.pic.concealment_motion_vectors; }

void clear_pmv(Macroblock &m) { std::memset(m.PMV, 0, sizeof m.PMV); }

// The store that receives the picture; reference stores rotate at I and P
// frames and first fields.
void Update_Picture_Buffers(Decoder &d) {
  for (int cc = 0; cc < 3; ++cc) {
    if (d.pic.picture_coding_type == B_TYPE) {
      d.frames.current_frame[cc] = d.frames.auxframe[cc];
    } else {
      if (!d.output.Second_Field) {
        uint8_t *tmp = d.frames.forward_reference_frame[cc];
        d.frames.forward_reference_frame[cc] = d.frames.backward_reference_frame[cc];
        d.frames.backward_reference_frame[cc] = tmp;
      }
      d.frames.current_frame[cc] = d.frames.backward_reference_frame[cc];
    }
    if (d.pic.picture_structure == BOTTOM_FIELD)
      d.frames.current_frame[cc] += cc == 0 ? d.geom.Coded_Picture_Width : d.geom.Chroma_Width;
  }
}

// Ends a slice at a code error (or where its codes ran into the start code
// that follows it): the next start code is looked for from the slice's
// end, which the reader may have passed, never from beyond it. Returns 0.
int Slice_Broken(Decoder &d) {
  if (Crossed_Start_Code(d)) {
    Resume_At_Start_Code(d);
    // A macroblock read whole but not reconstructed leaves its coefficients.
    std::memset(d.base.block, 0, sizeof d.base.block);
  }
  return 0;
}

// Returns 1 with a slice ready, 0 to look for the next slice, -1 when the
// picture ends.
int start_of_slice(Decoder &d, const Layers &layers, int MBAmax, Macroblock &m, SNRState &snr,
                   int *MBA, int *MBAinc) {
  d.ld = &d.base;
  d.Fault_Flag = 0;
  next_start_code(d);
  unsigned code = Show_Bits(d, 32);
  if (!slice_start_code(code)) {
    if (!d.opt.Quiet_Flag) Message(d, stderr, "start_of_slice(): Premature end of picture\n");
    return -1;
  }
  Flush_Buffer32(d);
  Start_Code_Search(d);
  int slice_vert_pos_ext = slice_header(d);
  if (layers.dp) {
    // The second partition repeats the slice start and header.
    d.ld = &d.enhan;
    next_start_code(d);
    if (!slice_start_code(Show_Bits(d, 32))) {
      if (!d.opt.Quiet_Flag) std::fprintf(stderr, "DP: Premature end of picture\n");
      d.ld = &d.base;
      return -1;
    }
    Flush_Buffer32(d);
    slice_vert_pos_ext = slice_header(d);
    if (d.base.priority_breakpoint != 1) d.ld = &d.base;
  }
  *MBAinc = Get_macroblock_address_increment(d);
  d.ld = &d.base;
  if (d.Fault_Flag) {
    if (!d.opt.Quiet_Flag) Message(d, stderr, "start_of_slice(): MBAinc unsuccessful\n");
    return Slice_Broken(d);
  }
  if (Crossed_Start_Code(d)) return Slice_Broken(d);
  *MBA = ((slice_vert_pos_ext << 7) + int(code & 255) - 1) * d.geom.mb_width + *MBAinc - 1;
  *MBAinc = 1;
  m.dc_dct_pred[0] = m.dc_dct_pred[1] = m.dc_dct_pred[2] = 0;
  clear_pmv(m);
  if (layers.snr) {
    // The enhancement's slice starts with the base's. Where the base slice
    // was abandoned, or the enhancement lost, the enhancement is still
    // inside its slice: move it to its next start code as well.
    d.ld = &d.enhan;
    next_start_code(d);
    d.ld = &d.base;
    snr = SNRState{};
  }
  return *MBA >= MBAmax ? -1 : 1;
}

}  // namespace

void macroblock_modes(Decoder &d, int *pmacroblock_type, int *pstwtype, int *pstwclass,
                      int *pmotion_type, int *pmotion_vector_count, int *pmv_format, int *pdmv,
                      int *pmvscale, int *pdct_type) {
  int macroblock_type = Get_macroblock_type(d);
  if (d.Fault_Flag) return;

  int stwtype;
  if (macroblock_type & SPATIAL_TEMPORAL_WEIGHT_CODE_FLAG) {
    int index = d.pic.spatial_temporal_weight_code_table_index;
    stwtype = index == 0 ? 4 : stwc_table[(index - 1) % 3][Get_Bits(d, 2)];
  } else {
    stwtype = (macroblock_type & PERMITTED_SPATIAL_TEMPORAL_WEIGHT_CLASS) ? 8 : 0;
  }
  int stwclass = stwclass_table[stwtype];

  const bool frame = d.pic.picture_structure == FRAME_PICTURE;
  int motion_type = 0;
  if (macroblock_type & (MACROBLOCK_MOTION_FORWARD | MACROBLOCK_MOTION_BACKWARD)) {
    if (frame && d.pic.frame_pred_frame_dct)
      motion_type = MC_FRAME;
    else
      motion_type = int(Get_Bits(d, 2));
  } else if ((macroblock_type & MACROBLOCK_INTRA) && concealment(d)) {
    motion_type = frame ? MC_FRAME : MC_FIELD;
  }

  int motion_vector_count, mv_format;
  if (frame) {
    motion_vector_count = (motion_type == MC_FIELD && stwclass < 2) ? 2 : 1;
    mv_format = motion_type == MC_FRAME ? 1 : 0;
  } else {
    motion_vector_count = motion_type == MC_16X8 ? 2 : 1;
    mv_format = 0;
  }

  *pdct_type = (frame && !d.pic.frame_pred_frame_dct &&
                (macroblock_type & (MACROBLOCK_PATTERN | MACROBLOCK_INTRA)))
                   ? int(Get_Bits(d, 1))
                   : 0;
  *pmacroblock_type = macroblock_type;
  *pstwtype = stwtype;
  *pstwclass = stwclass;
  *pmotion_type = motion_type;
  *pmotion_vector_count = motion_vector_count;
  *pmv_format = mv_format;
  *pdmv = motion_type == MC_DMV;
  *pmvscale = mv_format == 0 && frame;
}

namespace {

// quantiser_scale_code of a macroblock, mapped by the first partition's
// picture coding extension, which holds the picture's own q_scale_type.
void read_quantizer_scale(Decoder &d) {
  layer_state *const base = &d.base;
  int code = int(Get_Bits(d, 5));
  if (base->mpeg2_flag)
    base->quantizer_scale = base->q_scale_type ? Non_Linear_quantizer_scale[code] : code << 1;
  else
    base->quantizer_scale = code;
  d.ld->quantizer_scale = base->quantizer_scale;
}

// The forward (also the concealment) and backward vectors; false on a
// bitstream fault.
bool read_macroblock_vectors(Decoder &d, Macroblock &m, bool conceal) {
  const int type = m.macroblock_type;
  const bool mpeg2 = d.base.mpeg2_flag;
  const PictureHeader &pic = d.pic;
  if ((type & MACROBLOCK_MOTION_FORWARD) || ((type & MACROBLOCK_INTRA) && conceal)) {
    if (mpeg2)
      motion_vectors(d, m.PMV, m.dmvector, m.motion_vertical_field_select, 0, m.motion_vector_count,
                     m.mv_format, pic.f_code[0][0] - 1, pic.f_code[0][1] - 1, m.dmv, m.mvscale);
    else
      motion_vector(d, m.PMV[0][0], m.dmvector, pic.forward_f_code - 1, pic.forward_f_code - 1, 0,
                    0, pic.full_pel_forward_vector);
  }
  if (d.Fault_Flag) return false;

  if (type & MACROBLOCK_MOTION_BACKWARD) {
    if (mpeg2)
      motion_vectors(d, m.PMV, m.dmvector, m.motion_vertical_field_select, 1, m.motion_vector_count,
                     m.mv_format, pic.f_code[1][0] - 1, pic.f_code[1][1] - 1, 0, m.mvscale);
    else
      motion_vector(d, m.PMV[0][1], m.dmvector, pic.backward_f_code - 1, pic.backward_f_code - 1, 0,
                    0, pic.full_pel_backward_vector);
  }
  return !d.Fault_Flag;
}

// The coded block pattern and the coefficients of the coded blocks into
// base.block, whose blocks are all zero between macroblocks (reconstruction
// clears each block it uses); false on a bitstream fault, which leaves them
// zero again.
bool read_macroblock_blocks(Decoder &d, Macroblock &m) {
  layer_state *const base = &d.base;
  const int type = m.macroblock_type;
  const bool mpeg2 = base->mpeg2_flag;
  const int block_count = d.geom.block_count;
  int cbp;
  if (type & MACROBLOCK_PATTERN) {
    cbp = Get_full_coded_block_pattern(d);
  } else {
    cbp = (type & MACROBLOCK_INTRA) ? (1 << block_count) - 1 : 0;
  }
  m.coded_block_pattern = cbp;
  if (d.Fault_Flag) return false;

  for (int comp = 0; comp < block_count; ++comp) {
    d.ld = base;  // the block decoder moves to the second partition itself
    if (cbp & (1 << (block_count - 1 - comp))) {
      if (type & MACROBLOCK_INTRA) {
        if (mpeg2)
          Decode_MPEG2_Intra_Block(d, comp, m.dc_dct_pred);
        else
          Decode_MPEG1_Intra_Block(d, comp, m.dc_dct_pred);
      } else {
        if (mpeg2)
          Decode_MPEG2_Non_Intra_Block(d, comp);
        else
          Decode_MPEG1_Non_Intra_Block(d, comp);
      }
      if (d.Fault_Flag) {
        for (int k = 0; k <= comp; ++k) clear_block(base->block[k]);
        return false;
      }
    }
  }
  d.ld = base;
  return true;
}

// The predictor resets after a coded macroblock.
void reset_predictors(const Decoder &d, Macroblock &m, bool conceal) {
  const int type = m.macroblock_type;
  if (!(type & MACROBLOCK_INTRA)) m.dc_dct_pred[0] = m.dc_dct_pred[1] = m.dc_dct_pred[2] = 0;
  if ((type & MACROBLOCK_INTRA) && !conceal) clear_pmv(m);
  if (d.pic.picture_coding_type == P_TYPE &&
      !(type & (MACROBLOCK_MOTION_FORWARD | MACROBLOCK_INTRA))) {
    m.PMV[0][0][0] = m.PMV[0][0][1] = m.PMV[1][0][0] = m.PMV[1][0][1] = 0;
    if (d.pic.picture_structure == FRAME_PICTURE) {
      m.motion_type = MC_FRAME;
    } else {
      m.motion_type = MC_FIELD;
      m.motion_vertical_field_select[0][0] = d.pic.picture_structure == BOTTOM_FIELD;
    }
  }
  if (m.stwclass == 4) clear_pmv(m);
}

// Reads a coded macroblock; false on a bitstream fault. With data
// partitioning the elements come from either partition by the breakpoint;
// the coefficients and quantiser always land in base.
bool decode_macroblock(Decoder &d, Macroblock &m, bool dp) {
  const int breakpoint = d.base.priority_breakpoint;
  if (dp) d.ld = breakpoint <= 2 ? &d.enhan : &d.base;
  macroblock_modes(d, &m.macroblock_type, &m.stwtype, &m.stwclass, &m.motion_type,
                   &m.motion_vector_count, &m.mv_format, &m.dmv, &m.mvscale, &m.dct_type);
  if (d.Fault_Flag) return false;
  const int type = m.macroblock_type;
  const bool conceal = concealment(d);

  if (type & MACROBLOCK_QUANT) read_quantizer_scale(d);
  if (!read_macroblock_vectors(d, m, conceal)) return false;
  if ((type & MACROBLOCK_INTRA) && conceal) Flush_Buffer(d, 1);  // marker bit

  if (dp && breakpoint == 3) d.ld = &d.enhan;
  if (!read_macroblock_blocks(d, m)) return false;

  if (d.pic.picture_coding_type == D_TYPE) marker_bit(d, "D picture end_of_macroblock bit");
  reset_predictors(d, m, conceal);
  return true;
}

void skipped_macroblock(Decoder &d, Macroblock &m) {
  m.dc_dct_pred[0] = m.dc_dct_pred[1] = m.dc_dct_pred[2] = 0;
  if (d.pic.picture_coding_type == P_TYPE)
    m.PMV[0][0][0] = m.PMV[0][0][1] = m.PMV[1][0][0] = m.PMV[1][0][1] = 0;
  if (d.pic.picture_structure == FRAME_PICTURE) {
    m.motion_type = MC_FRAME;
  } else {
    m.motion_type = MC_FIELD;
    m.motion_vertical_field_select[0][0] = m.motion_vertical_field_select[0][1] =
        d.pic.picture_structure == BOTTOM_FIELD;
  }
  m.stwtype = d.pic.picture_coding_type == I_TYPE ? 8 : 0;
  m.macroblock_type &= ~MACROBLOCK_INTRA;
  m.coded_block_pattern = 0;
}

// Up to n skipped macroblocks of a P frame from MBA on, as far as the
// macroblock row goes: the forward reference's area copied, what the zero
// vector predicts. Returns how many.
int copy_skipped_run(Decoder &d, int MBA, int n) {
  const int mbx = MBA % d.geom.mb_width, mby = MBA / d.geom.mb_width;
  n = std::min(n, d.geom.mb_width - mbx);
  const int cf = d.seq.chroma_format;
  for (int cc = 0; cc < 3; ++cc) {
    const bool luma = cc == 0;
    const int W = d.geom.Coded_Picture_Width, lx = luma ? W : chroma_width(W, cf);
    const int x = luma ? 16 * mbx : chroma_width(16 * mbx, cf);
    const int y = luma ? 16 * mby : chroma_height(16 * mby, cf);
    const int w = luma ? 16 * n : chroma_width(16 * n, cf), h = luma ? 16 : chroma_height(16, cf);
    const uint8_t *s = d.frames.forward_reference_frame[cc] + lx * y + x;
    uint8_t *o = d.frames.current_frame[cc] + lx * y + x;
    for (int j = 0; j < h; ++j) std::memcpy(o + j * lx, s + j * lx, size_t(w));
  }
  d.position.MBA = MBA + n - 1;
  return n;
}

// Moves the enhancement on once its increment is used up: to its next
// slice (start code, header, first increment) or to its next increment.
// False when it has no macroblock left in the picture; a code error sets
// Fault_Flag instead.
bool snr_next_increment(Decoder &d, SNRState &s, int MBA, int MBAmax) {
  if (Show_Bits(d, 23)) {
    if (s.MBA < MBAmax) {
      s.MBAinc = Get_macroblock_address_increment(d);
      return true;
    }
    if (!d.opt.Quiet_Flag) std::fprintf(stderr, "Too many macroblocks in picture\n");
    return false;
  }
  next_start_code(d);
  unsigned code = Show_Bits(d, 32);
  if (!slice_start_code(code)) {
    if (!d.opt.Quiet_Flag) std::fprintf(stderr, "SNR: Premature end of picture\n");
    return false;
  }
  Flush_Buffer32(d);
  int ext = slice_header(d);
  int inc = Get_macroblock_address_increment(d);
  if (d.Fault_Flag) return true;
  s.MBA = ((ext << 7) + int(code & 255) - 1) * d.geom.mb_width + inc - 1;
  s.MBAinc = 1;
  if (s.MBA != MBA && !d.opt.Quiet_Flag) std::fprintf(stderr, "Cant't synchronize streams\n");
  return true;
}

// The SNR enhancement macroblock at the base's address MBA: reads it (and
// the enhancement's slice starts and increments) and returns the pattern of
// the enhancement blocks that carry refinement coefficients, 0 when the
// enhancement adds nothing here. A code error in the enhancement, or its
// running out of slices, leaves the base slice alone: the enhancement then
// adds nothing until the next slice.
int snr_macroblock(Decoder &d, Macroblock &m, SNRState &s, int MBA, int MBAmax) {
  if (s.lost) return 0;
  layer_state *const enh = &d.enhan;
  const int base_fault = d.Fault_Flag;
  d.ld = enh;
  d.Fault_Flag = 0;
  int cbp = 0;
  auto done = [&](int pattern, bool lose = false) {
    if (d.Fault_Flag || lose) {
      s.lost = true;
      pattern = 0;
    }
    d.Fault_Flag = base_fault;
    d.ld = &d.base;
    return pattern;
  };

  if (s.MBAinc == 0) {
    if (!snr_next_increment(d, s, MBA, MBAmax)) return done(0, true);
    if (d.Fault_Flag) return done(0);
  }

  if (s.MBA != MBA) {
    if (!d.opt.Quiet_Flag) std::fprintf(stderr, "Cant't synchronize streams\n");
    return done(0);
  }
  if (s.MBAinc != 1) return done(0);  // skipped in the enhancement

  int type = 0, stwtype, stwclass, motion_type, mvc, mv_format, dmv, mvscale, dct_type = 0;
  macroblock_modes(d, &type, &stwtype, &stwclass, &motion_type, &mvc, &mv_format, &dmv, &mvscale,
                   &dct_type);
  if (d.Fault_Flag) return done(0);
  if (type & MACROBLOCK_PATTERN) m.dct_type = dct_type;
  if (type & MACROBLOCK_QUANT) {
    int code = int(Get_Bits(d, 5));
    enh->quantizer_scale = enh->q_scale_type ? Non_Linear_quantizer_scale[code] : code << 1;
  }
  if (type & MACROBLOCK_PATTERN) {
    cbp = Get_full_coded_block_pattern(d);
    if (d.Fault_Flag) return done(0);
  }
  const int block_count = d.geom.block_count;
  for (int comp = 0; comp < block_count; ++comp) {
    if (!(cbp & (1 << (block_count - 1 - comp)))) continue;
    clear_block(enh->block[comp]);
    Decode_MPEG2_Non_Intra_Block(d, comp);
    if (d.Fault_Flag) return done(0);
  }
  return done(cbp);
}

// Whether the reconstruction of macroblock m of a frame picture writes all
// of its area, leaving nothing of what the store held before: not so for a
// forward vector of the reserved motion type (no prediction is formed), nor
// for a macroblock without a vector outside P pictures (skipped in an I, D
// or B picture after an intra one, or of an unknown picture type).
bool writes_whole_macroblock(const Decoder &d, const Macroblock &m) {
  const int type = m.macroblock_type;
  if (type & MACROBLOCK_INTRA) return true;
  if (type & MACROBLOCK_MOTION_FORWARD)
    return m.motion_type == MC_FRAME || m.motion_type == MC_FIELD || m.motion_type == MC_DMV;
  return d.pic.picture_coding_type == P_TYPE || (type & MACROBLOCK_MOTION_BACKWARD);
}

// The macroblocks a slice may write: all of them on the one thread.
struct AnyMacroblock {
  static bool admit(int) { return true; }
  template <class Whole>
  static bool admit(int, Whole) {
    return true;
  }
  static int room(int, int n) { return n; }
  static void wrote(int) {}
};

// Decodes one slice (and any macroblocks it skips). Returns 0 to go on with
// the next slice, -1 when the picture ends. Before writing a macroblock it
// asks `window` whether it may; where not, the slice ends there.
template <class Window>
int slice(Decoder &d, const Layers &layers, SNRState &snr, int MBAmax, bool skip_empty,
          Window &window) {
  Macroblock m;
  int MBA = 0, MBAinc = 0;
  int ret = start_of_slice(d, layers, MBAmax, m, snr, &MBA, &MBAinc);
  if (ret != 1) return ret;
  const bool saturate = d.base.mpeg2_flag || layers.snr;
  // With the breakpoint at 1 the increments, and so the end of the slice's
  // macroblocks, are in the second partition.
  layer_state *const increments =
      (layers.dp && d.base.priority_breakpoint == 1) ? &d.enhan : &d.base;
  // Skipped macroblocks of a P frame copy the forward reference, which
  // runs of them do row by row, unless blocks without coefficients are
  // transformed or an SNR enhancement may add to them.
  const bool copies_skipped_runs = d.pic.picture_coding_type == P_TYPE &&
                                   d.pic.picture_structure == FRAME_PICTURE && skip_empty &&
                                   !layers.snr;

  for (;;) {
    d.position.MBA = MBA;
    d.ld = &d.base;
    if (MBAinc == 0) {
      d.ld = increments;
      if (!Show_Bits(d, 23) || d.Fault_Flag) return 0;  // a start code follows
      MBAinc = Get_macroblock_address_increment(d);
      d.ld = &d.base;
      if (d.Fault_Flag || Crossed_Start_Code(d)) return Slice_Broken(d);
    }
    if (MBAinc == 1) {
      // Dropped, and decoding resumes at the next start code, where it
      // fails or where its codes have run into that start code.
      if (!decode_macroblock(d, m, layers.dp) || Crossed_Start_Code(d)) return Slice_Broken(d);
    } else {
      skipped_macroblock(d, m);
      if (copies_skipped_runs) {
        if (!window.admit(MBA)) return 0;
        const int n =
            copy_skipped_run(d, MBA, window.room(MBA, std::min(MBAinc - 1, MBAmax - MBA)));
        window.wrote(MBA + n);
        MBA += n;
        MBAinc -= n;
        if (MBA >= MBAmax) return -1;
        continue;
      }
    }
    const int snr_cbp = layers.snr ? snr_macroblock(d, m, snr, MBA, MBAmax) : 0;
    if (!window.admit(MBA, [&] { return writes_whole_macroblock(d, m); })) return 0;
    motion_compensation(d, m, MBA, skip_empty, saturate, snr_cbp);
    ++MBA;
    --MBAinc;
    if (layers.snr) {
      ++snr.MBA;
      --snr.MBAinc;
    }
    if (MBA >= MBAmax) return -1;
  }
}

void frame_reorder(Decoder &d, int bitstream_framenum, int sequence_framenum) {
  if (sequence_framenum != 0) {
    if (d.pic.picture_structure == FRAME_PICTURE || d.output.Second_Field) {
      PictureOutput &o = d.output;
      if (d.pic.picture_coding_type == B_TYPE) {
        o.Write_progressive_frame = d.pic.progressive_frame;
        o.Write_top_field_first = o.Picture_top_field_first;
        Write_Frame(d, d.frames.auxframe, bitstream_framenum - 1);
      } else {
        o.Newref_progressive_frame = d.pic.progressive_frame;
        d.pic.progressive_frame = o.Oldref_progressive_frame;
        o.Write_progressive_frame = o.Oldref_progressive_frame;
        o.Write_top_field_first = o.Oldref_top_field_first;
        Write_Frame(d, d.frames.forward_reference_frame, bitstream_framenum - 1);
        o.Oldref_progressive_frame = d.pic.progressive_frame = o.Newref_progressive_frame;
        o.Oldref_top_field_first = o.Picture_top_field_first;
      }
    }
  } else {
    d.output.Oldref_progressive_frame = d.pic.progressive_frame;
    d.output.Oldref_top_field_first = d.output.Picture_top_field_first;
  }
}

}  // namespace

void Decode_Picture(Decoder &d, int bitstream_framenum, int sequence_framenum) {
  if (d.pic.picture_structure == FRAME_PICTURE && d.output.Second_Field) {
    if (!d.opt.Quiet_Flag) std::fprintf(stderr, "odd number of field pictures\n");
    d.output.Second_Field = 0;
  }
  if (d.pic.picture_structure == FRAME_PICTURE)
    d.output.Picture_top_field_first = d.pic.top_field_first;
  else if (!d.output.Second_Field)
    d.output.Picture_top_field_first = d.pic.picture_structure == TOP_FIELD;
  Update_Picture_Buffers(d);
  if (d.opt.Ersatz_Flag) Substitute_Frame_Buffer(d, bitstream_framenum, sequence_framenum);
  if (d.base.spatial_picture_flag && !d.output.Second_Field) Spatial_Prediction(d);

  // A field holds half the macroblock rows; rounding down keeps a field of
  // a stream with an odd row count inside the frame store.
  int MBAmax = d.pic.picture_structure == FRAME_PICTURE ? d.geom.mb_width * d.geom.mb_height
                                                        : d.geom.mb_width * (d.geom.mb_height >> 1);
  d.position.bitstream_framenum = bitstream_framenum;
  Layers layers;
  layers.snr = d.opt.Two_Streams && d.enhan.scalable_mode == SC_SNR;
  layers.dp = Data_Partitioning(d);
  const bool skip_empty = empty_block_is_invisible(d, d.base.mpeg2_flag || layers.snr);
  if (!layers.snr && !layers.dp && !d.base.spatial_picture_flag && d.opt.Thread_Count > 1) {
    Decode_Slices_On_Threads(d, MBAmax, skip_empty);
  } else {
    SNRState snr;
    AnyMacroblock any;
    while (slice(d, layers, snr, MBAmax, skip_empty, any) >= 0) {
    }
  }
  d.ld = &d.base;

  frame_reorder(d, bitstream_framenum, sequence_framenum);
  Print_Held_Messages(d);
  if (d.pic.picture_structure != FRAME_PICTURE) d.output.Second_Field = !d.output.Second_Field;
}

void Decode_Slices(Decoder &d, int MBAmax, bool skip_empty) {
  const Layers layers;
  SNRState snr;
  AnyMacroblock any;
  while (slice(d, layers, snr, MBAmax, skip_empty, any) >= 0) {
  }
}

int Decode_Slice_In_Window(Decoder &d, int MBAmax, bool skip_empty, SliceWindow &window) {
  const Layers layers;
  SNRState snr;
  return slice(d, layers, snr, MBAmax, skip_empty, window);
}

void Output_Last_Frame_of_Sequence(Decoder &d, int framenum) {
  if (d.output.Second_Field) {
    if (!d.opt.Quiet_Flag) std::fprintf(stderr, "last frame incomplete, not stored\n");
  } else {
    d.output.Write_progressive_frame = d.output.Oldref_progressive_frame;
    d.output.Write_top_field_first = d.output.Oldref_top_field_first;
    Write_Frame(d, d.frames.backward_reference_frame, framenum - 1);
  }
}

}  // namespace quell::dec
