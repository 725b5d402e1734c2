// The video buffering verifier: a decoder buffer of vbv_buffer_size bits
// filled at bit_rate and emptied picture by picture at the decoding times
// the stream's timing implies. Works on plain lists so that tests can feed
// it hand-made pictures.
#pragma once

#include <limits>
#include <span>
#include <vector>

#include "probe/stream.h"

namespace quell::probe {

struct VbvParams {
  double bit_rate = 0;      // bit/s
  double buffer_size = 0;   // bits
  double field_period = 0;  // seconds; a frame lasts two
  bool low_delay = false;
  // Every vbv_delay is 0xFFFF: bits enter at up to bit_rate while the buffer
  // is not full, and only underflow is checked.
  bool variable_rate = false;
};

struct VbvPicture {
  int picture_coding_type = I_PICTURE;
  int fields = 2;                     // display duration in field periods
  int vbv_delay = 0xFFFF;             // as written, 90 kHz ticks
  long long start_code_end_bits = 0;  // stream bits up to the end of its start code
  long long end_bits = 0;             // stream bits up to the end of the picture
  long long removed_bits = 0;         // the picture and the headers before it
};

enum class Violation { underflow, overflow, vbv_delay };

struct VbvEvent {
  int picture = 0;
  Violation kind = Violation::underflow;
  double amount = 0;  // bits missing, bits above the buffer, or ticks off
};

struct VbvState {
  double decoding_time = 0;  // seconds after the first bit arrived
  double before = 0;         // fullness just before the removal, bits
  double after = 0;          // and just after it
  // vbv_delay the model implies, ticks; NaN for a variable rate
  double model_delay = std::numeric_limits<double>::quiet_NaN();
  bool late = false;  // low_delay: removed at a later frame period
};

struct VbvResult {
  std::vector<VbvState> pictures;
  std::vector<VbvEvent> violations;
  double duration = 0;  // seconds of display
  double delivered_rate = 0;
};

// A written vbv_delay may differ from the model's by this many ticks.
inline constexpr double kVbvDelayTolerance = 2;

VbvResult simulate_vbv(const VbvParams &params, std::span<const VbvPicture> pictures,
                       long long total_bits);

// Display duration of a picture in field periods.
int display_fields(const PictureInfo &p, const SequenceInfo &s);

// The verifier's inputs for a parsed stream, from its first sequence header.
// Throws quell::FatalError (status 2) when the stream gives no usable
// bit_rate, vbv_buffer_size, frame rate or picture.
VbvParams vbv_params(const StreamInfo &stream);
std::vector<VbvPicture> vbv_pictures(const StreamInfo &stream);

// The first sequence header after the first whose bit_rate, vbv_buffer_size,
// frame rate, low_delay or progressive_sequence differ from it (the model
// keeps the first one's); -1 when none does.
int first_changed_sequence(const StreamInfo &stream);

}  // namespace quell::probe
