// mkscal: writes small two-layer MPEG-2 streams whose decoding is known
// without a scalable decoder, for testing the scalable decoding paths.
//
//   mkscal SEED DIR
//
// From one random picture sequence (64 x 64 interlaced 4:2:0 frame pictures,
// I P B B P B B in coding order, every macroblock mode of frame pictures) it
// writes into DIR:
//   single.m2v             the plain one-layer stream;
//   dp<B>_0.m2v, dp<B>_1.m2v  the same stream cut into two data partitions at
//                          priority breakpoint B (1, 2, 3, 64, 65, 66, 70):
//                          decoding both must give the frames of single.m2v;
//   snr_base.m2v, snr_enh.m2v  a base layer that lacks some coefficients of
//                          single.m2v and an SNR enhancement layer carrying
//                          exactly the missing dequantised values: decoding
//                          both must give the frames of single.m2v;
//   snr_skip.m2v           an enhancement layer for snr_base.m2v that adds
//                          nothing: decoding both must give the base alone;
//   snr_late.m2v           the same, each slice starting one macroblock late:
//                          the layers never meet, the base decodes alone;
//   spatial.m2v, ll<N><a|b|f>.<Y|U|V>  a spatially scalable enhancement
//                          stream over random 32 x 32 lower-layer pictures
//                          (for -l ll%d%c), for robustness tests.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/tables.h"
#include "encoder/global.h"
#include "encoder/putmpg.h"
#include "encoder/putvlc.h"
#include "tools/frameio.h"

