// The decoder's state: one context object made of named parts (options,
// header values, derived sizes, frame stores, frame numbering and output),
// and two layer records `base` and `enhan` with the pointer `ld` selecting
// the one being read.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/chroma.h"
#include "common/fatal.h"
#include "common/picture.h"
#include "decoder/dsp.h"
#include "decoder/store.h"
#include "decoder/subspic.h"

namespace quell::dec {

// Fatal error: main() writes the text unchanged to stderr, status 1.
[[noreturn]] inline void Error(const std::string &text) { throw FatalError(text, 1); }

using quell::CHROMA420, quell::CHROMA422, quell::CHROMA444;
using quell::I_TYPE, quell::P_TYPE, quell::B_TYPE, quell::D_TYPE;
using quell::MACROBLOCK_INTRA, quell::MACROBLOCK_PATTERN, quell::MACROBLOCK_MOTION_BACKWARD,
    quell::MACROBLOCK_MOTION_FORWARD, quell::MACROBLOCK_QUANT;
using quell::MC_FIELD, quell::MC_FRAME, quell::MC_16X8, quell::MC_DMV;
using quell::TOP_FIELD, quell::BOTTOM_FIELD, quell::FRAME_PICTURE;
// The scalable-extension flags of macroblock_type, beside the shared ones.
enum { SPATIAL_TEMPORAL_WEIGHT_CODE_FLAG = 32, PERMITTED_SPATIAL_TEMPORAL_WEIGHT_CLASS = 64 };
enum { SC_NONE = 0, SC_DP = 1, SC_SPAT = 2, SC_SNR = 3, SC_TEMP = 4 };

// One bitstream: its reader, the matrices and modes its headers set, and
// the blocks its macroblocks decode into.
struct layer_state {
  int infile = -1;
  uint8_t read_buffer[2048] = {};
  // read_ptr and packet_end are byte offsets into read_buffer; the
  // demultiplexer may move them past its end (skipping without reading).
  long read_ptr = 0;
  uint32_t bit_word = 0;
  long packet_end = 0;
  int bit_count = 0;
  // How many bytes of read_buffer came from the file (2048 but for a short
  // last block); the demultiplexer treats anything beyond as end of stream.
  long data_end = 2048;

  int intra_quantizer_matrix[64] = {};
  int non_intra_quantizer_matrix[64] = {};
  int chroma_intra_quantizer_matrix[64] = {};
  int chroma_non_intra_quantizer_matrix[64] = {};
  int load_intra_quantizer_matrix = 0, load_non_intra_quantizer_matrix = 0;
  int load_chroma_intra_quantizer_matrix = 0, load_chroma_non_intra_quantizer_matrix = 0;

  int mpeg2_flag = 0;
  int scalable_mode = 0;
  int q_scale_type = 0;
  int alternate_scan = 0;
  int spatial_picture_flag = 0;
  int priority_breakpoint = 0;
  int quantizer_scale = 0;
  int intra_slice = 0;
  int16_t block[12][64] = {};
  // Bit comp set when the last decoding of block[comp] ended with its DC
  // term (scan position 0) as its only coefficient.
  int dc_only_blocks = 0;

  // A reader over bytes in memory instead of infile (a slice decoded on a
  // thread): the bytes, where the next block begins among them, and where
  // the block in read_buffer begins.
  const uint8_t *memory = nullptr;
  long memory_size = 0, memory_next = 0, memory_block = 0;

  // Where slice data end, so that a damaged slice never takes the reader
  // past the start code that follows it (elementary streams and memory
  // readers; not system streams). block_base is the stream offset of
  // read_buffer[0]; code_limit the bit offset of the first start code prefix
  // after the slice's own start code (LONG_MAX while none is known), looked
  // for in each block the reader loads while code_search is set, with
  // code_zeros zero bytes ending the bytes looked at so far. crossed tells
  // that the last slice ran past code_limit and the reader was taken back.
  long block_base = 0;
  long code_limit = LONG_MAX;
  bool code_search = false, crossed = false;
  int code_zeros = 0;
  // The block before read_buffer's (have_previous), to go back into; with
  // replay the reader went back and prev_block holds the block to go on with.
  bool have_previous = false, replay = false;
  long prev_data_end = 0;
  uint8_t prev_block[2048] = {};

