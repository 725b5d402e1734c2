// The encoder's state: one context object made of named parts (parameters,
// derived sizes, frame stores and work areas, current-picture values,
// streams) beside the stage objects (bit writer, rate control, input).
// Stage functions take the context, or only the part they need, by
// reference; two contexts never interfere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/chroma.h"
#include "common/fatal.h"
#include "common/picture.h"
#include "encoder/dsp.h"
#include "encoder/progress.h"
#include "encoder/putbits.h"
#include "encoder/quality.h"
#include "encoder/ratectl.h"
#include "encoder/readpic.h"

namespace quell::enc {

// Fatal error: main() writes the text plus a line feed to stderr, status 1.
[[noreturn]] inline void error(const std::string &text) { throw FatalError(text, 1); }

using quell::CHROMA420, quell::CHROMA422, quell::CHROMA444;
using quell::I_TYPE, quell::P_TYPE, quell::B_TYPE;
using quell::MC_FIELD, quell::MC_FRAME, quell::MC_16X8, quell::MC_DMV;
using quell::TOP_FIELD, quell::BOTTOM_FIELD, quell::FRAME_PICTURE;
// Short names of the shared macroblock_type flags.
enum {
  MB_INTRA = MACROBLOCK_INTRA,
  MB_PATTERN = MACROBLOCK_PATTERN,
  MB_BACKWARD = MACROBLOCK_MOTION_BACKWARD,
  MB_FORWARD = MACROBLOCK_MOTION_FORWARD,
  MB_QUANT = MACROBLOCK_QUANT
};

using Block = int16_t[64];  // raster order, row * 8 + column

struct macroblock_info {
  int macroblock_type = 0;
  int motion_type = 0;
  int dct_type = 0;
  int mquant = 0;
  int cbp = 0;
  int skipped = 0;
  int vectors[2][2][2] = {};  // [first/second][forward/backward][hor/vert]
  int field_select[2][2] = {};
  int dmvector[2] = {};
  double activity = 0;
  int distortion = 0;
};

// Whether block n of a macroblock of bc blocks carries coefficients: every
// block of an intra macroblock, the coded block pattern's (first block in
// the highest bit) for the others; none of a skipped one.
inline bool block_coded(const macroblock_info &mb, int n, int bc) {
  return (mb.macroblock_type & MB_INTRA) || ((mb.cbp >> (bc - 1 - n)) & 1);
}

struct motion_range {
  int forw_hor_f_code = 0, forw_vert_f_code = 0;
  int forw_hor_search = 0, forw_vert_search = 0;
  int back_hor_f_code = 0, back_vert_f_code = 0;
  int back_hor_search = 0, back_vert_search = 0;
};

// Three byte planes Y, Cb, Cr; rows contiguous, no border.
struct FrameStore {
  uint8_t *plane[3] = {nullptr, nullptr, nullptr};
  uint8_t *&operator[](int i) { return plane[i]; }
  uint8_t *operator[](int i) const { return plane[i]; }
};

// The parameter file as read (after the forcing and limits readparmfile
// applies) and the two quantiser matrices it names.
struct Params {
  std::string id_string;  // first line of the parameter file, with its line end
  std::string tplorg, tplref, iqname, niqname, statname;
  int inputtype = 0;
  int nframes = 0, frame0 = 0, tc0 = 0;
  int N = 0, M = 0;
  int mpeg1 = 0, fieldpic = 0;
  int horizontal_size = 0, vertical_size = 0;
  int aspectratio = 0, frame_rate_code = 0;
  double frame_rate = 0;
  double bit_rate = 0;
  int vbv_buffer_size = 0;
  int low_delay = 0, constrparms = 0;
  int profile = 0, level = 0;
  int prog_seq = 0, chroma_format = 0;
  int video_format = 0, color_primaries = 0, transfer_characteristics = 0, matrix_coefficients = 0;
  int display_horizontal_size = 0, display_vertical_size = 0;
  int dc_prec = 0, topfirst = 0, repeatfirst = 0, prog_frame = 0;
  // Per picture type [0 I / 1 P / 2 B].
  int frame_pred_dct_tab[3] = {}, qscale_tab[3] = {}, intravlc_tab[3] = {}, altscan_tab[3] = {},
      conceal_tab[3] = {};
  int P = 0;
  int r = 0;
  double avg_act = 0;
  int Xi = 0, Xp = 0, Xb = 0, d0i = 0, d0p = 0, d0b = 0;
  std::vector<motion_range> motion_data;  // [0] P, [k] the k-th B after a reference
  // Optional lines after the motion lines; 0 when the file ends before them.
  int seqhdr_every_gop = 0;  // repeat the sequence headers before every group
  int closed_gops = 0;       // every group closed, not only the first
  int pulldown = 0;          // 1: 2:3 pulldown of progressive film frames
  // 1..31: variable rate, every macroblock at this quantiser_scale_code,
  // bit_rate the maximum; 0: constant rate.
  int vbr_quantiser = 0;
  // Not from the file: 1 when quellpack runs with --mode quality, the
  // encoder's own decisions instead of the reference algorithms.
  int quality = 0;
  // Not from the file: threads for the work that splits (--threads); any
  // count gives the same stream.
  int threads = 1;
  // Not from the file: 1 with --quiet, no warnings about the settings.
  int quiet = 0;

