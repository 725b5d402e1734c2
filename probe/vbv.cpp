// Constant rate: bit k of the stream arrives at k / bit_rate, and the first
// picture is decoded vbv_delay after the last byte of its start code came
// in. The channel keeps delivering bit_rate after the stream's last byte,
// so that a stream too short for its rate (an encoder that should have
// stuffed) overflows instead of passing because it ran dry. Variable rate (every vbv_delay 0xFFFF):
// bits arrive at bit_rate while the buffer has room, and the first picture is decoded once it is
// full. Either way each later picture is decoded one display period after the one before it, and
// removed instantly with the headers ahead of it.
#include "probe/vbv.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "common/fatal.h"

namespace quell::probe {

namespace {

// Bits delivered so far and the fullness left by the last removal: what a
// variable-rate buffer needs to know how much more it can take.
struct Delivery {
  double time = 0, arrived = 0, after = 0;
};

double arrived_at(const VbvParams &params, const Delivery &last, double time, double total) {
  if (!params.variable_rate) return params.bit_rate * time;
  const double room = std::max(0.0, params.buffer_size - last.after);
  const double more = std::min({params.bit_rate * (time - last.time), room, total - last.arrived});
  return last.arrived + std::max(0.0, more);
}

// When all of a picture is in: the low-delay decoder waits for it, looking
// again every frame period. Returns the first such look after `time`, or
// `time` itself when the picture can never be complete.
double low_delay_wait(const VbvParams &params, const Delivery &last, double time, double end_bits,
                      double total) {
  double complete = end_bits / params.bit_rate;
  if (params.variable_rate) {
    const double room = std::max(0.0, params.buffer_size - last.after);
    if (end_bits - last.arrived > room) return time;
    complete = last.time + (end_bits - last.arrived) / params.bit_rate;
  }
  if (end_bits > total) return time;
  const double frame = 2 * params.field_period;
  const double looks = std::ceil((complete - time) / frame - 1e-9);
  return time + std::max(0.0, looks) * frame;
}

// Display periods between this picture's decoding and the next one's: B
// pictures (and every picture without reordering) are shown as decoded,
// while a reference picture is decoded as the previous one goes on show.
int decoding_interval(const VbvParams &params, std::span<const VbvPicture> pictures, int n,
                      int previous_reference) {
  const VbvPicture &p = pictures[n];
  const bool reordered = p.picture_coding_type == I_PICTURE || p.picture_coding_type == P_PICTURE;
  if (params.low_delay || !reordered || previous_reference < 0) return p.fields;
  return pictures[previous_reference].fields;
}

void check_picture(const VbvParams &params, const VbvPicture &p, int n, const VbvState &state,
                   double arrived, VbvResult &result) {
  const double tick_bits = params.bit_rate / 90000;
  if (arrived + tick_bits < static_cast<double>(p.end_bits))
    result.violations.push_back({n, Violation::underflow, p.end_bits - arrived});
  if (params.variable_rate) return;
  if (state.before > params.buffer_size + tick_bits)
    result.violations.push_back({n, Violation::overflow, state.before - params.buffer_size});
  const double off = p.vbv_delay - state.model_delay;
  if (n > 0 && !state.late && std::fabs(off) > kVbvDelayTolerance)
    result.violations.push_back({n, Violation::vbv_delay, off});
}

double first_decoding_time(const VbvParams &params, const VbvPicture &first, double total) {
  if (params.variable_rate) return std::min(params.buffer_size, total) / params.bit_rate;
  return first.start_code_end_bits / params.bit_rate + first.vbv_delay / 90000.0;
}

}  // namespace

VbvResult simulate_vbv(const VbvParams &params, std::span<const VbvPicture> pictures,
                       long long total_bits) {
  VbvResult result;
  if (pictures.empty() || params.bit_rate <= 0) return result;
  const double total = static_cast<double>(total_bits);
  double time = first_decoding_time(params, pictures[0], total);
  double removed = 0;
  Delivery last;
  int previous_reference = -1;
  for (int n = 0; n < static_cast<int>(pictures.size()); n++) {
    const VbvPicture &p = pictures[n];
    VbvState state;
    if (params.low_delay && arrived_at(params, last, time, total) < p.end_bits) {
      const double later = low_delay_wait(params, last, time, p.end_bits, total);
      state.late = later > time;
      time = later;
    }
    const double arrived = arrived_at(params, last, time, total);
    state.decoding_time = time;
    state.before = arrived - removed;
    if (!params.variable_rate)
      state.model_delay = (time - p.start_code_end_bits / params.bit_rate) * 90000;
    check_picture(params, p, n, state, arrived, result);
    removed += p.removed_bits;
    state.after = arrived - removed;
    result.pictures.push_back(state);
    last = {time, arrived, state.after};
    time += decoding_interval(params, pictures, n, previous_reference) * params.field_period;
    if (p.picture_coding_type == I_PICTURE || p.picture_coding_type == P_PICTURE)
      previous_reference = n;
    result.duration += p.fields * params.field_period;
  }
  if (result.duration > 0) result.delivered_rate = total / result.duration;
  return result;
}

int display_fields(const PictureInfo &p, const SequenceInfo &s) {
  if (!s.mpeg2) return 2;
  if (s.progressive_sequence) return !p.repeat_first_field ? 2 : p.top_field_first ? 6 : 4;
  if (p.picture_structure != 3) return 1;
  return p.repeat_first_field ? 3 : 2;
}

VbvParams vbv_params(const StreamInfo &stream) {
  if (stream.sequences.empty()) throw FatalError("quellprobe: no sequence header\n", 2);
  if (stream.pictures.empty()) throw FatalError("quellprobe: no picture\n", 2);
  const SequenceInfo &s = stream.sequences.front();
  if (!s.mpeg2 && s.bit_rate_value == 0x3FFFF)
    throw FatalError("quellprobe: bit_rate_value 0x3FFFF gives no rate to verify\n", 2);
  VbvParams params;
  params.bit_rate = 400.0 * static_cast<double>(s.bit_rate_units());
  params.buffer_size = 16384.0 * static_cast<double>(s.vbv_buffer_size_units());
  const double rate = s.frame_rate();
  if (params.bit_rate <= 0) throw FatalError("quellprobe: bit_rate is 0\n", 2);
  if (params.buffer_size <= 0) throw FatalError("quellprobe: vbv_buffer_size is 0\n", 2);
  if (rate <= 0) throw FatalError("quellprobe: reserved frame_rate_code\n", 2);
  params.field_period = 1 / (2 * rate);
  params.low_delay = s.mpeg2 && s.low_delay;
  params.variable_rate = std::all_of(stream.pictures.begin(), stream.pictures.end(),
                                     [](const PictureInfo &p) { return p.vbv_delay == 0xFFFF; });
  return params;
}

std::vector<VbvPicture> vbv_pictures(const StreamInfo &stream) {
  std::vector<VbvPicture> list;
  if (stream.sequences.empty()) return list;
  list.reserve(stream.pictures.size());
  for (const PictureInfo &p : stream.pictures) {
    const SequenceInfo &s = stream.sequences[std::max(0, p.sequence)];
    VbvPicture v;
    v.picture_coding_type = p.picture_coding_type;
    v.fields = display_fields(p, s);
    v.vbv_delay = p.vbv_delay;
    v.start_code_end_bits = 8 * (p.offset + 4);
    v.end_bits = 8 * p.end;
    v.removed_bits = 8 * (p.end - p.unit_start);
    list.push_back(v);
  }
  return list;
}

int first_changed_sequence(const StreamInfo &stream) {
  auto model = [](const SequenceInfo &s) {
    return std::tuple(s.bit_rate_units(), s.vbv_buffer_size_units(), s.frame_rate_code,
                      s.frame_rate_extension_n, s.frame_rate_extension_d, s.low_delay,
                      s.progressive_sequence, s.mpeg2);
  };
  for (size_t i = 1; i < stream.sequences.size(); i++) {
    if (model(stream.sequences[i]) != model(stream.sequences[0])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace quell::probe
