// mpvfields: lists every field of the start-code headers of an MPEG-1/2
// video elementary stream, one "name=value" per line under the header's
// name, without decoding picture data. Slices are counted, not parsed.
// The bits between the end of a header and the next start code must be
// zero; any other bit there is reported as "nonzero_fill".
//
//   mpvfields stream.m2v
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Walks the stream from one start code to the next. main sets the shared bit position just past a
// start code, header picks a parser by the code's last byte, and the parser takes its fields from
// the Reader in coded order, printing as it goes. skip_fill then checks the bits up to the next
// start code and returns its offset for the next round. Parsers find their place only through that
// bit position, so no field may be skipped or read out of order.
struct Reader {
  std::vector<uint8_t> data;
  size_t bit = 0;  // position in bits

  size_t bits_left() const { return data.size() * 8 - bit; }
  // Reads n bits, most significant first. Past the end it yields zeros but still advances bit,
  // which is how main detects a truncated header.
  unsigned get(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; i++, bit++) {
      unsigned b = 0;
      if (bit < data.size() * 8) b = (data[bit >> 3] >> (7 - (bit & 7))) & 1;
      v = (v << 1) | b;
    }
    return v;
  }
  // Byte offset of the next 00 00 01 at or after the current position
  // (rounded up to a byte), or the stream size.
  size_t next_start(size_t from_byte) const {
    // Adding to i rather than subtracting from size() keeps streams shorter than three bytes from
    // wrapping the unsigned bound.
    for (size_t i = from_byte; i + 2 < data.size(); i++)
      if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
    return data.size();
  }
};

void field(const char *name, unsigned v) { std::printf(" %s=%u\n", name, v); }

// Reports a marker only when it is 0; parsing goes on as if it were 1.
void marker(Reader &r) {
  if (r.get(1) != 1) std::printf(" marker_bit=0\n");
}

void matrix(Reader &r, const char *name) {
  std::printf(" %s=", name);
  // Values appear in coded order, not rearranged into matrix rows.
  for (int i = 0; i < 64; i++) std::printf(i ? " %u" : "%u", r.get(8));
  std::printf("\n");
}

void sequence_header(Reader &r) {
  std::printf("sequence_header\n");
  field("horizontal_size_value", r.get(12));
  field("vertical_size_value", r.get(12));
  field("aspect_ratio_information", r.get(4));
  field("frame_rate_code", r.get(4));
  field("bit_rate_value", r.get(18));
  marker(r);
  field("vbv_buffer_size_value", r.get(10));
  field("constrained_parameters_flag", r.get(1));
  // This flag decides where the next one lies: a loaded matrix puts 512 bits between them. With
  // neither matrix the fields take 64 bits, so the header ends on a byte boundary.
  unsigned li = r.get(1);
  field("load_intra_quantiser_matrix", li);
  if (li) matrix(r, "intra_quantiser_matrix");
  unsigned ln = r.get(1);
  field("load_non_intra_quantiser_matrix", ln);
  if (ln) matrix(r, "non_intra_quantiser_matrix");
}

// The size, rate and buffer extensions are printed as coded, not merged with the sequence header:
// a width of 4096 shows as value 0 here plus extension 1.
void sequence_extension(Reader &r) {
  std::printf("sequence_extension\n");
  field("profile_and_level_indication", r.get(8));
  field("progressive_sequence", r.get(1));
  field("chroma_format", r.get(2));
  field("horizontal_size_extension", r.get(2));
  field("vertical_size_extension", r.get(2));
  field("bit_rate_extension", r.get(12));
  marker(r);
  field("vbv_buffer_size_extension", r.get(8));
  field("low_delay", r.get(1));
  field("frame_rate_extension_n", r.get(2));
  field("frame_rate_extension_d", r.get(5));
}

void sequence_display_extension(Reader &r) {
  std::printf("sequence_display_extension\n");
  field("video_format", r.get(3));
  unsigned cd = r.get(1);
  field("colour_description", cd);
  // These 24 bits exist only when the flag is set; reading them regardless would shift the display
  // sizes.
  if (cd) {
    field("colour_primaries", r.get(8));
    field("transfer_characteristics", r.get(8));
    field("matrix_coefficients", r.get(8));
  }
  field("display_horizontal_size", r.get(14));
  marker(r);
  field("display_vertical_size", r.get(14));
}

void picture_coding_extension(Reader &r) {
  std::printf("picture_coding_extension\n");
  field("f_code_0_0", r.get(4));
  field("f_code_0_1", r.get(4));
  field("f_code_1_0", r.get(4));
  field("f_code_1_1", r.get(4));
  field("intra_dc_precision", r.get(2));
  field("picture_structure", r.get(2));
  field("top_field_first", r.get(1));
  field("frame_pred_frame_dct", r.get(1));
  field("concealment_motion_vectors", r.get(1));
  field("q_scale_type", r.get(1));
  field("intra_vlc_format", r.get(1));
  field("alternate_scan", r.get(1));
  field("repeat_first_field", r.get(1));
  field("chroma_420_type", r.get(1));
  field("progressive_frame", r.get(1));
  unsigned cdf = r.get(1);
  field("composite_display_flag", cdf);
  if (cdf) {
    field("v_axis", r.get(1));
    field("field_sequence", r.get(3));
    field("sub_carrier", r.get(1));
    field("burst_amplitude", r.get(7));
    field("sub_carrier_phase", r.get(8));
  }
}

