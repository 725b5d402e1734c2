// The headers of an MPEG-1 / MPEG-2 video elementary stream and where each
// picture starts and ends, read from memory with every read bounded by the
// data: a damaged stream yields odd values, never a read past its end.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quell::probe {

struct SequenceInfo {
  long long offset = 0;  // byte offset of the sequence_header_code
  int horizontal_size = 0, vertical_size = 0, aspect_ratio_information = 0, frame_rate_code = 0;
  int bit_rate_value = 0, vbv_buffer_size_value = 0, constrained_parameters_flag = 0;
  int load_intra_quantizer_matrix = 0, load_non_intra_quantizer_matrix = 0;
  // sequence extension (MPEG-2 only)
  bool mpeg2 = false;
  int profile_and_level_indication = 0, progressive_sequence = 0, chroma_format = 1;
  int bit_rate_extension = 0, vbv_buffer_size_extension = 0, low_delay = 0;
  int frame_rate_extension_n = 0, frame_rate_extension_d = 0;
  // sequence display extension
  bool has_display_extension = false;
  int video_format = 0, colour_description = 0, colour_primaries = 0;
  int transfer_characteristics = 0, matrix_coefficients = 0;
  int display_horizontal_size = 0, display_vertical_size = 0;
  // sequence scalable extension: 0 is data partitioning, -1 none
  int scalable_mode = -1;

  // bit_rate in units of 400 bit/s, vbv_buffer_size in units of 16384 bits.
  long long bit_rate_units() const {
    return (static_cast<long long>(bit_rate_extension) << 18) | bit_rate_value;
  }
  long long vbv_buffer_size_units() const {
    return (static_cast<long long>(vbv_buffer_size_extension) << 10) | vbv_buffer_size_value;
  }
  // Frames per second; 0 for a reserved frame_rate_code.
  double frame_rate() const;
};

struct GopInfo {
  long long offset = 0;
  int first_picture = 0;  // coding index of the picture that follows it
  int drop_frame_flag = 0, hours = 0, minutes = 0, seconds = 0, pictures = 0;
  int closed_gop = 0, broken_link = 0;
};

enum { I_PICTURE = 1, P_PICTURE = 2, B_PICTURE = 3, D_PICTURE = 4 };

struct PictureInfo {
  long long offset = 0;      // byte offset of the picture_start_code
  long long end = 0;         // byte offset of the start code that ends it
  long long unit_start = 0;  // first byte after the previous picture's end
  int sequence = 0;          // index of the sequence header in force
  int temporal_reference = 0, picture_coding_type = 0, vbv_delay = 0;
  int full_pel_forward_vector = 0, forward_f_code = 0;
  int full_pel_backward_vector = 0, backward_f_code = 0;
  // picture coding extension; MPEG-1 pictures keep these frame defaults
  bool has_coding_extension = false;
  int f_code[2][2] = {{15, 15}, {15, 15}};
  int intra_dc_precision = 0, picture_structure = 3, top_field_first = 0;
  int frame_pred_frame_dct = 1, concealment_motion_vectors = 0, q_scale_type = 0;
  int intra_vlc_format = 0, alternate_scan = 0, repeat_first_field = 0;
  int chroma_420_type = 0, progressive_frame = 1;
  // quantiser_scale_code of the slice headers and the scale each maps to
  int slices = 0;
  int qcode_min = 0, qcode_max = 0, qscale_min = 0, qscale_max = 0;
  long long qcode_sum = 0, qscale_sum = 0;

  long long bits() const { return 8 * (end - offset); }
  // The sequence and GOP headers (and anything else) between the previous
  // picture and this one's start code.
  long long header_bits() const { return 8 * (offset - unit_start); }
};

struct StreamInfo {
  std::vector<SequenceInfo> sequences;
  std::vector<GopInfo> gops;
  std::vector<PictureInfo> pictures;
  long long total_bytes = 0;
  long long sequence_end_offset = -1;  // -1: no sequence_end_code
  std::vector<std::string> warnings;   // damage noticed while reading
};

// Reads the stream's headers; never throws on damaged data.
StreamInfo parse_stream(std::span<const uint8_t> data);

// Reads a whole file; throws quell::FatalError (status 2) when it cannot.
std::vector<uint8_t> read_file(const std::string &name);

}  // namespace quell::probe
