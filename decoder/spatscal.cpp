// Spatial prediction from the lower layer: lower-layer picture files,
// deinterlacing, and separable up-sampling with 1/16-sample weights.
#include "decoder/spatscal.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/clip.h"
#include "common/fatal.h"
#include "common/pattern.h"

namespace quell::dec {

namespace {

// Predicts a picture by up-sampling a lower-layer picture read from files. Spatial_Prediction
// checks the sizes against the stores, has the rows of all three components read into llframe0 and
// llframe1, then up-samples one component at a time. Make_Spatial_Prediction_Frame fills missing
// field lines with Deinterlace, scales vertically into 16-bit intermediates and then horizontally
// into the current frame. The components share lltmp, so one must be finished before the next
// begins.
const char *const kExt[3] = {".Y", ".U", ".V"};

// Opens one lower-layer file; a missing file ends the run (status -1,
// nothing printed).
std::FILE *Open_Lower_Layer(const Decoder &d, char field, int comp) {
  const NamePattern pattern(d.opt.Lower_Layer_Picture_Filename, true);
  const std::string name = pattern.expand(d.numbering.True_Framenum, field) + kExt[comp];
  std::FILE *f = std::fopen(name.c_str(), "rb");
  if (!f) throw FatalError("", -1);
  return f;
}

// Reads rows first, first + step, ... below lh of a w-wide plane; bytes
// missing from a short file read as 255.
void Read_Rows(std::FILE *f, uint8_t *plane, int w, int lh, int first, int step) {
  // The file holds its rows without gaps: with step 2, successive file rows land on every other
  // row of the plane, and the rows between keep their old contents until Deinterlace fills them.
  for (int j = first; j < lh; j += step) {
    uint8_t *row = plane + static_cast<size_t>(j) * w;
    size_t got = std::fread(row, 1, static_cast<size_t>(w), f);
    std::fill(row + got, row + w, uint8_t{255});
  }
}

}  // namespace

void Read_Lower_Layer_Component_Framewise(Decoder &d, int comp, int lw, int lh) {
  std::FILE *f = Open_Lower_Layer(d, 'f', comp);
  if (d.pic.lower_layer_progressive_frame) {
    Read_Rows(f, d.frames.llframe0[comp], lw, lh, 0, 1);
  } else {
    // The file's rows alternate between the two fields' frames.
    for (int j = 0; j < lh; ++j) {
      // Both stores keep a row at its frame position j, so llframe0 gets the even rows and
      // llframe1 the odd ones, each with gaps at the other parity.
      uint8_t *row =
          (j & 1 ? d.frames.llframe1[comp] : d.frames.llframe0[comp]) + static_cast<size_t>(j) * lw;
      size_t got = std::fread(row, 1, static_cast<size_t>(lw), f);
      std::fill(row + got, row + lw, uint8_t{255});
    }
  }
  std::fclose(f);
}

void Read_Lower_Layer_Component_Fieldwise(Decoder &d, int comp, int lw, int lh) {
  if (d.pic.lower_layer_progressive_frame) {
    std::FILE *f = Open_Lower_Layer(d, 'f', comp);
    Read_Rows(f, d.frames.llframe0[comp], lw, lh, 0, 1);
    std::fclose(f);
    return;
  }
  // The two field files end up in the same layout that the framewise reader leaves: even rows in
  // llframe0, odd rows in llframe1.
  std::FILE *f = Open_Lower_Layer(d, 'a', comp);
  Read_Rows(f, d.frames.llframe0[comp], lw, lh, 0, 2);
  std::fclose(f);
  f = Open_Lower_Layer(d, 'b', comp);
  Read_Rows(f, d.frames.llframe1[comp], lw, lh, 1, 2);
  std::fclose(f);
}

// Fills every second line of frame, from line first on, out of the lines of opposite parity it
// already holds. With aperture set, a line is the mean of its two neighbours; otherwise lines of
// other with the same parity as the filled one add vertical detail. Filled lines are not read
// again here, so their order does not matter.
void Deinterlace(uint8_t *frame, const uint8_t *other, int first, int w, int h, int aperture) {
  if (h < 2) return;  // no neighbouring line to take from
  auto row = [w](const uint8_t *p, int j) { return p + static_cast<size_t>(j) * w; };
  for (int j = first; j < h; j += 2) {
    // The first and last lines have one neighbour, which is then used twice.
    const int above = j == 0 ? 1 : j - 1;
    const int below = j == h - 1 ? j - 1 : (j == 0 ? 1 : j + 1);
    const uint8_t *a = row(frame, above), *b = row(frame, below);
    uint8_t *out = frame + static_cast<size_t>(j) * w;
    if (aperture) {
      for (int i = 0; i < w; ++i) out[i] = uint8_t((a[i] + b[i] + 1) >> 1);
    } else {
      const uint8_t *c = row(other, j);
      // Where other has no line two rows away, its line j stands in.
      const uint8_t *u = j <= 1 ? c : row(other, j - 2);
      const uint8_t *dn = j >= h - 2 ? c : row(other, j + 2);
      for (int i = 0; i < w; ++i) {
        // The weights 8, 8, 2, -1, -1 sum to 16, so flat areas keep their value. With a = b = u =
        // dn = 100 and c = 120, v is 1640 and the result 103. The extremes round to -32 and 287,
        // hence the clip table; halves round away from zero.
        int v = 8 * (a[i] + b[i]) + 2 * c[i] - u[i] - dn[i];
        out[i] = clip_table[v >= 0 ? (v + 8) >> 4 : (v + 7) >> 4];
      }
    }
  }
}

// Writes rows first, first + step, ... of the h1 output rows, leaving values 16 times the sample
// scale (at most 4080) so that rounding waits for the horizontal pass.
void Subsample_Vertical(const uint8_t *src, int16_t *tmp, int w, int lh, int h1, int m, int n,
                        int first, int step) {
  for (int j = first; j < h1; j += step) {
    const int p = j * m;
    const int ya = p / n;
    const int yb = ya < lh - 1 ? ya + 1 : ya;
    // Output row j lies at source row j * m / n, its fraction rounded to sixteenths. For m = 2, n
    // = 3, j = 2: p = 4, ya = 1, w2 = 17 / 3 = 5 and w1 = 11. Past the last source row, yb repeats
    // it.
    const int w2 = ((p % n) * 16 + n / 2) / n, w1 = 16 - w2;
    const uint8_t *s1 = src + static_cast<size_t>(ya) * w;
    const uint8_t *s2 = src + static_cast<size_t>(yb) * w;
    int16_t *t = tmp + static_cast<size_t>(j) * w;
    for (int i = 0; i < w; ++i) t[i] = int16_t(s1[i] * w1 + s2[i] * w2);
  }
}

// Up-samples one lw x lh component by ver_n / ver_m and hor_n / hor_m, and writes the part that
// overlaps the w x h picture. tmp needs room for lw * h1 values, as the width is still unscaled
// there. Interlaced input is deinterlaced in place, so fld0 and fld1 may be changed.
void Make_Spatial_Prediction_Frame(Decoder &d, int progressive_frame,
                                   int lower_layer_progressive_frame, uint8_t *fld0, uint8_t *fld1,
                                   int16_t *tmp, uint8_t *dst, int dst_stride, int llx0, int lly0,
                                   int lw, int lh, int w, int h, int ver_m, int ver_n, int hor_m,
                                   int hor_n, int aperture) {
  // A zero factor describes no up-sampling at all; nothing is predicted.
  if (ver_m <= 0 || ver_n <= 0 || hor_m <= 0 || hor_n <= 0 || lw <= 0 || lh <= 0) return;
  const int w1 = lw * hor_n / hor_m;
  const int h1 = lh * ver_n / ver_m;

  if (lower_layer_progressive_frame) {
    Subsample_Vertical(fld0, tmp, lw, lh, h1, ver_m, ver_n, 0, 1);
  } else if (progressive_frame) {
    // A progressive picture needs one complete frame: the select decides which field keeps its own
    // lines, and the other parity is interpolated.
    if (d.pic.lower_layer_deinterlaced_field_select) {
      Deinterlace(fld1, fld0, 0, lw, lh, aperture);
      Subsample_Vertical(fld1, tmp, lw, lh, h1, ver_m, ver_n, 0, 1);
    } else {
      Deinterlace(fld0, fld1, 1, lw, lh, aperture);
      Subsample_Vertical(fld0, tmp, lw, lh, h1, ver_m, ver_n, 0, 1);
    }
  } else {
    // Each call reads from the other store just the lines that were read from the file, so the
    // first does not disturb the second. Even output rows then come from fld0 and odd ones from
    // fld1, keeping the fields apart.
    Deinterlace(fld0, fld1, 1, lw, lh, aperture);
    Deinterlace(fld1, fld0, 0, lw, lh, aperture);
    Subsample_Vertical(fld0, tmp, lw, lh, h1, ver_m, ver_n, 0, 2);
    Subsample_Vertical(fld1, tmp, lw, lh, h1, ver_m, ver_n, 1, 2);
  }

  // The covered rows and columns, by the offsets.
  int out_y, tmp_y, rows;
  if (lly0 >= 0) {
    out_y = lly0, tmp_y = 0, rows = std::min(h1, h - lly0);
  } else {
    // A negative offset cuts rows off the top: with lly0 = -8 and h1 = h = 480, 472 rows are taken
    // from row 8 of tmp and written from row 0.
    out_y = 0, tmp_y = -lly0, rows = std::min(std::max(h1 + lly0, 0), h);
  }
  int out_x, up_x, cols;
  if (llx0 >= 0) {
    out_x = llx0, up_x = 0, cols = std::min(w1, w - llx0);
  } else {
    out_x = 0, up_x = -llx0, cols = std::min(std::max(w1 + llx0, 0), w);
  }
  // Must precede the vectors below: an offset beyond the picture gives a negative count, which
  // would become a huge size.
  if (rows <= 0 || cols <= 0) return;

  // Horizontal weights, once per column.
  std::vector<int> xa(static_cast<size_t>(cols)), xb(xa.size()), wa(xa.size()), wb(xa.size());
  for (int c = 0; c < cols; ++c) {
    const int p = (up_x + c) * hor_m;
    const int x = p / hor_n;
    xa[size_t(c)] = x;
    xb[size_t(c)] = x < lw - 1 ? x + 1 : x;
    wb[size_t(c)] = ((p % hor_n) * 16 + hor_n / 2) / hor_n;
    wa[size_t(c)] = 16 - wb[size_t(c)];
  }
  for (int r = 0; r < rows; ++r) {
    const int16_t *t = tmp + static_cast<size_t>(tmp_y + r) * lw;
    uint8_t *o = dst + static_cast<size_t>(out_y + r) * dst_stride + out_x;
    // Both passes scale by 16, so 128 rounds and the shift divides by 256. Samples 100 and 200
    // mixed equally: 1600 * 8 + 3200 * 8 = 38400, giving 150.
    for (int c = 0; c < cols; ++c)
      o[c] =
          uint8_t((t[xa[size_t(c)]] * wa[size_t(c)] + t[xb[size_t(c)]] * wb[size_t(c)] + 128) >> 8);
  }
}

void Spatial_Prediction(Decoder &d) {
  const int lw = d.seq.lower_layer_prediction_horizontal_size;
  const int lh = d.seq.lower_layer_prediction_vertical_size;
  if (!d.frames.llframe0[0] || !d.frames.lltmp) return;  // no lower-layer stores this sequence
  // Lower-layer values other than those the stores were made for (from a
  // repeated sequence header) do not fit them; nothing is predicted.
  const int vm = d.seq.vertical_subsampling_factor_m, vn = d.seq.vertical_subsampling_factor_n;
  // vm is tested before it divides, and the 64-bit product keeps the size comparison from
  // overflowing.
  if (lw != d.frames.ll_width || lh != d.frames.ll_height || vm <= 0 ||
      int64_t{lw} * (int64_t{lh} * vn / vm) > d.frames.lltmp_size)
    return;
  for (int comp = 0; comp < 3; ++comp) {
    const int cw = comp ? lw / 2 : lw, ch = comp ? lh / 2 : lh;
    if (d.opt.Frame_Store_Flag)
      Read_Lower_Layer_Component_Framewise(d, comp, cw, ch);
    else
      Read_Lower_Layer_Component_Fieldwise(d, comp, cw, ch);
  }

  // From the first line of the receiving store, also for a bottom field.
  uint8_t *store[3];
  for (int cc = 0; cc < 3; ++cc) {
    store[cc] = d.frames.current_frame[cc];
    if (d.pic.picture_structure == BOTTOM_FIELD)
      store[cc] -= cc == 0 ? d.geom.Coded_Picture_Width : d.geom.Chroma_Width;
  }
  // Passed as the aperture: luminance of a frame picture also draws on the other field when
  // deinterlaced, while field pictures, and chrominance below, use the two-line mean.
  const int field = d.pic.picture_structure != FRAME_PICTURE;
  Make_Spatial_Prediction_Frame(
      d, d.pic.progressive_frame, d.pic.lower_layer_progressive_frame, d.frames.llframe0[0],
      d.frames.llframe1[0], d.frames.lltmp, store[0], d.geom.Coded_Picture_Width,
      d.pic.lower_layer_horizontal_offset, d.pic.lower_layer_vertical_offset, lw, lh,
      d.seq.horizontal_size, d.seq.vertical_size, d.seq.vertical_subsampling_factor_m,
      d.seq.vertical_subsampling_factor_n, d.seq.horizontal_subsampling_factor_m,
      d.seq.horizontal_subsampling_factor_n, field);
  // Sizes and offsets are halved both ways, but the scaling factors stay the same because both
  // layers' chrominance is halved alike.
  for (int cc = 1; cc < 3; ++cc)
    Make_Spatial_Prediction_Frame(
        d, d.pic.progressive_frame, d.pic.lower_layer_progressive_frame, d.frames.llframe0[cc],
        d.frames.llframe1[cc], d.frames.lltmp, store[cc], d.geom.Chroma_Width,
        d.pic.lower_layer_horizontal_offset / 2, d.pic.lower_layer_vertical_offset / 2, lw / 2,
        lh / 2, d.seq.horizontal_size / 2, d.seq.vertical_size / 2,
        d.seq.vertical_subsampling_factor_m, d.seq.vertical_subsampling_factor_n,
        d.seq.horizontal_subsampling_factor_m, d.seq.horizontal_subsampling_factor_n, 1);
}

}  // namespace quell::dec