void extension(Reader &r) {
  unsigned id = r.get(4);
  switch (id) {
    case 1:
      sequence_extension(r);
      break;
    case 2:
      sequence_display_extension(r);
      break;
    case 8:
      picture_coding_extension(r);
      break;
    default:
      std::printf("extension id=%u\n", id);
      // Jumps over the unparsed payload, which skip_fill would otherwise report as nonzero fill.
      // Rounding up passes the byte that holds the id.
      r.bit = r.next_start((r.bit + 7) / 8) * 8;
      break;
  }
}

void group_of_pictures(Reader &r) {
  std::printf("group_of_pictures_header\n");
  field("drop_frame_flag", r.get(1));
  field("time_code_hours", r.get(5));
  field("time_code_minutes", r.get(6));
  marker(r);
  field("time_code_seconds", r.get(6));
  field("time_code_pictures", r.get(6));
  field("closed_gop", r.get(1));
  field("broken_link", r.get(1));
}

// The closing loop takes a 1 bit before each extra byte and ends on a 0 bit. Zeros past the end of
// the data stop it too.
void picture(Reader &r) {
  std::printf("picture_header\n");
  field("temporal_reference", r.get(10));
  unsigned type = r.get(3);
  field("picture_coding_type", type);
  field("vbv_delay", r.get(16));
  // Type 2 (P) has forward vector fields only; type 3 (B) has these and then the backward ones.
  if (type == 2 || type == 3) {
    field("full_pel_forward_vector", r.get(1));
    field("forward_f_code", r.get(3));
  }
  if (type == 3) {
    field("full_pel_backward_vector", r.get(1));
    field("backward_f_code", r.get(3));
  }
  while (r.get(1)) field("extra_information_picture", r.get(8));
}

void user_data(Reader &r, size_t pos) {
  std::printf("user_data\n");
  // Counts from pos + 4 to pass over the start code itself.
  size_t end = r.next_start(pos + 4);
  std::printf(" bytes=");
  for (size_t i = pos + 4; i < end; i++) std::printf(i > pos + 4 ? " %02X" : "%02X", r.data[i]);
  std::printf("\n");
  // Moves the position past the payload, which was read from data directly and not through get.
  r.bit = end * 8;
}

// Lists the header whose start code (with this last byte) is at byte pos.
void header(Reader &r, unsigned code, size_t pos) {
  switch (code) {
    case 0xB3:
      sequence_header(r);
      break;
    case 0xB5:
      extension(r);
      break;
    case 0xB8:
      group_of_pictures(r);
      break;
    case 0x00:
      picture(r);
      break;
    case 0xB7:
      std::printf("sequence_end\n");
      break;
    case 0xB2:
      user_data(r, pos);
      break;
    // Only the code is listed; its payload stays unread, so skip_fill treats those bytes as fill.
    default:
      std::printf("start_code=%02X\n", code);
      break;
  }
}

// Reads the bits up to the next start code, which must all be zero, and
// returns that start code's byte offset.
size_t skip_fill(Reader &r) {
  // Start codes are byte aligned, so the search begins at the next whole byte. A group header at
  // byte 0 ends at bit 59: the search starts at byte 8 and bits 59 to 63 are checked.
  size_t next = r.next_start((r.bit + 7) / 8);
  bool nonzero = false;
  while (r.bit < next * 8)
    if (r.get(1)) nonzero = true;
  if (nonzero) std::printf("nonzero_fill\n");
  return next;
}

bool read_file(const char *name, std::vector<uint8_t> &data) {
  std::FILE *f = std::fopen(name, "rb");
  if (!f) return false;
  // An int keeps a 0xFF byte distinct from EOF.
  int c;
  while ((c = std::getc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mpvfields stream\n");
    return 2;
  }
  Reader r;
  if (!read_file(argv[1], r.data)) {
    std::fprintf(stderr, "mpvfields: cannot open %s\n", argv[1]);
    return 1;
  }
  size_t pos = r.next_start(0);
  if (pos != 0) std::printf("leading_bytes=%zu\n", pos);
  int slices = 0;
  // Needs the whole four-byte start code; pos equal to the size means none is left.
  while (pos + 4 <= r.data.size()) {
    unsigned code = r.data[pos + 3];
    r.bit = (pos + 4) * 8;
    // Slices skip the fill check as well, since their contents are not parsed.
    if (code >= 0x01 && code <= 0xAF) {
      slices++;
      pos = r.next_start(pos + 4);
      continue;
    }
    // Prints the finished run before the next header, so the count follows the picture it belongs
    // to.
    if (slices) {
      std::printf("slices=%d\n", slices);
      slices = 0;
    }
    header(r, code, pos);
    // Must come before skip_fill. Ending exactly at the last bit is not truncation.
    if (r.bit > r.data.size() * 8) {
      std::printf("truncated\n");
      return 0;
    }
    pos = skip_fill(r);
  }
  if (slices) std::printf("slices=%d\n", slices);
  // Only a final 00 00 01 without its code byte gets here, so the count is 3.
  if (pos < r.data.size()) std::printf("trailing_bytes=%zu\n", r.data.size() - pos);
  return 0;
}
