// Formatting of the dump and of the verifier's findings, and the command line.
#include "probe/report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/fatal.h"

namespace quell::probe {

namespace {

// Formats into a fixed buffer, so one call adds at most 511 characters and anything longer is cut;
// keep that in mind when adding fields to a record. The attribute lets the compiler check the
// arguments against the format.
__attribute__((format(printf, 2, 3))) void append(std::string &out, const char *format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out += line;
}

// The mask keeps the index within the eight characters. Type 0 and types 5 to 7 print as "?", so a
// damaged header still gives a readable line.
char type_letter(int picture_coding_type) { return "?IPBD???"[picture_coding_type & 7]; }

void dump_sequence(std::string &out, const SequenceInfo &s) {
  // Rate and buffer size appear both in header units and scaled: 15000 units of 400 are 6000000
  // bit/s, and 112 units of 16384 are 1835008 bits.
  append(out,
         "sequence offset=%lld size=%dx%d aspect=%d frame_rate_code=%d frame_rate=%.3f "
         "bit_rate_value=%lld bit_rate=%lld vbv_buffer_size_value=%lld vbv_buffer_size=%lld "
         "constrained_parameters_flag=%d load_intra_quantiser_matrix=%d "
         "load_non_intra_quantiser_matrix=%d\n",
         s.offset, s.horizontal_size, s.vertical_size, s.aspect_ratio_information,
         s.frame_rate_code, s.frame_rate(), s.bit_rate_units(), 400 * s.bit_rate_units(),
         s.vbv_buffer_size_units(), 16384 * s.vbv_buffer_size_units(),
         s.constrained_parameters_flag, s.load_intra_quantizer_matrix,
         s.load_non_intra_quantizer_matrix);
  // Printed just when a sequence extension was read. The frame rate extension is shown as its raw
  // numerator and denominator fields, to which frame_rate() adds one each.
  if (s.mpeg2)
    append(out,
           "sequence_extension profile_and_level_indication=%d progressive_sequence=%d "
           "chroma_format=%d bit_rate_extension=%d vbv_buffer_size_extension=%d low_delay=%d "
           "frame_rate_extension=%d/%d\n",
           s.profile_and_level_indication, s.progressive_sequence, s.chroma_format,
           s.bit_rate_extension, s.vbv_buffer_size_extension, s.low_delay, s.frame_rate_extension_n,
           s.frame_rate_extension_d);
  if (s.has_display_extension)
    append(out,
           "sequence_display_extension video_format=%d colour_description=%d colour_primaries=%d "
           "transfer_characteristics=%d matrix_coefficients=%d display_size=%dx%d\n",
           s.video_format, s.colour_description, s.colour_primaries, s.transfer_characteristics,
           s.matrix_coefficients, s.display_horizontal_size, s.display_vertical_size);
}

void dump_gop(std::string &out, const GopInfo &g) {
  append(out,
         "gop offset=%lld time_code=%02d:%02d:%02d:%02d drop_frame_flag=%d closed_gop=%d "
         "broken_link=%d\n",
         g.offset, g.hours, g.minutes, g.seconds, g.pictures, g.drop_frame_flag, g.closed_gop,
         g.broken_link);
}

void dump_quantiser(std::string &out, const PictureInfo &p) {
  // Without slices there is no minimum or maximum to show, and the averages below would divide by
  // zero.
  if (p.slices == 0) {
    out += " qcode=-/-/- qscale=-/-/-";
    return;
  }
  // Minimum, mean and maximum over the slice headers: codes 4, 6 and 8 print as 4/6.00/8. Each
  // slice counts once, whatever its size, and quantiser changes inside a slice are not seen.
  append(out, " qcode=%d/%.2f/%d qscale=%d/%.2f/%d", p.qcode_min,
         static_cast<double>(p.qcode_sum) / p.slices, p.qcode_max, p.qscale_min,
         static_cast<double>(p.qscale_sum) / p.slices, p.qscale_max);
}

void dump_picture(std::string &out, const PictureInfo &p, int n) {
  // MPEG-1 carries one f_code per direction, for both components.
  int f[4] = {p.forward_f_code, p.forward_f_code, p.backward_f_code, p.backward_f_code};
  // The extension's codes replace all four: forward horizontal and vertical, then backward
  // horizontal and vertical. MPEG-2 fixes the codes in the picture header at 7, so those would
  // tell nothing.
  if (p.has_coding_extension) {
    f[0] = p.f_code[0][0], f[1] = p.f_code[0][1], f[2] = p.f_code[1][0], f[3] = p.f_code[1][1];
  }
  append(out,
         "picture %d offset=%lld type=%c tref=%d structure=%d tff=%d rff=%d progressive_frame=%d "
         "f_code=%d,%d,%d,%d vbv_delay=%d bits=%lld header_bits=%lld slices=%d q_scale_type=%d",
         n, p.offset, type_letter(p.picture_coding_type), p.temporal_reference, p.picture_structure,
         p.top_field_first, p.repeat_first_field, p.progressive_frame, f[0], f[1], f[2], f[3],
         p.vbv_delay, p.bits(), p.header_bits(), p.slices, p.q_scale_type);
  // Continues the same line, so the newline has to wait until after it.
  dump_quantiser(out, p);
  out += '\n';
}

// The meaning of e.amount depends on the kind: missing bits, excess bits, or the written vbv_delay
// minus the model's. p has to be the picture that e.picture numbers.
void vbv_event(std::string &out, const VbvEvent &e, const VbvPicture &p) {
  switch (e.kind) {
    case Violation::underflow:
      append(out, "violation picture %d underflow missing_bits=%.0f\n", e.picture, e.amount);
      break;
    case Violation::overflow:
      append(out, "violation picture %d overflow excess_bits=%.0f\n", e.picture, e.amount);
      break;
    case Violation::vbv_delay:
      // The model's delay is recovered by subtraction: 30000 written with an amount of 120.5
      // prints model=29879.5.
      append(out, "violation picture %d vbv_delay written=%d model=%.1f\n", e.picture, p.vbv_delay,
             p.vbv_delay - e.amount);
      break;
  }
}

}  // namespace

std::string format_dump(const StreamInfo &stream) {
  std::string out;
  // These cursors live outside the lambda and are captured by reference, so each header is printed
  // once and later calls carry on where the last one stopped.
  size_t next_sequence = 0, next_gop = 0;
  // Merges two lists that are each sorted by offset. With a sequence at 0, a GOP at 140 and a
  // picture at 148, the call for the picture prints the sequence, then the GOP, then returns.
  auto headers_before = [&](long long offset) {
    for (;;) {
      const bool sequence = next_sequence < stream.sequences.size() &&
                            stream.sequences[next_sequence].offset < offset;
      const bool gop = next_gop < stream.gops.size() && stream.gops[next_gop].offset < offset;
      // When both lists have a header waiting, the smaller offset goes first; otherwise the one
      // that is waiting is printed.
      if (sequence &&
          (!gop || stream.sequences[next_sequence].offset < stream.gops[next_gop].offset))
        dump_sequence(out, stream.sequences[next_sequence++]);
      else if (gop)
        dump_gop(out, stream.gops[next_gop++]);
      else
        return;
    }
  };
  for (size_t n = 0; n < stream.pictures.size(); n++) {
    headers_before(stream.pictures[n].offset);
    dump_picture(out, stream.pictures[n], static_cast<int>(n));
  }
  // Prints the headers that follow the last picture, or all of them when the stream has no
  // pictures.
  headers_before(stream.total_bytes);
  append(out, "end pictures=%zu sequences=%zu gops=%zu bytes=%lld sequence_end_code=%d\n",
         stream.pictures.size(), stream.sequences.size(), stream.gops.size(), stream.total_bytes,
         stream.sequence_end_offset >= 0 ? 1 : 0);
  return out;
}

std::string format_vbv(const StreamInfo &stream, const VbvParams &params, const VbvResult &result) {
  std::string out;
  // The result holds the model's states but not the picture type or the written delay, so the
  // pictures are derived again and paired with the states by index.
  const std::vector<VbvPicture> pictures = vbv_pictures(stream);
  // The frame rate is worked out from the field period: 0.02 s gives 1 / 0.04 = 25.
  append(out, "vbv mode=%s bit_rate=%.0f vbv_buffer_size=%.0f low_delay=%d frame_rate=%.3f\n",
         params.variable_rate ? "variable" : "constant", params.bit_rate, params.buffer_size,
         params.low_delay ? 1 : 0, 1 / (2 * params.field_period));
  size_t next_event = 0;
  for (size_t n = 0; n < result.pictures.size() && n < pictures.size(); n++) {
    const VbvState &s = result.pictures[n];
    append(out, "vbv picture %zu type=%c decode=%.6f before=%.0f after=%.0f vbv_delay=%d", n,
           type_letter(pictures[n].picture_coding_type), s.decoding_time, s.before, s.after,
           pictures[n].vbv_delay);
    // NaN marks a picture without a model delay. The field is still printed, as "-", so every
    // picture line keeps the same fields.
    if (!std::isnan(s.model_delay))
      append(out, " model_delay=%.1f", s.model_delay);
    else
      out += " model_delay=-";
    append(out, " late=%d\n", s.late ? 1 : 0);
    // One cursor is enough as long as the violations are ordered by picture; one out of order
    // would hold back those after it. A picture may have several.
    while (next_event < result.violations.size() &&
           result.violations[next_event].picture == static_cast<int>(n))
      vbv_event(out, result.violations[next_event++], pictures[n]);
  }
  // The percentage compares the delivered rate with the nominal one: 4500000 of 6000000 prints as
  // 75.0.
  append(out,
         "vbv: %zu pictures, %zu violations, delivered rate %.0f bit/s (%.1f %% of bit_rate)\n",
         result.pictures.size(), result.violations.size(), result.delivered_rate,
         100 * result.delivered_rate / params.bit_rate);
  return out;
}

}  // namespace quell::probe