namespace {

using namespace quell;
using enc::Encoder;
using tools::kComponentSuffix;
using tools::plane_height;
using tools::plane_width;
using tools::write_all;
using tools::write_file;

constexpr int W = 64, H = 64, MBW = W / 16, MBH = H / 16;
constexpr int F_CODE = 2;  // vectors -32 .. 31 half samples
// Picture types and temporal references of both sequences, in coding order
// I0 P3 B1 B2 P6 B4 B5.
constexpr int NPIC = 7;
constexpr int TYPES[NPIC] = {1, 2, 3, 3, 2, 3, 3}, TREFS[NPIC] = {0, 3, 1, 2, 6, 4, 5};
enum { INTRA = 1, PAT = 2, BWD = 4, FWD = 8, QUANT = 16 };

struct Coef {
  int run, level;
};

struct Block {
  int dc = 0;                // intra: DC value 0 .. 255 (intra_dc_precision 0)
  std::vector<Coef> coefs;   // in scan order of the picture
  std::vector<bool> to_enh;  // SNR: coefficient left out of the base
};

struct MB {
  bool skip = false;
  int type = 0, motion_type = 2, dct_type = 0, qcode = 0;
  int mv[2][2][2] = {};  // [r][s][t]; field vectors in field units vertically
  int sel[2][2] = {};
  int cbp = 0;
  Block blk[6];
};

struct Picture {
  int type = 1, temporal_reference = 0;
  int q_scale_type = 0, intra_vlc_format = 0, alternate_scan = 0;
  int enh_alternate_scan = 0;
  int slice_qcode[MBH] = {};
  MB mb[MBH * MBW];
};

std::mt19937 rng;
int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

// Whether a vector keeps its prediction inside the reference picture.
bool vector_fits(int bx, int by, int dx, int dy, bool field) {
  int x = bx + (dx >> 1), xr = x + 16 + (dx & 1);
  if (x < 0 || xr > W) return false;
  if (field) {
    int y = by / 2 + (dy >> 1);
    return y >= 0 && y + 8 + (dy & 1) <= H / 2;
  }
  int y = by + (dy >> 1);
  return y >= 0 && y + 16 + (dy & 1) <= H;
}

void random_vectors(MB &m, int s, int bx, int by) {
  bool field = m.motion_type == 1;
  for (int r = 0; r < (field ? 2 : 1); ++r) {
    int dx, dy;
    do {
      dx = rnd(-32, 31);
      dy = field ? rnd(-16, 15) : rnd(-32, 31);
    } while (!vector_fits(bx, by, dx, dy, field));
    m.mv[r][s][0] = dx;
    m.mv[r][s][1] = dy;
    m.sel[r][s] = rnd(0, 1);
  }
}

bool vectors_fit(const MB &m, int bx, int by) {
  bool field = m.motion_type == 1;
  for (int s = 0; s < 2; ++s) {
    if (!(m.type & (s ? BWD : FWD))) continue;
    for (int r = 0; r < (field ? 2 : 1); ++r)
      if (!vector_fits(bx, by, m.mv[r][s][0], m.mv[r][s][1], field)) return false;
  }
  return true;
}

void random_block(Block &b, bool intra) {
  b.dc = rnd(0, 255);
  int n = rnd(intra ? 0 : 1, 5);
  int pos = intra ? 1 : 0;
  for (int k = 0; k < n; ++k) {
    int run = rnd(0, 6);
    if (pos + run > 63) break;
    int level = rnd(1, 4);
    if (rnd(0, 9) == 0) level = rnd(20, 300);  // escapes and long codes
    if (rnd(0, 1)) level = -level;
    b.coefs.push_back({run, level});
    pos += run + 1;
  }
  if (b.coefs.empty() && !intra) b.coefs.push_back({0, 1});
  // SNR: any coefficient but a non-intra block's first may move to the
  // enhancement (the base keeps every block it codes non-empty).
  for (size_t k = 0; k < b.coefs.size(); ++k)
    b.to_enh.push_back((intra || k > 0) && rnd(0, 2) == 0);
}

int quantiser_scale(int code, int q_scale_type) {
  static const int nonlinear[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10, 12,
                                    14, 16, 18, 20, 22, 24, 28, 32, 36,  40, 44,
                                    48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
  return q_scale_type ? nonlinear[code] : 2 * code;
}

int dequantise(int level, int qs, int w, bool intra) {
  int a = std::abs(level);
  int v = intra ? (a * qs * w) >> 4 : ((2 * a + 1) * qs * w) >> 5;
  return level < 0 ? -v : v;
}

// Shrinks the levels of a block so that no dequantised value exceeds 600:
// far from saturation, where decoders are known to part (the comparison with
// ffmpeg stays exact), and always small enough for an SNR escape.
void fit_levels(Block &b, int qs, bool intra, const uint8_t *scan) {
  int i = intra ? 1 : 0;
  for (Coef &c : b.coefs) {
    i += c.run;
    int w = intra ? default_intra_quantizer_matrix[scan[i]] : 16;
    while (std::abs(c.level) > 1 && std::abs(dequantise(c.level, qs, w, intra)) > 600)
      c.level += c.level > 0 ? -1 : 1;
    ++i;
  }
}

// Picks the type of macroblock m of a picture of `type`, or makes it a
// skip; false for a skip. `prev` is the macroblock to its left, if any.
bool random_mode(MB &m, int type, const MB *prev, bool edge, int bx, int by) {
  if (type == 1) {
    m.type = INTRA;
  } else if (type == 2) {
    static const int t[] = {INTRA, FWD, FWD | PAT, PAT};
    if (!edge && rnd(0, 4) == 0) {
      m.skip = true;
      return false;
    }
    m.type = t[rnd(0, 3)];
  } else {
    static const int t[] = {FWD, BWD, FWD | BWD, FWD | PAT, BWD | PAT, FWD | BWD | PAT, INTRA};
    if (!edge && prev && !(prev->type & INTRA) && prev->motion_type == 2 && rnd(0, 3) == 0) {
      // A skip repeats the previous macroblock's frame prediction.
      MB copy = *prev;
      copy.skip = true;
      if (vectors_fit(copy, bx, by)) {
        m = MB{};
        m.skip = true;
        m.type = prev->type;
        m.motion_type = prev->motion_type;
        std::copy(&prev->mv[0][0][0], &prev->mv[0][0][0] + 8, &m.mv[0][0][0]);
        return false;
      }
    }
    m.type = t[rnd(0, 6)];
  }
  return true;
}

// Fills in the modes, vectors and blocks of a coded macroblock whose type is
// chosen; `qcode` is the quantiser code in force, which it may change.
void random_contents(MB &m, int &qcode, int q_scale_type, const uint8_t *scan, int bx, int by) {
  if ((m.type & (INTRA | PAT)) && rnd(0, 3) == 0) {
    m.type |= QUANT;
    m.qcode = rnd(1, 31);
  }
  if (m.type & (FWD | BWD)) m.motion_type = rnd(1, 2);
  m.dct_type = (m.type & (INTRA | PAT)) ? rnd(0, 1) : 0;
  for (int s = 0; s < 2; ++s)
    if (m.type & (s ? BWD : FWD)) random_vectors(m, s, bx, by);
  if (m.type & INTRA) {
    m.cbp = 63;
  } else if (m.type & PAT) {
    m.cbp = rnd(1, 63);
  }
  if (m.type & QUANT) qcode = m.qcode;
  const int qs = quantiser_scale(qcode, q_scale_type);
  for (int b = 0; b < 6; ++b)
    if (m.cbp & (32 >> b)) {
      random_block(m.blk[b], m.type & INTRA);
      fit_levels(m.blk[b], qs, m.type & INTRA, scan);
    }
}

Picture random_picture(int type, int tref) {
  Picture p;
  p.type = type;
  p.temporal_reference = tref;
  p.q_scale_type = rnd(0, 1);
  p.intra_vlc_format = rnd(0, 1);
  p.alternate_scan = rnd(0, 1);
  p.enh_alternate_scan = rnd(0, 1);
  for (int r = 0; r < MBH; ++r) p.slice_qcode[r] = rnd(1, 20);
  const uint8_t *scan = p.alternate_scan ? alternate_scan : zig_zag_scan;
  for (int r = 0; r < MBH; ++r) {
    int qcode = p.slice_qcode[r];
    for (int c = 0; c < MBW; ++c) {
      MB &m = p.mb[r * MBW + c];
      const MB *prev = c ? &p.mb[r * MBW + c - 1] : nullptr;
      const bool edge = c == 0 || c == MBW - 1;
      if (random_mode(m, type, prev, edge, 16 * c, 16 * r))
        random_contents(m, qcode, p.q_scale_type, scan, 16 * c, 16 * r);
    }
  }
  return p;
}

// ---------------------------------------------------------------------------
// Writing. Every element of the macroblock layer has a class that decides
// its data partition; one-layer sinks take every element.

enum Class { C_MBA, C_MODES, C_CBP, C_COEF };

struct Sink {
  std::unique_ptr<Encoder> e = std::make_unique<Encoder>();
  int breakpoint = 0;  // 0: a one-layer stream
  int part = 0;        // 0 or 1 of a partitioned stream
  std::string name;
  Sink(std::string n, int bp, int pt) : breakpoint(bp), part(pt), name(std::move(n)) {
    e->bits.initbits();
  }
  // Partition of an element: coefficient k (1-based, the intra DC counts)
  // or the end of block after k - 1 coefficients.
  bool takes(Class c, int k) const {
    if (breakpoint == 0) return true;
    bool first;
    switch (c) {
      case C_MBA:
        first = breakpoint >= 2;
        break;
      case C_MODES:
        first = breakpoint >= 3;
        break;
      case C_CBP:
        first = breakpoint >= 64;
        break;
      default:
        first = breakpoint >= 63 + k;
    }
    return first == (part == 0);
  }
};

using Sinks = std::vector<Sink *>;

void emit(const Sinks &sinks, Class c, int k, const std::function<void(Encoder &)> &f) {
  for (Sink *s : sinks)
    if (s->takes(c, k)) f(*s->e);
}

void bits(const Sinks &sinks, Class c, int k, int value, int n) {
  emit(sinks, c, k, [&](Encoder &e) { e.bits.putbits(value, n); });
}

void start_code(enc::BitWriter &b, int code) {
  b.alignbits();
  b.putbits(0x100 | code, 32);
}

// scalable: -1 none, else the two-bit scalable_mode code (0 DP, 2 SNR).
void sequence_headers(enc::BitWriter &b, int scalable, int layer_id) {
  start_code(b, 0xB3);
  b.putbits(W, 12);
  b.putbits(H, 12);
  b.putbits(1, 4);  // square samples
  b.putbits(3, 4);  // 25 Hz
  b.putbits(5000, 18);
  b.putbits(1, 1);
  b.putbits(112, 10);
  b.putbits(0, 1);
  b.putbits(0, 1);  // default intra matrix
  b.putbits(0, 1);  // default non-intra matrix
  start_code(b, 0xB5);
  b.putbits(1, 4);
  b.putbits(0x48, 8);  // main profile, main level
  b.putbits(0, 1);     // interlaced sequence
  b.putbits(1, 2);     // 4:2:0
  b.putbits(0, 2);
  b.putbits(0, 2);
  b.putbits(0, 12);
  b.putbits(1, 1);
  b.putbits(0, 8);
  b.putbits(0, 1);
  b.putbits(0, 2);
  b.putbits(0, 5);
  if (scalable >= 0) {
    start_code(b, 0xB5);
    b.putbits(5, 4);
    b.putbits(scalable, 2);
    b.putbits(layer_id, 4);
  }
  start_code(b, 0xB8);
  b.putbits(1 << 12, 25);  // time code 0:00:00:00 with its marker bit
  b.putbits(1, 1);         // closed_gop
  b.putbits(0, 1);
}

void picture_headers(enc::BitWriter &b, const Picture &p, int q_scale_type, int alternate_scan) {
  start_code(b, 0x00);
  b.putbits(p.temporal_reference, 10);
  b.putbits(p.type, 3);
  b.putbits(0xFFFF, 16);
  if (p.type >= 2) b.putbits(7, 4);  // full_pel_forward_vector 0, forward_f_code 7
  if (p.type == 3) b.putbits(7, 4);
  b.putbits(0, 1);
  start_code(b, 0xB5);
  b.putbits(8, 4);
  b.putbits(p.type >= 2 ? F_CODE : 15, 4);
  b.putbits(p.type >= 2 ? F_CODE : 15, 4);
  b.putbits(p.type == 3 ? F_CODE : 15, 4);
  b.putbits(p.type == 3 ? F_CODE : 15, 4);
  b.putbits(0, 2);  // intra_dc_precision 8 bits
  b.putbits(3, 2);  // frame picture
  b.putbits(1, 1);  // top_field_first
  b.putbits(0, 1);  // frame_pred_frame_dct
  b.putbits(0, 1);  // concealment_motion_vectors
  b.putbits(q_scale_type, 1);
  b.putbits(p.intra_vlc_format, 1);
  b.putbits(alternate_scan, 1);
  b.putbits(0, 1);  // repeat_first_field
  b.putbits(0, 1);  // chroma_420_type
  b.putbits(0, 1);  // progressive_frame
  b.putbits(0, 1);  // composite_display_flag
}

void slice_header(Sink &s, int row, int qcode) {
  enc::BitWriter &b = s.e->bits;
  start_code(b, 1 + row);
  if (s.breakpoint) b.putbits(s.part ? 0 : s.breakpoint, 7);
  b.putbits(qcode, 5);
  b.putbits(0, 1);
}

// One block's codes; base: leave out the coefficients marked for the
// enhancement.
void write_block(const Sinks &sinks, const Picture &p, const Block &b, int comp, bool intra,
                 bool base, int dc_pred[3]) {
  int k = 1;  // number of the next coefficient, the intra DC counting
  if (intra) {
    int cc = comp < 4 ? 0 : comp - 3;
    int diff = b.dc - dc_pred[cc];
    dc_pred[cc] = b.dc;
    emit(sinks, C_COEF, k, [&](Encoder &e) {
      if (cc == 0)
        enc::putDClum(e, diff);
      else
        enc::putDCchrom(e, diff);
    });
    ++k;
  }
  const int vlc = intra ? p.intra_vlc_format : 0;
  int run = 0;
  bool first = !intra;
  for (size_t i = 0; i < b.coefs.size(); ++i) {
    run += b.coefs[i].run;
    if (base && b.to_enh[i]) {
      ++run;
      continue;
    }
    int lv = b.coefs[i].level;
    emit(sinks, C_COEF, k, [&](Encoder &e) {
      if (first)
        enc::putACfirst(e, run, lv);
      else
        enc::putAC(e, run, lv, vlc);
    });
    first = false;
    run = 0;
    ++k;
  }
  bits(sinks, C_COEF, k, vlc ? 6 : 2, vlc ? 4 : 2);  // end_of_block
}

void write_vectors(const Sinks &sinks, MB &m, int s, int PMV[2][2][2]) {
  if (m.motion_type == 2) {
    for (int t = 0; t < 2; ++t) {
      int v = m.mv[0][s][t];
      emit(sinks, C_MODES, 0, [&](Encoder &e) { enc::putmv(e, v - PMV[0][s][t], F_CODE); });
      PMV[0][s][t] = PMV[1][s][t] = v;
    }
    return;
  }
  for (int r = 0; r < 2; ++r) {
    bits(sinks, C_MODES, 0, m.sel[r][s], 1);
    int h = m.mv[r][s][0], v = m.mv[r][s][1];
    emit(sinks, C_MODES, 0, [&](Encoder &e) {
      enc::putmv(e, h - PMV[r][s][0], F_CODE);
      enc::putmv(e, v - (PMV[r][s][1] >> 1), F_CODE);
    });
    PMV[r][s][0] = h;
    PMV[r][s][1] = 2 * v;
  }
}

// The macroblock layer of picture p into the sinks (each has written its
// own slice headers through `slice`).
void write_picture(const Sinks &sinks, Picture &p, bool base,
                   const std::function<void(int row)> &slice) {
  for (int r = 0; r < MBH; ++r) {
    slice(r);
    int PMV[2][2][2] = {};
    int dc_pred[3] = {128, 128, 128};
    int inc = 1;
    for (int c = 0; c < MBW; ++c) {
      MB &m = p.mb[r * MBW + c];
      if (m.skip) {
        ++inc;
        dc_pred[0] = dc_pred[1] = dc_pred[2] = 128;
        if (p.type == 2) PMV[0][0][0] = PMV[0][0][1] = PMV[1][0][0] = PMV[1][0][1] = 0;
        continue;
      }
      emit(sinks, C_MBA, 0, [&](Encoder &e) { enc::putaddrinc(e, inc); });
      inc = 1;
      emit(sinks, C_MODES, 0, [&](Encoder &e) { enc::putmbtype(e, p.type, m.type); });
      if (m.type & (FWD | BWD)) bits(sinks, C_MODES, 0, m.motion_type, 2);
      if (m.type & (INTRA | PAT)) bits(sinks, C_MODES, 0, m.dct_type, 1);
      if (m.type & QUANT) bits(sinks, C_MODES, 0, m.qcode, 5);
      if (m.type & FWD) write_vectors(sinks, m, 0, PMV);
      if (m.type & BWD) write_vectors(sinks, m, 1, PMV);
      if (m.type & PAT) emit(sinks, C_CBP, 0, [&](Encoder &e) { enc::putcbp(e, m.cbp); });
      for (int b = 0; b < 6; ++b)
        if (m.cbp & (32 >> b)) write_block(sinks, p, m.blk[b], b, m.type & INTRA, base, dc_pred);
      if (m.type & INTRA) {
        std::fill(&PMV[0][0][0], &PMV[0][0][0] + 8, 0);
      } else {
        dc_pred[0] = dc_pred[1] = dc_pred[2] = 128;
        if (p.type == 2 && !(m.type & FWD))
          PMV[0][0][0] = PMV[0][0][1] = PMV[1][0][0] = PMV[1][0][1] = 0;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// SNR enhancement: the dequantised values the base lacks, sent as
// non-intra coefficients with quantiser scale 1 (non-linear code 1) and the
// flat non-intra matrix, whose dequantisation ((2|l| + 1) * 16) >> 5 gives
// back |l| itself.

// The dequantised values macroblock m's base leaves out, by block and raster
// position; returns their coded block pattern. `qcode` is the quantiser code
// in force, which the macroblock may change.
int enhancement_blocks(const MB &m, int &qcode, const Picture &p, int blocks[6][64]) {
  if (m.skip) return 0;
  const uint8_t *base_scan = p.alternate_scan ? alternate_scan : zig_zag_scan;
  if (m.type & QUANT) qcode = m.qcode;
  const int qs = quantiser_scale(qcode, p.q_scale_type);
  int cbp = 0;
  for (int b = 0; b < 6; ++b) {
    if (!(m.cbp & (32 >> b))) continue;
    const bool intra = m.type & INTRA;
    int i = intra ? 1 : 0;
    const Block &bk = m.blk[b];
    for (size_t k = 0; k < bk.coefs.size(); ++k) {
      i += bk.coefs[k].run;
      int j = base_scan[i];
      int w = intra ? default_intra_quantizer_matrix[j] : 16;
      if (bk.to_enh[k]) {
        blocks[b][j] = dequantise(bk.coefs[k].level, qs, w, intra);
        if (blocks[b][j]) cbp |= 32 >> b;
      }
      ++i;
    }
  }
  return cbp;
}

// One enhancement block's coefficients, in `scan` order, and its end.
void write_enhancement_block(Encoder &e, const int block[64], const uint8_t *scan) {
  int run = 0;
  bool first = true;
  for (int i = 0; i < 64; ++i) {
    int v = block[scan[i]];
    if (!v) {
      ++run;
      continue;
    }
    if (first)
      enc::putACfirst(e, run, v);
    else
      enc::putAC(e, run, v, 0);
    first = false;
    run = 0;
  }
  e.bits.putbits(2, 2);
}

void write_snr_enhancement(Sink &s, Picture &p) {
  Encoder &e = *s.e;
  const uint8_t *enh_scan = p.enh_alternate_scan ? alternate_scan : zig_zag_scan;
  for (int r = 0; r < MBH; ++r) {
    slice_header(s, r, 1);
    int qcode = p.slice_qcode[r];
    int inc = 1;
    for (int c = 0; c < MBW; ++c) {
      MB &m = p.mb[r * MBW + c];
      int blocks[6][64] = {};
      const int cbp = enhancement_blocks(m, qcode, p, blocks);
      const bool edge = c == 0 || c == MBW - 1;
      if (!cbp && !edge) {
        ++inc;
        continue;
      }
      enc::putaddrinc(e, inc);
      inc = 1;
      if (!cbp) {
        e.bits.putbits(1, 3);  // "001": not coded
        continue;
      }
      e.bits.putbits(1, 1);  // "1": coded
      e.bits.putbits(m.dct_type, 1);
      enc::putcbp(e, cbp);
      for (int b = 0; b < 6; ++b)
        if (cbp & (32 >> b)) write_enhancement_block(e, blocks[b], enh_scan);
    }
  }
}

// An enhancement without coefficients; `late` starts each of its slices one
// macroblock after the base's, so that the layers never meet.
void write_snr_skip(Sink &s, bool late) {
  Encoder &e = *s.e;
  for (int r = 0; r < MBH; ++r) {
    slice_header(s, r, 1);
    enc::putaddrinc(e, late ? 2 : 1);
    e.bits.putbits(1, 3);
    enc::putaddrinc(e, late ? MBW - 2 : MBW - 1);
    e.bits.putbits(1, 3);
  }
}

bool save(Sink &s, const std::string &dir) {
  start_code(s.e->bits, 0xB7);
  s.e->bits.alignbits();
  return write_file(dir + "/" + s.name,
                    [&](std::FILE *f) { return write_all(f, s.e->bits.bytes()); });
}

// ---------------------------------------------------------------------------
// Spatial scalability: an enhancement stream over random lower-layer
// pictures, with every macroblock type of the spatially scalable tables,
// weight codes of every table, both lower-layer frame types and random
// offsets. Its decoding is not known here; it serves robustness tests.

struct SpatialCode {
  const char *bits;
  int flags;  // INTRA .. QUANT, 32 weight code follows, 64 from the lower layer only
};
constexpr int STW = 32, CMP = 64;
const SpatialCode spI[] = {{"1", INTRA},
                           {"01", QUANT | INTRA},
                           {"0011", PAT | CMP},
                           {"0010", QUANT | PAT | CMP},
                           {"0001", CMP}};
const SpatialCode spP[] = {{"10", FWD | PAT},
                           {"011", FWD | PAT | STW},
                           {"0000100", PAT},
                           {"000111", PAT | STW},
                           {"0010", FWD},
                           {"0000111", STW},
                           {"0011", FWD | STW},
                           {"010", QUANT | FWD | PAT},
                           {"000100", QUANT | FWD | PAT | STW},
                           {"0000110", QUANT | PAT},
                           {"0000101", QUANT | PAT | STW},
                           {"11", PAT | CMP},
                           {"000101", QUANT | PAT | CMP},
                           {"000110", CMP},
                           {"0000011", INTRA},
                           {"0000010", QUANT | INTRA}};
const SpatialCode spB[] = {{"10", FWD | BWD},
                           {"11", FWD | BWD | PAT},
                           {"010", BWD},
                           {"011", BWD | PAT},
                           {"0010", FWD},
                           {"0011", FWD | PAT},
                           {"000110", BWD | STW},
                           {"000111", BWD | PAT | STW},
                           {"000100", FWD | STW},
                           {"000101", FWD | PAT | STW},
                           {"0000110", INTRA},
                           {"0000111", QUANT | FWD | BWD | PAT},
                           {"0000100", QUANT | FWD | PAT},
                           {"0000101", QUANT | BWD | PAT},
                           {"00000100", QUANT | FWD | PAT | STW},
                           {"00000101", QUANT | BWD | PAT | STW},
                           {"000001100", QUANT | INTRA},
                           {"000001101", PAT | CMP},
                           {"000001110", QUANT | PAT | CMP},
                           {"000001111", CMP}};

void put_code(enc::BitWriter &b, const char *bits) {
  for (; *bits; ++bits) b.putbits(*bits == '1', 1);
}

constexpr int LW = 32, LH = 32;  // lower-layer picture size

// Sequence header and extension, spatial scalable extension and GOP header.
void spatial_sequence_headers(enc::BitWriter &b) {
  start_code(b, 0xB3);
  b.putbits(W, 12), b.putbits(H, 12), b.putbits(1, 4), b.putbits(3, 4), b.putbits(5000, 18);
  b.putbits(1, 1), b.putbits(112, 10), b.putbits(0, 3);
  start_code(b, 0xB5);
  b.putbits(1, 4), b.putbits(0x48, 8), b.putbits(0, 1), b.putbits(1, 2), b.putbits(0, 16);
  b.putbits(1, 1), b.putbits(0, 16);
  start_code(b, 0xB5);
  b.putbits(5, 4), b.putbits(1, 2), b.putbits(1, 4), b.putbits(LW, 14), b.putbits(1, 1);
  b.putbits(LH, 14), b.putbits(1, 5), b.putbits(2, 5), b.putbits(1, 5), b.putbits(2, 5);
  start_code(b, 0xB8);
  b.putbits(1 << 12, 25), b.putbits(1, 1), b.putbits(0, 1);
}

// Index of a macroblock's spatio-temporal weight: coded in the picture's
// weight table `table` when a code follows, else fixed by the macroblock type.
int spatial_weight(enc::BitWriter &b, int flags, int table) {
  static const unsigned char stwc[3][4] = {{6, 3, 7, 4}, {2, 1, 5, 4}, {2, 5, 7, 4}};
  if (flags & STW) {
    if (!table) return 4;
    int code = rnd(0, 3);
    b.putbits(code, 2);
    return stwc[table - 1][code];
  }
  return flags & CMP ? 8 : 0;
}

// One random macroblock of a picture of `type` with weight table `table`.
void spatial_macroblock(Sink &s, int type, int table) {
  static const unsigned char stwclass[9] = {0, 1, 2, 1, 1, 2, 3, 3, 4};
  Encoder &e = *s.e;
  enc::BitWriter &b = e.bits;
  enc::putaddrinc(e, 1);
  const SpatialCode &mb = type == 1   ? spI[rnd(0, 4)]
                          : type == 2 ? spP[rnd(0, 15)]
                                      : spB[rnd(0, 19)];
  put_code(b, mb.bits);
  const int index = spatial_weight(b, mb.flags, table);
  int motion_type = 2;
  if (mb.flags & (FWD | BWD)) {
    motion_type = rnd(1, 2);
    b.putbits(motion_type, 2);
  }
  if (mb.flags & (INTRA | PAT)) b.putbits(rnd(0, 1), 1);
  if (mb.flags & QUANT) b.putbits(rnd(1, 31), 5);
  const int count = motion_type == 1 && stwclass[index] <= 1 ? 2 : 1;
  for (int dir = 0; dir < 2; ++dir) {
    if (!(mb.flags & (dir ? BWD : FWD))) continue;
    for (int k = 0; k < count; ++k) {
      if (motion_type == 1) b.putbits(rnd(0, 1), 1);
      enc::putmv(e, rnd(-12, 12), F_CODE);
      enc::putmv(e, rnd(-12, 12), F_CODE);
    }
  }
  int cbp = mb.flags & INTRA ? 63 : (mb.flags & PAT ? rnd(1, 63) : 0);
  if (mb.flags & PAT) enc::putcbp(e, cbp);
  int dc_pred[3] = {128, 128, 128};
  Picture scratch;
  scratch.intra_vlc_format = 0;
  for (int k = 0; k < 6; ++k) {
    if (!(cbp & (32 >> k))) continue;
    Block blk;
    random_block(blk, mb.flags & INTRA);
    for (Coef &cf : blk.coefs)
      if (std::abs(cf.level) > 8) cf.level = cf.level > 0 ? 8 : -8;
    write_block({&s}, scratch, blk, k, mb.flags & INTRA, false, dc_pred);
  }
}

// Picture n of the coding order: its headers and every macroblock.
void spatial_picture(Sink &s, int n) {
  enc::BitWriter &b = s.e->bits;
  Picture p;
  p.type = TYPES[n];
  p.temporal_reference = TREFS[n];
  picture_headers(b, p, 0, rnd(0, 1));
  const int table = rnd(0, 3);
  start_code(b, 0xB5);
  b.putbits(9, 4), b.putbits(TREFS[n], 10), b.putbits(1, 1);
  b.putbits(rnd(-8, 8) & 0x7FFF, 15), b.putbits(1, 1), b.putbits(rnd(-8, 8) & 0x7FFF, 15);
  b.putbits(table, 2), b.putbits(rnd(0, 1), 1), b.putbits(rnd(0, 1), 1);
  for (int r = 0; r < MBH; ++r) {
    slice_header(s, r, rnd(1, 31));
    for (int c = 0; c < MBW; ++c) spatial_macroblock(s, p.type, table);
  }
}

// Lower-layer pictures of every frame number, as frames ("f") and fields.
bool write_lower_layer(const std::string &dir) {
  for (int n = 0; n < NPIC; ++n)
    for (char f : {'a', 'b', 'f'})
      for (int cc = 0; cc < 3; ++cc) {
        const int w = plane_width(cc, LW, 420), h = plane_height(cc, LH, 420) / (f == 'f' ? 1 : 2);
        const std::string name = dir + "/ll" + std::to_string(n) + f + kComponentSuffix[cc];
        if (!write_file(name, [&](std::FILE *out) {
              std::vector<uint8_t> samples(static_cast<size_t>(w * h));
              for (uint8_t &v : samples) v = static_cast<uint8_t>(rnd(0, 255));
              return write_all(out, samples);
            }))
          return false;
      }
  return true;
}

bool write_spatial(const std::string &dir) {
  Sink s("spatial.m2v", 0, 0);
  spatial_sequence_headers(s.e->bits);
  for (int n = 0; n < NPIC; ++n) spatial_picture(s, n);
  return save(s, dir) && write_lower_layer(dir);
}

// The streams written from the random pictures, `all` in the order saved.
struct Streams {
  std::vector<std::unique_ptr<Sink>> all;
  Sink *single, *snr_base, *snr_enh, *snr_skip, *snr_late;
  Sinks parts;  // single.m2v's partitions, both of each breakpoint

  Streams() {
    single = add("single.m2v", 0, 0);
    for (int bp : {1, 2, 3, 64, 65, 66, 70})
      for (int part = 0; part < 2; ++part)
        parts.push_back(
            add("dp" + std::to_string(bp) + "_" + std::to_string(part) + ".m2v", bp, part));
    snr_base = add("snr_base.m2v", 0, 0);
    snr_enh = add("snr_enh.m2v", 0, 0);
    snr_skip = add("snr_skip.m2v", 0, 0);
    snr_late = add("snr_late.m2v", 0, 0);
  }
  Sink *add(const std::string &name, int bp, int part) {
    all.push_back(std::make_unique<Sink>(name, bp, part));
    return all.back().get();
  }
};

void write_sequence_headers(const Streams &st) {
  sequence_headers(st.single->e->bits, -1, 0);
  for (Sink *s : st.parts) sequence_headers(s->e->bits, 0, s->part);
  sequence_headers(st.snr_base->e->bits, -1, 0);
  sequence_headers(st.snr_enh->e->bits, 2, 1);
  sequence_headers(st.snr_skip->e->bits, 2, 1);
  sequence_headers(st.snr_late->e->bits, 2, 1);
}

// Picture p into the one-layer stream and its partitions, and into the SNR
// base and its three enhancements.
void write_layers(const Streams &st, Picture &p) {
  Sinks stream{st.single};
  stream.insert(stream.end(), st.parts.begin(), st.parts.end());
  for (Sink *s : stream) picture_headers(s->e->bits, p, p.q_scale_type, p.alternate_scan);
  write_picture(stream, p, false, [&](int row) {
    for (Sink *s : stream) slice_header(*s, row, p.slice_qcode[row]);
  });

  Sink *base = st.snr_base;
  picture_headers(base->e->bits, p, p.q_scale_type, p.alternate_scan);
  write_picture({base}, p, true, [&](int row) { slice_header(*base, row, p.slice_qcode[row]); });
  picture_headers(st.snr_enh->e->bits, p, 1, p.enh_alternate_scan);
  write_snr_enhancement(*st.snr_enh, p);
  picture_headers(st.snr_skip->e->bits, p, 1, p.enh_alternate_scan);
  write_snr_skip(*st.snr_skip, false);
  picture_headers(st.snr_late->e->bits, p, 1, p.enh_alternate_scan);
  write_snr_skip(*st.snr_late, true);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkscal SEED DIR\n");
    return 2;
  }
  rng.seed(static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)));
  const std::string dir = argv[2];

  std::vector<Picture> pics;
  for (int i = 0; i < NPIC; ++i) pics.push_back(random_picture(TYPES[i], TREFS[i]));
  Streams st;
  write_sequence_headers(st);
  for (Picture &p : pics) write_layers(st, p);

  if (!write_spatial(dir)) {
    std::fprintf(stderr, "mkscal: cannot write the spatial stream into %s\n", dir.c_str());
    return 1;
  }
  for (auto &s : st.all)
    if (!save(*s, dir)) {
      std::fprintf(stderr, "mkscal: cannot write %s/%s\n", dir.c_str(), s->name.c_str());
      return 1;
    }
  return 0;
}
