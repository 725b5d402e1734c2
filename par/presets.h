// The formats quellpar knows and the parameter file it writes for each: the
// sizes, rates, profile, level and buffer of a disc or broadcast format, so
// that nobody has to look up level codes and VBV sizes.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quell::par {

// One motion line: f_codes and full-sample search range, both directions.
struct MotionLine {
  int hor_f_code, vert_f_code, hor_search, vert_search;
};

// All presets use M = 3: the P line, then forward and backward lines for
// the B pictures at distance 1 and 2.
constexpr int kMotionLines = 5;

struct Preset {
  const char *name;
  const char *summary;  // the one line of --list
  const char *title;    // the parameter file's first line, after the name
  int mpeg1;
  int horizontal_size, vertical_size;
  int aspect_ratio;  // aspect_ratio_information, or pel_aspect_ratio for MPEG-1
  int frame_rate_code;
  double bit_rate;      // the default, bit/s
  double max_bit_rate;  // what --bitrate may ask for at most
  const char *max_bit_rate_reason;
  int vbv_buffer_size;  // units of 16384 bits
  int constrained_parameters;
  int profile, level;  // the two halves of profile_and_level_indication
  int progressive_sequence;
  int chroma_format;
  int video_format, color_primaries, transfer_characteristics, matrix_coefficients;
  int intra_dc_precision;
  int top_field_first;
  int progressive_frame;  // also frame_pred_frame_dct for every picture type
  int q_scale_type, intra_vlc_intra, alternate_scan;
  int N, M;
  MotionLine motion[kMotionLines];
  int repeat_sequence_header, closed_gop, pulldown;
};

std::span<const Preset> presets();
// Null for a name no preset has.
const Preset *find_preset(std::string_view name);

// A bit rate as people write it: "6000000", "6000k", "6M", "2.5M". False
// for anything else, or for a rate that is not a positive whole number of
// bits per second.
bool parse_bit_rate(std::string_view text, double &bits);

struct Options {
  std::string input = "-";  // "-" or *.y4m: YUV4MPEG2; otherwise a name pattern
  int frames = 0;           // 0: every frame of a YUV4MPEG2 input
  double bit_rate = 0;      // 0: the preset's
};

// Input type 3 (YUV4MPEG2) for "-" and names ending in ".y4m", else 1.
int input_type(const std::string &input);

// Why the options cannot make a parameter file for `p`, or "" when they can.
std::string check_options(const Preset &p, const Options &o);

// The whole parameter file, every line with its field named in a remark.
std::string parameter_file(const Preset &p, const Options &o);

}  // namespace quell::par