  // The stream's first bytes, read once to tell its type and read again
  // from here instead of from infile (a pipe cannot be rewound): while
  // keep_read is set every block read is appended; then the blocks take
  // these bytes, from kept_next on, before any more from infile. Beyond a
  // limit none are kept and kept_overflow is set.
  bool keep_read = false, kept_overflow = false;
  std::vector<uint8_t> kept;
  size_t kept_next = 0;
};

// Three byte planes Y, Cb, Cr (rows contiguous, no border).
using Frame = uint8_t *[3];

// Settings from the command line, as Process_Options leaves them.
struct Options {
  std::string Main_Bitstream_Filename = " ";
  int Main_Bitstream_Flag = 0;
  std::string Enhancement_Layer_Bitstream_Filename = " ";
  int Two_Streams = 0;
  int Output_Type = 0;
  std::string Output_Picture_Filename = " ";
  int Frame_Store_Flag = 0, Display_Progressive_Flag = 0, Big_Picture_Flag = 0;
  int Ersatz_Flag = 0;
  std::string Substitute_Picture_Filename = " ";
  int Spatial_Flag = 0;
  std::string Lower_Layer_Picture_Filename = " ";
  int Quiet_Flag = 0, Reference_IDCT_Flag = 0, User_Data_Flag = 0;
  int Verbose_Flag = 0, Trace_Flag = 0, Verify_Flag = 0, Stats_Flag = 0, hiQdither = 0;
  // Threads decoding the slices of a picture (-jN); 0 until the options are
  // complete, then every core the process may run on unless given.
  int Thread_Count = 0;
  // The largest picture accepted (--max-size); 0: the largest the stream's
  // profile allows.
  int Max_Width = 0, Max_Height = 0;
};

// Whether standard output carries the pictures (-o6 -): nothing else may be
// printed there, and the notices that would be go to stderr.
inline bool Pictures_To_Stdout(const Options &o) {
  return o.Output_Type == kOutputY4M && o.Output_Picture_Filename == "-";
}
inline std::FILE *Notice_Stream(const Options &o) {
  return Pictures_To_Stdout(o) ? stderr : stdout;
}

// Sequence header and the sequence extensions.
struct SequenceHeader {
  int horizontal_size = 0, vertical_size = 0, aspect_ratio_information = 0, frame_rate_code = 0,
      bit_rate_value = 0, vbv_buffer_size = 0, constrained_parameters_flag = 0;
  // sequence extension
  int profile_and_level_indication = 0, progressive_sequence = 0, chroma_format = 0, low_delay = 0,
      frame_rate_extension_n = 0, frame_rate_extension_d = 0;
  // sequence display extension
  int video_format = 0, color_description = 0, color_primaries = 0, transfer_characteristics = 0,
      matrix_coefficients = 0, display_horizontal_size = 0, display_vertical_size = 0;
  // sequence scalable extension
  int layer_id = 0, lower_layer_prediction_horizontal_size = 0,
      lower_layer_prediction_vertical_size = 0, horizontal_subsampling_factor_m = 0,
      horizontal_subsampling_factor_n = 0, vertical_subsampling_factor_m = 0,
      vertical_subsampling_factor_n = 0;
};

struct GroupOfPicturesHeader {
  int drop_flag = 0, hour = 0, minute = 0, sec = 0, frame = 0, closed_gop = 0, broken_link = 0;
};

// Picture header and the picture extensions.
struct PictureHeader {
  int temporal_reference = 0, picture_coding_type = 0, vbv_delay = 0, full_pel_forward_vector = 0,
      forward_f_code = 0, full_pel_backward_vector = 0, backward_f_code = 0;
  // picture coding extension
  int f_code[2 /* forward, backward */][2 /* horizontal, vertical */] = {};
  int intra_dc_precision = 0, picture_structure = 0, top_field_first = 0, frame_pred_frame_dct = 0,
      concealment_motion_vectors = 0, intra_vlc_format = 0, repeat_first_field = 0,
      chroma_420_type = 0, progressive_frame = 0, composite_display_flag = 0, v_axis = 0,
      field_sequence = 0, sub_carrier = 0, burst_amplitude = 0, sub_carrier_phase = 0;
  // picture display extension
  int frame_center_horizontal_offset[3] = {}, frame_center_vertical_offset[3] = {};
  // picture spatial scalable extension
  int lower_layer_temporal_reference = 0, lower_layer_horizontal_offset = 0,
      lower_layer_vertical_offset = 0, spatial_temporal_weight_code_table_index = 0,
      lower_layer_progressive_frame = 0, lower_layer_deinterlaced_field_select = 0;
};

struct CopyrightExtension {
  int copyright_flag = 0, copyright_identifier = 0, original_or_copy = 0, copyright_number_1 = 0,
      copyright_number_2 = 0, copyright_number_3 = 0;
};

// Sizes of a sequence's pictures, all derived from its header values by
// Sequence_Geometry.
struct Geometry {
  int mb_width = 0, mb_height = 0;
  int Coded_Picture_Width = 0, Coded_Picture_Height = 0;
  int Chroma_Width = 0, Chroma_Height = 0;
  int block_count = 0;  // blocks per macroblock
};

// The planes of a sequence, allocated per sequence. The Frame members point
// into store_memory; current_frame points at whichever store receives the
// picture being decoded. With slice threads, spare_frame receives a frame
// picture's slices, and then changes places with the store they were meant
// for; a field picture's macroblocks are kept there as they were.
struct FrameStores {
  Frame forward_reference_frame = {}, backward_reference_frame = {}, auxframe = {},
        current_frame = {}, substitute_frame = {}, llframe0 = {}, llframe1 = {}, spare_frame = {};
  int16_t *lltmp = nullptr;
  // The lower-layer size llframe0/1 hold and the samples lltmp holds: a
  // repeated sequence header may declare other values later.
  int ll_width = 0, ll_height = 0;
  int64_t lltmp_size = 0;
  std::vector<std::unique_ptr<uint8_t[]>> store_memory;  // owns the planes
  std::unique_ptr<int16_t[]> lltmp_memory;
};

// Frame numbers that keep counting where the 10-bit temporal_reference wraps
// or a group of pictures restarts it.
struct FrameNumbering {
  int True_Framenum = -1, True_Framenum_max = -1;
  int Temporal_Reference_Base = 0, Temporal_Reference_GOP_Reset = 0, temporal_reference_old = 0,
      temporal_reference_wrap = 0;
};

// Display-order output: frames decoded so far, field pairing, and the
// progressive_frame of the held and of the current reference.
struct PictureOutput {
  int decoded_frame_count = 0, sequence_frame_count = 0;
  int Second_Field = 0;
  int Oldref_progressive_frame = 0, Newref_progressive_frame = 0;
  // Whether the top field comes first: in the frame being decoded (its
  // top_field_first, or its first field's structure) and in the held
  // reference; and the structure of the frame being written.
  int Picture_top_field_first = 0, Oldref_top_field_first = 0;
  int Write_progressive_frame = 0, Write_top_field_first = 0;
};

// The macroblock being decoded, named by the invalid motion code message.
struct DecodePosition {
  int MBA = 0;                 // macroblock address within the picture
  int bitstream_framenum = 0;  // frames decoded in the run before this picture
};

// A message held back instead of printed (a slice decoded on a thread, the
// demultiplexer read ahead of the slices): its text and stream, and the bit
// position of the reader it was met at, which puts it in stream order.
struct HeldMessage {
  bool to_stderr = false;
  long position = 0;
  std::string text;
};

struct SliceThreads;  // decoder/threads.h

struct Decoder {
  Options opt;

  // ---- header values ----
  SequenceHeader seq;
  GroupOfPicturesHeader gop;
  PictureHeader pic;
  CopyrightExtension copyright;

  Geometry geom;
  FrameStores frames;
  FrameNumbering numbering;
  PictureOutput output;
  WriterState writer;              // output name pattern and up-conversion planes
  SubstitutionState substitution;  // picture substitution bookkeeping

  // ---- layers ----
  layer_state base, enhan;
  layer_state *ld = &base;
  int System_Stream_Flag = 0;  // the layers are read through the demultiplexer

  // Set by a code error in the current slice; the slice is then abandoned.
  int Fault_Flag = 0;

  DecodePosition position;

  // ---- kernels, chosen once the options are read ----
  // Last, so that the hot layer and picture fields above keep their places:
  // ahead of them the tables made decoding measurably slower.
  DecoderDsp dsp;

  // Where messages go: printed when null, else held in stream order.
  std::vector<HeldMessage> *held_messages = nullptr;
  // The slice threads and their contexts, made at the first picture that
  // uses them.
  std::shared_ptr<SliceThreads> slice_threads;
};

}  // namespace quell::dec
