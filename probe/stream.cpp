// Walks the start codes of a video elementary stream and reads the headers
// each one opens. Every header is read from the bytes between its start code
// and the next one, so damage in one header cannot spill into another.
#include "probe/stream.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/fatal.h"
#include "common/mquant.h"
#include "common/startcode.h"
#include "common/tables.h"

namespace quell::probe {

namespace {

// Reads past the end give zero bits and set overrun.
class BitReader {
 public:
  // end is exclusive: the reader covers the bytes from begin up to, but not including, end.
  BitReader(const uint8_t *begin, const uint8_t *end) : data_(begin), size_(end - begin) {}
  // Takes the most significant bit first, as MPEG does. From the bytes 2D 02 40, get(12) gives
  // 0x2D0 = 720 and a second get(12) gives 0x240 = 576. The result is an int, so n must stay below
  // 32.
  int get(int n) {
    int value = 0;
    for (int i = 0; i < n; i++) {
      int bit = 0;
      // The upper part of pos_ selects the byte and the low three bits the position in it, counted
      // from the top.
      if ((pos_ >> 3) < size_) {
        bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
      } else {
        overrun_ = true;
      }
      pos_++;
      value = (value << 1) | bit;
    }
    return value;
  }
  bool overrun() const { return overrun_; }

 private:
  const uint8_t *data_;
  long long size_;
  long long pos_ = 0;
  bool overrun_ = false;
};

void read_sequence_header(BitReader &r, SequenceInfo &s) {
  s.horizontal_size = r.get(12);
  s.vertical_size = r.get(12);
  s.aspect_ratio_information = r.get(4);
  s.frame_rate_code = r.get(4);
  s.bit_rate_value = r.get(18);
  // Marker bits break up runs of zeros that could look like a start code. Their value is not
  // tested, but they must be consumed or the fields after them shift by one bit.
  r.get(1);  // marker
  s.vbv_buffer_size_value = r.get(10);
  s.constrained_parameters_flag = r.get(1);
  s.load_intra_quantizer_matrix = r.get(1);
  // The 64 matrix entries are skipped, not stored, because the next flag lies behind them. The
  // second matrix needs no skipping, as nothing is read after it.
  for (int i = 0; s.load_intra_quantizer_matrix && i < 64; i++) r.get(8);
  s.load_non_intra_quantizer_matrix = r.get(1);
}

// Must follow read_sequence_header for the same entry, since the sizes are completed from the low
// bits it stored.
void read_sequence_extension(BitReader &r, SequenceInfo &s) {
  s.mpeg2 = true;
  s.profile_and_level_indication = r.get(8);
  s.progressive_sequence = r.get(1);
  s.chroma_format = r.get(2);
  // The extension supplies bits 12 and 13: a width of 7680 is stored as 3584 in the header plus 1
  // << 12 here. Masking the old value lets a repeated extension replace those bits instead of
  // mixing with them.
  s.horizontal_size = (r.get(2) << 12) | (s.horizontal_size & 0xFFF);
  s.vertical_size = (r.get(2) << 12) | (s.vertical_size & 0xFFF);
  s.bit_rate_extension = r.get(12);
  r.get(1);  // marker
  s.vbv_buffer_size_extension = r.get(8);
  s.low_delay = r.get(1);
  s.frame_rate_extension_n = r.get(2);
  s.frame_rate_extension_d = r.get(5);
}

void read_sequence_display_extension(BitReader &r, SequenceInfo &s) {
  s.has_display_extension = true;
  s.video_format = r.get(3);
  s.colour_description = r.get(1);
  // The three colour bytes are present just when the flag is set; reading them regardless would
  // misplace the display size.
  if (s.colour_description) {
    s.colour_primaries = r.get(8);
    s.transfer_characteristics = r.get(8);
    s.matrix_coefficients = r.get(8);
  }
  s.display_horizontal_size = r.get(14);
  r.get(1);  // marker
  s.display_vertical_size = r.get(14);
}

void read_gop_header(BitReader &r, GopInfo &g) {
  g.drop_frame_flag = r.get(1);
  g.hours = r.get(5);
  g.minutes = r.get(6);
  r.get(1);  // marker
  g.seconds = r.get(6);
  g.pictures = r.get(6);
  g.closed_gop = r.get(1);
  g.broken_link = r.get(1);
}

void read_picture_header(BitReader &r, PictureInfo &p) {
  p.temporal_reference = r.get(10);
  p.picture_coding_type = r.get(3);
  p.vbv_delay = r.get(16);
  // The vector fields exist in P and B headers, and the backward pair in B headers alone; for
  // other types the fields keep their defaults.
  if (p.picture_coding_type == P_PICTURE || p.picture_coding_type == B_PICTURE) {
    p.full_pel_forward_vector = r.get(1);
    p.forward_f_code = r.get(3);
  }
  if (p.picture_coding_type == B_PICTURE) {
    p.full_pel_backward_vector = r.get(1);
    p.backward_f_code = r.get(3);
  }
}

void read_picture_coding_extension(BitReader &r, PictureInfo &p) {
  p.has_coding_extension = true;
  // Stream order is forward horizontal, forward vertical, backward horizontal, backward vertical,
  // which the nested loops reproduce.
  for (auto &direction : p.f_code)
    for (int &code : direction) code = r.get(4);
  p.intra_dc_precision = r.get(2);
  p.picture_structure = r.get(2);
  p.top_field_first = r.get(1);
  p.frame_pred_frame_dct = r.get(1);
  p.concealment_motion_vectors = r.get(1);
  p.q_scale_type = r.get(1);
  p.intra_vlc_format = r.get(1);
  p.alternate_scan = r.get(1);
  p.repeat_first_field = r.get(1);
  p.chroma_420_type = r.get(1);
  p.progressive_frame = r.get(1);
}

// s is null for a picture that comes before any sequence header; its slices are then read as
// MPEG-1.
void read_slice_header(BitReader &r, const SequenceInfo *s, PictureInfo &p) {
  const bool mpeg2 = s && s->mpeg2;
  if (mpeg2 && s->vertical_size > 2800) r.get(3);  // slice_vertical_position_extension
  // Mode 0 is data partitioning, so a sequence without a scalable extension has to carry some
  // other value here.
  if (mpeg2 && s->scalable_mode == 0) r.get(7);    // priority_breakpoint
  const int code = r.get(5);
  // Code 10 means a scale of 10 in MPEG-1 and 20 on the linear MPEG-2 scale; with q_scale_type set
  // the table decides. Five bits keep the index between 0 and 31.
  const int scale = !mpeg2 ? code : p.q_scale_type ? non_linear_mquant_table[code] : 2 * code;
  // The first slice sets both ends of the range; otherwise the initial values would take part in
  // the minimum and maximum.
  if (p.slices == 0) {
    p.qcode_min = p.qcode_max = code;
    p.qscale_min = p.qscale_max = scale;
  }
  p.slices++;
  p.qcode_min = std::min(p.qcode_min, code);
  p.qcode_max = std::max(p.qcode_max, code);
  p.qscale_min = std::min(p.qscale_min, scale);
  p.qscale_max = std::max(p.qscale_max, scale);
  p.qcode_sum += code;
  p.qscale_sum += scale;
}

// Which header the extensions that follow belong to.
enum class Context { none, sequence, gop, picture };

// Makes a single pass over the stream, filling info_ as it goes. It views the caller's bytes
// without copying them, so they must outlive it, and run() may be called once, because it moves
// the result out.
class Walker {
 public:
  explicit Walker(std::span<const uint8_t> data) : data_(data) { info_.total_bytes = data.size(); }
  StreamInfo run();

