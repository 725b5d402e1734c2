// Spatial scalability: the lower layer's decoded pictures, read back from
// files, up-sampled into the store of the picture being decoded before its
// macroblocks add to (or replace) this spatial prediction.
#pragma once

#include <cstdint>

#include "decoder/global.h"

namespace quell::dec {

// Reads the lower-layer picture of True_Framenum and writes its up-sampled
// planes into the store that receives the current picture.
void Spatial_Prediction(Decoder &d);

// One component (0 Y, 1 U, 2 V) from the file of a frame, or from the files
// of its fields ("a" top, "b" bottom) or of a progressive frame ("f").
void Read_Lower_Layer_Component_Framewise(Decoder &d, int comp, int lw, int lh);
void Read_Lower_Layer_Component_Fieldwise(Decoder &d, int comp, int lw, int lh);

// Up-samples one component: fld0 / fld1 the lower layer (lw x lh; the two
// fields of an interlaced lower layer on their own lines), tmp the 16-bit
// intermediate plane (lw x up-sampled height), dst (stride dst_stride) at
// most w x h samples, shifted by the offsets (lower_layer_*_offset).
void Make_Spatial_Prediction_Frame(Decoder &d, int progressive_frame,
                                   int lower_layer_progressive_frame, uint8_t *fld0, uint8_t *fld1,
                                   int16_t *tmp, uint8_t *dst, int dst_stride, int llx0, int lly0,
                                   int lw, int lh, int w, int h, int ver_m, int ver_n, int hor_m,
                                   int hor_n, int aperture);

// Fills the lines first, first + 2, ... of `frame` (w x h) that its field
// lacks: aperture 1 averages the lines above and below; aperture 0 adds the
// vertical detail of `other`, the frame holding the opposite field.
void Deinterlace(uint8_t *frame, const uint8_t *other, int first, int w, int h, int aperture);

// Vertical interpolation of rows first, first + step, ... below h1 into tmp,
// each sample 16 times the interpolated value.
void Subsample_Vertical(const uint8_t *src, int16_t *tmp, int w, int lh, int h1, int m, int n,
                        int first, int step);

}  // namespace quell::dec