  // Quantiser matrices, raster order.
  uint8_t intra_q[64] = {}, inter_q[64] = {};
  int load_iquant = 0, load_niquant = 0;
};

// Coded sizes, all derived from the parameters by make_geometry.
struct Geometry {
  int mb_width = 0, mb_height = 0;
  int mb_height2 = 0;  // macroblock rows of one picture (a field in field mode)
  int width = 0, height = 0, chrom_width = 0, chrom_height = 0;
  // Row strides and height of one picture: a field in field mode.
  int width2 = 0, height2 = 0, chrom_width2 = 0;
  int block_count = 0;  // blocks per macroblock: 6, 8 or 12
};

// Sizes of the pictures that the parameters describe.
Geometry make_geometry(const Params &p);

// Frame stores and the per-macroblock work areas, allocated once at start-up.
struct Stores {
  FrameStore newrefframe, oldrefframe, auxframe, neworgframe, oldorgframe, auxorgframe, predframe;
  std::vector<std::unique_ptr<uint8_t[]>> store_memory;  // owns the planes
  std::vector<macroblock_info> mbinfo;                   // one picture's macroblocks
  std::vector<Block> blocks_storage;
  Block *blocks = nullptr;  // block_count blocks per macroblock, in mbinfo order
};

// Values of the picture being coded: putseq sets them before each picture,
// except vbv_delay (rate control) and the DC predictors (putpict).
struct CurrentPicture {
  int pict_type = 0, pict_struct = 0, temp_ref = 0;
  int forw_hor_f_code = 0, forw_vert_f_code = 0, back_hor_f_code = 0, back_vert_f_code = 0;
  int frame_pred_dct = 0, q_scale_type = 0, intravlc = 0, altscan = 0;
  int topfirst = 0, repeatfirst = 0;  // this frame's top_field_first, repeat_first_field
  int vbv_delay = 0;
  int dc_dct_pred[3] = {};  // DC predictors of the macroblock being written
};

// The output streams; the bit writer sends the coded stream to outfile.
struct Streams {
  std::FILE *outfile = nullptr;   // stdout when the stream's name is "-"
  std::string outname;            // for messages: the file name, or "-"
  std::FILE *statfile = nullptr;  // stdout when the statistics name starts with '-'
  ProgressLine progress;          // on a terminal, in place of the per-frame notes
};

// A slice coded into memory of its own, with the bit count after each of
// its macroblocks (the quality mode's slices coded apart).
struct SliceApart {
  BitWriter bits;
  CurrentPicture pic;
  std::vector<int64_t> ends;
  int64_t header_bits = 0;
  int quant_start = 0, quant_end = 0;  // quantiser in force at its start and end
  bool failed = false;                 // a fault, left for the serial coding to report
};

// Work areas of the slices coded apart, kept from one picture to the next
// so that a picture allocates nothing.
struct SlicesApartScratch {
  std::vector<macroblock_info> saved_mb;
  std::vector<int16_t> saved_blocks;
  std::vector<int> computed;
  std::vector<SliceApart> slices;
};

class Y4mSource;

struct Encoder {
  Params param;
  Geometry geom;
  Stores stores;
  CurrentPicture pic;
  Streams io;
  BitWriter bits;
  RateControl rc;
  ReadPicState readpic;  // RGB input work planes
  // The YUV4MPEG2 source (input type 3), opened before the output exists.
  std::shared_ptr<Y4mSource> y4m;
  QualityState quality;  // the quality mode's state between pictures
  SlicesApartScratch apart;

  // ---- kernels, chosen once the parameters are read ----
  EncoderDsp dsp;
};

}  // namespace quell::enc