 private:
  long long next_start_code(long long from) const;
  void start_code(unsigned code, long long offset, BitReader &r);
  void extension(BitReader &r);
  void close_picture(long long offset);
  void warn(const std::string &text);

  std::span<const uint8_t> data_;
  StreamInfo info_;
  Context context_ = Context::none;
  bool picture_open_ = false;
  // Where the last closed picture ended, which becomes the unit_start of the next one.
  long long previous_end_ = 0;
};

long long Walker::next_start_code(long long from) const {
  const long long size = data_.size();
  // The bound leaves room for the byte after 00 00 01, so run() can read the code at any offset
  // returned. The size of the data means there are no more start codes.
  for (long long i = from; i + 3 < size; i++) {
    if (data_[i] == 0 && data_[i + 1] == 0 && data_[i + 2] == 1) return i;
  }
  return size;
}

void Walker::warn(const std::string &text) {
  // The cap keeps a badly damaged stream from filling the list with messages.
  if (info_.warnings.size() < 20) info_.warnings.push_back(text);
}

void Walker::close_picture(long long offset) {
  // With no picture open this does nothing, so callers need not check first.
  if (!picture_open_) return;
  info_.pictures.back().end = offset;
  // Headers between two pictures thus count towards the later one: if a picture ends at 5000 with
  // a GOP header there and the next starts at 5008, that one's unit starts at 5000.
  previous_end_ = offset;
  picture_open_ = false;
}

void Walker::extension(BitReader &r) {
  const int id = r.get(4);
  // The context says which header an extension completes. Those after a GOP header or after slice
  // data, and ids not listed here, are ignored.
  if (context_ == Context::sequence && !info_.sequences.empty()) {
    SequenceInfo &s = info_.sequences.back();
    if (id == 1) read_sequence_extension(r, s);
    if (id == 2) read_sequence_display_extension(r, s);
    if (id == 5) s.scalable_mode = r.get(2);
  } else if (context_ == Context::picture && id == 8) {
    read_picture_coding_extension(r, info_.pictures.back());
  }
}

void Walker::start_code(unsigned code, long long offset, BitReader &r) {
  const bool ends_picture = code == PICTURE_START_CODE || code == SEQUENCE_HEADER_CODE ||
                            code == GROUP_START_CODE || code == SEQUENCE_END_CODE;
  // Has to run before a new picture is appended, because close_picture fills in the last entry of
  // the list.
  if (ends_picture) close_picture(offset);
  if (code == SEQUENCE_HEADER_CODE) {
    info_.sequences.emplace_back().offset = offset;
    read_sequence_header(r, info_.sequences.back());
    context_ = Context::sequence;
  } else if (code == GROUP_START_CODE) {
    GopInfo &g = info_.gops.emplace_back();
    g.offset = offset;
    // The index the next picture will get; it equals the final picture count if none follows.
    g.first_picture = static_cast<int>(info_.pictures.size());
    read_gop_header(r, g);
    context_ = Context::gop;
  } else if (code == PICTURE_START_CODE) {
    PictureInfo &p = info_.pictures.emplace_back();
    p.offset = offset;
    p.unit_start = previous_end_;
    // Becomes -1 when no sequence header has been seen, which the slice branch and the final
    // warning test for.
    p.sequence = static_cast<int>(info_.sequences.size()) - 1;
    read_picture_header(r, p);
    picture_open_ = true;
    context_ = Context::picture;
  } else if (code == EXTENSION_START_CODE) {
    extension(r);
  } else if (is_slice_start_code(code) && picture_open_) {
    PictureInfo &p = info_.pictures.back();
    read_slice_header(r, p.sequence >= 0 ? &info_.sequences[p.sequence] : nullptr, p);
    // The picture stays open for its further slices, but an extension after slice data no longer
    // belongs to its header.
    context_ = Context::none;
  } else if (code == SEQUENCE_END_CODE) {
    info_.sequence_end_offset = offset;
    context_ = Context::none;
  }
}

StreamInfo Walker::run() {
  const long long size = data_.size();
  long long offset = next_start_code(0);
  while (offset < size) {
    // The search resumes behind the four bytes of this start code, so the header's data ends where
    // the next start code begins.
    const long long next = next_start_code(offset + 4);
    const unsigned code = 0x100u | data_[offset + 3];
    BitReader r(data_.data() + offset + 4, data_.data() + next);
    start_code(code, offset, r);
    // Slices are left out because just their first bits are read, for the quantiser statistics.
    if (r.overrun() && !is_slice_start_code(code)) {
      char text[96];
      std::snprintf(text, sizeof text, "header with start code 0x%02X at byte %lld is truncated",
                    code & 0xFF, offset);
      warn(text);
    }
    offset = next;
  }
  // The last picture may have no start code after it, so the end of the data closes it.
  close_picture(size);
  if (info_.pictures.size() > 0 && info_.pictures.front().sequence < 0)
    warn("pictures before the first sequence header");
  // A member is not moved implicitly on return; without std::move the whole result would be
  // copied.
  return std::move(info_);
}

}  // namespace

double SequenceInfo::frame_rate() const {
  const FrameRate r = frame_rate_ratio[frame_rate_code & 15];
  // A code whose table entry has denominator 0 gives a rate of 0 instead of a division by zero.
  const double base = r.den ? static_cast<double>(r.num) / r.den : 0.0;
  if (!mpeg2) return base;
  // Both extension fields are stored less one: 25 Hz with n = 1 and d = 0 gives 25 * 2 / 1 = 50.
  return base * (frame_rate_extension_n + 1) / (frame_rate_extension_d + 1);
}

StreamInfo parse_stream(std::span<const uint8_t> data) { return Walker(data).run(); }

std::vector<uint8_t> read_file(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) throw FatalError("quellprobe: cannot open " + name + "\n", 2);
  // Reads to the end without asking for a size, so pipes work too. The extra parentheses keep the
  // line from being parsed as a function declaration.
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FatalError("quellprobe: cannot read " + name + "\n", 2);
  return data;
}

}  // namespace quell::probe
