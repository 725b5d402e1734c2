// Motion-compensated prediction for frame and field pictures.
#include "encoder/predict.h"

#include <cstdio>
#include <cstring>

#include "common/dualprime.h"
#include "common/mc.h"
#include "common/parallel.h"
#include "encoder/progress.h"

namespace quell::enc {

namespace {

// Intra macroblocks are predicted by the mid value so the transform can
// treat every macroblock alike.
void clearblock(const Encoder &e, FrameStore cur, int i, int j) {
  const bool bottom = e.pic.pict_struct == BOTTOM_FIELD;
  // The field offset is a single frame row (width), while the row step is width2, so with the
  // bottom field selected the fill starts one row down and j counts rows of the picture being
  // coded.
  uint8_t *p = cur[0] + i + e.geom.width2 * j + (bottom ? e.geom.width : 0);
  for (int k = 0; k < 16; k++, p += e.geom.width2) std::memset(p, 128, 16);

  const int cf = e.param.chroma_format;
  const int w = chroma_width(16, cf), h = chroma_height(16, cf);
  // i and j are overwritten with chrominance coordinates, so the luminance fill has to come first.
  // In 4:2:0 a macroblock at (32, 16) gets 8 x 8 blocks at (16, 8).
  i = chroma_width(i, cf);
  j = chroma_height(j, cf);
  for (int cc = 1; cc < 3; cc++) {
    p = cur[cc] + i + e.geom.chrom_width2 * j + (bottom ? e.geom.chrom_width : 0);
    for (int k = 0; k < h; k++, p += e.geom.chrom_width2) std::memset(p, 128, w);
  }
}

// Only reports: nothing is thrown, and the macroblock loop goes on.
void invalid_motion_type() {
  progress_break();
  std::fputs("invalid motion_type\n", stderr);
}

// Forward or backward prediction of one frame-picture macroblock from store
// src; s is the direction (0 forward, 1 backward).
void frame_field_pair(const Encoder &e, FrameStore src, FrameStore cur, const macroblock_info &mb,
                      int s, int i, int j, int addflag) {
  // Twice the frame width steps from row to row within one field, so two calls of 8 rows fill the
  // 16 frame rows. Place and vertical vector are halved to match: frame row 32 becomes field row
  // 16, and a stored vertical component of 6 becomes 3.
  const int lx = e.geom.width << 1;
  pred(e, src, mb.field_select[0][s], cur, 0, lx, 8, i, j >> 1, mb.vectors[0][s][0],
       mb.vectors[0][s][1] >> 1, addflag);
  pred(e, src, mb.field_select[1][s], cur, 1, lx, 8, i, j >> 1, mb.vectors[1][s][0],
       mb.vectors[1][s][1] >> 1, addflag);
}

void predict_frame_mb(const Encoder &e, FrameStore reff, FrameStore refb, FrameStore cur,
                      const macroblock_info &mb, int i, int j) {
  // The first direction overwrites cur and the second is averaged into it, so forward must run
  // before backward; a backward-only macroblock keeps 0 and overwrites.
  int addflag = 0;
  const int type = mb.macroblock_type;
  // A P macroblock without MB_FORWARD is still predicted from the past frame, whatever its
  // motion_type says. Its vector is read from the record, which must therefore hold the zero
  // vector a decoder assumes.
  if ((type & MB_FORWARD) || e.pic.pict_type == P_TYPE) {
    if (mb.motion_type == MC_FRAME || !(type & MB_FORWARD)) {
      pred(e, reff, 0, cur, 0, e.geom.width, 16, i, j, mb.vectors[0][0][0], mb.vectors[0][0][1], 0);
    } else if (mb.motion_type == MC_FIELD) {
      frame_field_pair(e, reff, cur, mb, 0, i, j, 0);
    } else if (mb.motion_type == MC_DMV) {
      const int lx = e.geom.width << 1;
      // The vertical part is halved before the derivation, so the DMV vectors come out in field
      // units too and are passed on unshifted.
      const int mvx = mb.vectors[0][0][0], mvy = mb.vectors[0][0][1] >> 1;
      int DMV[2][2];
      calc_DMV(e, DMV, mb.dmvector, mvx, mvy);
      // same parity with the base vector, then the opposite parity with the
      // derived vectors averaged in
      pred(e, reff, 0, cur, 0, lx, 8, i, j >> 1, mvx, mvy, 0);
      pred(e, reff, 1, cur, 1, lx, 8, i, j >> 1, mvx, mvy, 0);
      // DMV[0] predicts the top field from the bottom reference field, DMV[1] the bottom field
      // from the top one. Both average, so the two same-parity calls must already have written
      // cur.
      pred(e, reff, 1, cur, 0, lx, 8, i, j >> 1, DMV[0][0], DMV[0][1], 1);
      pred(e, reff, 0, cur, 1, lx, 8, i, j >> 1, DMV[1][0], DMV[1][1], 1);
    } else {
      invalid_motion_type();
    }
    addflag = 1;
  }
  if (type & MB_BACKWARD) {
    // Two cases are enough here, as dual prime exists only in P pictures.
    if (mb.motion_type == MC_FRAME)
      pred(e, refb, 0, cur, 0, e.geom.width, 16, i, j, mb.vectors[0][1][0], mb.vectors[0][1][1],
           addflag);
    else
      frame_field_pair(e, refb, cur, mb, 1, i, j, addflag);
  }
}

void predict_field_mb(const Encoder &e, FrameStore reff, FrameStore refb, FrameStore cur,
                      const macroblock_info &mb, int i, int j, int secondfield) {
  const int lx = e.geom.width << 1;
  const int currentfield = e.pic.pict_struct == BOTTOM_FIELD ? 1 : 0;
  // In the second field of a P frame the opposite parity is the first field
  // of the same frame, which lives in the future reference store.
  auto forward_store = [&](int sel) {
    // Coding a bottom field second, sel 0 takes the top field just coded from refb, while sel 1
    // takes the previous frame's bottom field from reff. First fields and B pictures use reff for
    // both.
    return (e.pic.pict_type == P_TYPE && secondfield && sel != currentfield) ? refb : reff;
  };

  int addflag = 0;
  const int type = mb.macroblock_type;
  if ((type & MB_FORWARD) || e.pic.pict_type == P_TYPE) {
    const int *v0 = mb.vectors[0][0], *v1 = mb.vectors[1][0];
    const int sel0 = mb.field_select[0][0], sel1 = mb.field_select[1][0];
    // Without MB_FORWARD the record must hold a zero vector and the current parity in
    // field_select, since both are used as stored.
    if (mb.motion_type == MC_FIELD || !(type & MB_FORWARD)) {
      pred(e, forward_store(sel0), sel0, cur, currentfield, lx, 16, i, j, v0[0], v0[1], 0);
    } else if (mb.motion_type == MC_16X8) {
      // Each 16x8 half has its own vector and field selection, so the two halves may even read
      // from different stores.
      pred(e, forward_store(sel0), sel0, cur, currentfield, lx, 8, i, j, v0[0], v0[1], 0);
      pred(e, forward_store(sel1), sel1, cur, currentfield, lx, 8, i, j + 8, v1[0], v1[1], 0);
    } else if (mb.motion_type == MC_DMV) {
      int DMV[2][2];
      // The vector of a field picture is already in field units, so nothing is halved, and only
      // DMV[0] is used.
      calc_DMV(e, DMV, mb.dmvector, v0[0], v0[1]);
      pred(e, reff, currentfield, cur, currentfield, lx, 16, i, j, v0[0], v0[1], 0);
      pred(e, secondfield ? refb : reff, !currentfield, cur, currentfield, lx, 16, i, j, DMV[0][0],
           DMV[0][1], 1);
    } else {
      invalid_motion_type();
    }
    addflag = 1;
  }
  if (type & MB_BACKWARD) {
    const int *v0 = mb.vectors[0][1], *v1 = mb.vectors[1][1];
    const int sel0 = mb.field_select[0][1], sel1 = mb.field_select[1][1];
    if (mb.motion_type == MC_FIELD) {
      pred(e, refb, sel0, cur, currentfield, lx, 16, i, j, v0[0], v0[1], addflag);
    } else if (mb.motion_type == MC_16X8) {
      pred(e, refb, sel0, cur, currentfield, lx, 8, i, j, v0[0], v0[1], addflag);
      pred(e, refb, sel1, cur, currentfield, lx, 8, i, j + 8, v1[0], v1[1], addflag);
    } else {
      invalid_motion_type();
    }
  }
}

}  // namespace

// A set field flag adds lx >> 1, which is one frame row only when lx is twice the frame width;
// calls with the plain width must pass 0 for both flags.
void pred(const Encoder &e, FrameStore src, int sfield, FrameStore dst, int dfield, int lx, int h,
          int x, int y, int dx, int dy, int addflag) {
  int w = 16;
  for (int cc = 0; cc < 3; cc++) {
    // The parameters themselves are overwritten and serve the third plane unchanged; scaling again
    // there would halve them twice. In 4:2:0 a 16 x 16 block with lx 1440 becomes 8 x 8 with lx
    // 720.
    if (cc == 1) {
      // chrominance: scale the block, its place, the row distance and the
      // vector once
      const int cf = e.param.chroma_format;
      w = chroma_width(w, cf), x = chroma_width(x, cf), lx = chroma_width(lx, cf);
      h = chroma_height(h, cf), y = chroma_height(y, cf);
      dx = chroma_vector_x(dx, cf), dy = chroma_vector_y(dy, cf);
    }
    // rows of the frame or field lx apart, both for stepping and for the
    // vertical half sample
    mc_predict(e.dsp.mc, src[cc] + (sfield ? lx >> 1 : 0), dst[cc] + (dfield ? lx >> 1 : 0), lx, lx,
               w, h, x, y, dx, dy, addflag);
  }
}

void calc_DMV(const Encoder &e, int DMV[][2], const int *dmvector, int mvx, int mvy) {
  // Field order matters for frame pictures, where it decides whether an opposite-parity reference
  // field lies one or three field periods away.
  dual_prime_vectors(DMV, dmvector, mvx, mvy, e.pic.pict_struct, e.param.topfirst);
}

void predict(const Encoder &e, FrameStore reff, FrameStore refb, FrameStore cur, int secondfield,
             const macroblock_info *mbi) {
  // Each macroblock writes only its own area: rows in parallel.
  quell::parallel_for(e.geom.mb_height2, e.param.threads, [&](int row, int) {
    // Vectors reach into other rows of the references, so cur must be a store apart from reff and
    // refb, or threads would read samples being overwritten.
    predict_row(e, reff, refb, cur, secondfield, mbi, row);
  });
}

void predict_row(const Encoder &e, const FrameStore &reff, const FrameStore &refb,
                 const FrameStore &cur, int secondfield, const macroblock_info *mbi, int row) {
  const int j = 16 * row;
  for (int c = 0; c < e.geom.mb_width; c++) {
    const int i = 16 * c;
    const macroblock_info &mb = mbi[row * e.geom.mb_width + c];
    // Intra has to be tested first: in a P picture the functions below would take a macroblock
    // without MB_FORWARD for one to predict from the past reference.
    if (mb.macroblock_type & MB_INTRA)
      clearblock(e, cur, i, j);
    else if (e.pic.pict_struct == FRAME_PICTURE)
      predict_frame_mb(e, reff, refb, cur, mb, i, j);
    else
      predict_field_mb(e, reff, refb, cur, mb, i, j, secondfield);
  }
}

}  // namespace quell::enc
