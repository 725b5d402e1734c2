/*
 * Builds a table of stream presets at compile time and turns one of them, together with the user's
 * options, into the text of an encoder parameter file. Each preset begins as a copy of one
 * 625-line base record and passes through small functions that overwrite the fields that differ,
 * so a field left alone keeps the base value. A preset is looked up by name, its options go
 * through check_options, and parameter_file then writes the text without checking anything again.
 * The bit rate parser is independent of the table; its result belongs in Options, where 0 stands
 * for the preset's own rate.
 */
#include "par/presets.h"

#include <array>
#include <cmath>

#include "common/pattern.h"
#include "common/strprintf.h"

namespace quell::par {

namespace {

// Search ranges grow with the picture: the P line, then B at distance 1
// (forward, backward) and 2 (forward, backward). Every range stays below
// 4 << f_code, the reach of its f_code.
constexpr MotionLine kSdMotion[kMotionLines] = {
    {2, 2, 11, 11}, {1, 1, 3, 3}, {1, 1, 7, 7}, {1, 1, 7, 7}, {1, 1, 3, 3}};
// With f_code 3 the reach is 4 << 3 = 32, so 23 fits; with 2 it is 16, so 15 and 11 fit; with 1 it
// is 8, so 7 fits. Raising a range past its reach means raising the f_code beside it too.
constexpr MotionLine k720Motion[kMotionLines] = {
    {3, 2, 23, 11}, {2, 1, 11, 7}, {2, 2, 15, 11}, {2, 2, 15, 11}, {2, 1, 11, 7}};
// 31 and 15 are the largest ranges f_codes 3 and 2 can hold. The lines mirror each other: the
// second and fifth both span one picture and agree, as do the third and fourth, which span two.
constexpr MotionLine k1080Motion[kMotionLines] = {
    {3, 2, 31, 15}, {2, 1, 15, 7}, {3, 2, 23, 15}, {3, 2, 23, 15}, {2, 1, 15, 7}};

// Colour descriptions: 5 (625-line systems), 6 (525-line systems), 1 (HD).
// video_format: 1 PAL, 2 NTSC, 0 component for the HD formats.
constexpr Preset kSd625 = {
    .name = "",
    .summary = "",
    .title = "",
    .mpeg1 = 0,
    .horizontal_size = 720,
    .vertical_size = 576,
    .aspect_ratio = 3,
    .frame_rate_code = 3,
    .bit_rate = 6000000.0,
    .max_bit_rate = 9800000.0,
    .max_bit_rate_reason = "the DVD video maximum",
    .vbv_buffer_size = 112,
    .constrained_parameters = 0,
    .profile = 4,
    .level = 8,
    .progressive_sequence = 0,
    .chroma_format = 1,
    .video_format = 1,
    .color_primaries = 5,
    .transfer_characteristics = 5,
    .matrix_coefficients = 5,
    .intra_dc_precision = 1,
    .top_field_first = 1,
    .progressive_frame = 0,
    .q_scale_type = 1,
    .intra_vlc_intra = 1,
    .alternate_scan = 1,
    .N = 12,
    .M = 3,
    .motion = {kSdMotion[0], kSdMotion[1], kSdMotion[2], kSdMotion[3], kSdMotion[4]},
    .repeat_sequence_header = 1,
    .closed_gop = 0,
    .pulldown = 0,
};

// The strings are kept as pointers, not copied, so they have to outlive the table. The callers
// here end up passing string literals, which last as long as the program.
constexpr Preset named(Preset p, const char *name, const char *summary, const char *title) {
  p.name = name;
  p.summary = summary;
  p.title = title;
  return p;
}

// Overwrites N as well, so a caller that wants another GOP length has to set it after this call.
// 15 pictures at 29.97 Hz last about half a second, much like the base's 12 at 25 Hz.
constexpr Preset ntsc(Preset p) {
  p.vertical_size = 480;
  p.frame_rate_code = 4;
  p.video_format = 2;
  p.color_primaries = p.transfer_characteristics = p.matrix_coefficients = 6;
  p.N = 15;
  return p;
}

// Leaves progressive_sequence alone: the film preset needs progressive frames inside an interlaced
// sequence, while vcd() and hd() set that flag themselves.
constexpr Preset progressive(Preset p) {
  p.progressive_frame = 1;
  p.alternate_scan = 0;
  return p;
}

constexpr Preset vcd() {
  Preset p = named(kSd625, "vcd", "Video CD, PAL: MPEG-1 352x288 25 Hz, 1150000 bit/s",
                   "Video CD, PAL: MPEG-1 352x288 25 Hz, 1150000 bit/s constant, constrained "
                   "parameters, N 12 M 3");
  // MPEG-1 has no syntax for the MPEG-2 extension fields, so the ones below are set to what MPEG-1
  // implies: progressive pictures, 8 bit intra DC, the linear quantiser scale and the single intra
  // VLC table.
  p.mpeg1 = 1;
  p.horizontal_size = 352;
  p.vertical_size = 288;
  p.aspect_ratio = 8;  // pel aspect 0.9157, 625-line
  // Default and maximum are the same, so check_options accepts a lower rate but refuses a higher
  // one.
  p.bit_rate = p.max_bit_rate = 1150000.0;
  p.max_bit_rate_reason = "the Video CD rate";
  // 20 units are 327680 bits, the most the constrained parameters flag set below permits.
  p.vbv_buffer_size = 20;
  p.constrained_parameters = 1;
  p.progressive_sequence = 1;
  p.intra_dc_precision = 0;
  p.top_field_first = 0;
  p.q_scale_type = p.intra_vlc_intra = 0;
  // Also clears alternate_scan, which the base record sets and MPEG-1 lacks.
  return progressive(p);
}

constexpr Preset svcd() {
  Preset p = named(kSd625, "svcd", "Super Video CD, PAL: MPEG-2 MP@ML 480x576 25 Hz interlaced",
                   "Super Video CD, PAL: MPEG-2 MP@ML 480x576 25 Hz interlaced, top field "
                   "first, 4:3, N 12 M 3");
  p.horizontal_size = 480;
  // 4:3, in place of the base record's 16:9; lines, frame rate, buffer and interlaced coding stay
  // as they are in the base.
  p.aspect_ratio = 2;
  p.bit_rate = p.max_bit_rate = 2520000.0;
  p.max_bit_rate_reason = "the Super Video CD maximum";
  return p;
}

constexpr Preset dvd_pal() {
  // The base record already is this format, so just the texts are filled in. A change to kSd625
  // therefore changes this preset directly and the others wherever they don't override the field.
  return named(kSd625, "dvd-pal", "DVD, PAL: MPEG-2 MP@ML 720x576 25 Hz interlaced, 16:9",
               "DVD, PAL: MPEG-2 MP@ML 720x576 25 Hz interlaced, top field first, 16:9, N 12 M 3");
}

constexpr Preset dvd_ntsc() {
  return ntsc(named(kSd625, "dvd-ntsc", "DVD, NTSC: MPEG-2 MP@ML 720x480 29.97 Hz interlaced, 16:9",
                    "DVD, NTSC: MPEG-2 MP@ML 720x480 29.97 Hz interlaced, top field first, 16:9, "
                    "N 15 M 3"));
}

constexpr Preset dvd_ntsc_film() {
  // frame_rate_code stays at the 29.97 Hz that ntsc() sets, because it gives the displayed rate.
  // Four film frames are shown as 3 + 2 + 3 + 2 = 10 fields, or 5 frames, and 23.976 * 5 / 4 =
  // 29.97.
  Preset p = progressive(ntsc(named(
      kSd625, "dvd-ntsc-film",
      "DVD, NTSC film: 23.976 Hz progressive frames, 2:3 pulldown to 720x480 29.97 Hz, 16:9",
      "DVD, NTSC film: MPEG-2 MP@ML 720x480, 23.976 Hz progressive frames with 2:3 pulldown to "
      "29.97 Hz, top field first, 16:9, N 12 M 3")));
  // Has to follow ntsc(), which sets 15. Twelve film frames fill 30 fields, the time of 15
  // displayed frames, so the groups last as long as those of dvd-ntsc.
  p.N = 12;
  p.pulldown = 1;
  return p;
}

// MP@HL: 80 Mbit/s, and a buffer of 597 units (9781248 bits).
constexpr Preset hd(const char *name, const char *summary, const char *title, int width, int height,
                    int frame_rate_code, int N) {
  // Fields not set below come from the SD base, among them 16:9, M 3, Main profile, 4:2:0 and top
  // field first.
  Preset p = named(kSd625, name, summary, title);
  p.horizontal_size = width;
  p.vertical_size = height;
  p.frame_rate_code = frame_rate_code;
  p.N = N;
  p.max_bit_rate = 80000000.0;
  p.max_bit_rate_reason = "the MP@HL maximum";
  p.vbv_buffer_size = 597;
  p.level = 4;
  p.video_format = 0;
  p.color_primaries = p.transfer_characteristics = p.matrix_coefficients = 1;
  // The value counts up from 8 bits, so 2 means 10 bit intra DC, one bit more than the SD base
  // uses.
  p.intra_dc_precision = 2;
  // The height alone picks the scan type, the default rate and the search ranges. A height other
  // than 720 gets the interlaced 1080 settings, so a new progressive format needs its own case
  // here.
  if (height == 720) {
    p.bit_rate = 20000000.0;
    p.progressive_sequence = 1;
    p.top_field_first = 0;
    p = progressive(p);
    // Replaces the SD ranges inherited from the base, entry by entry because built-in arrays
    // cannot be assigned whole.
    for (int i = 0; i < kMotionLines; i++) p.motion[i] = k720Motion[i];
  } else {
    p.bit_rate = 25000000.0;
    for (int i = 0; i < kMotionLines; i++) p.motion[i] = k1080Motion[i];
  }
  return p;
}

// 4:2:2 profile at High level is an escaped profile_and_level_indication,
// 0x82: 300 Mbit/s and 47185920 bits of buffer at most. 2222 units (36405248
// bits) is the fullest buffer a 50 Mbit/s vbv_delay can still describe.
constexpr Preset xdcam_hd422() {
  Preset p =
      hd("xdcam-hd422", "XDCAM HD422: MPEG-2 422P@HL 1920x1080 4:2:2 25 Hz interlaced, 50 Mbit/s",
         "XDCAM HD422: MPEG-2 422P@HL 1920x1080 4:2:2 25 Hz interlaced, top field first, "
         "16:9, 50 Mbit/s constant, closed groups N 12 M 3",
         1920, 1080, 3, 12);
  // hd() has already filled in the MP@HL rate, maximum, buffer and level, so these lines must come
  // after it.
  p.bit_rate = 50000000.0;
  p.max_bit_rate = 300000000.0;
  p.max_bit_rate_reason = "the 422P@HL maximum";
  // At 50 Mbit/s, 36405248 bits take 36405248 * 90000 / 50000000 = 65529 ticks of the 90 kHz
  // clock, which fits the 16 bit vbv_delay. One unit more would take 65558, beyond 65535.
  p.vbv_buffer_size = 2222;
  // Profile and level are the high and low four bits of the indication: 8 << 4 | 2 is 0x82.
  p.profile = 8;
  p.level = 2;
  p.chroma_format = 2;
  p.closed_gop = 1;
  return p;
}

// The array size is deduced, so a new preset needs no count changed. Names have to stay unique,
// since find_preset returns the first match, and the order here is the order in which presets()
// yields them.
constexpr std::array kPresets = {
    vcd(),
    svcd(),
    dvd_pal(),
    dvd_ntsc(),
    dvd_ntsc_film(),
    hd("hd-1080i25", "HD: MPEG-2 MP@HL 1920x1080 25 Hz interlaced, 16:9",
       "HD: MPEG-2 MP@HL 1920x1080 25 Hz interlaced, top field first, 16:9, N 12 M 3", 1920, 1080,
       3, 12),
    hd("hd-1080i30", "HD: MPEG-2 MP@HL 1920x1080 29.97 Hz interlaced, 16:9",
       "HD: MPEG-2 MP@HL 1920x1080 29.97 Hz interlaced, top field first, 16:9, N 15 M 3", 1920,
       1080, 4, 15),
    hd("hd-720p50", "HD: MPEG-2 MP@HL 1280x720 50 Hz progressive, 16:9",
       "HD: MPEG-2 MP@HL 1280x720 50 Hz progressive, 16:9, N 12 M 3", 1280, 720, 6, 12),
    hd("hd-720p60", "HD: MPEG-2 MP@HL 1280x720 59.94 Hz progressive, 16:9",
       "HD: MPEG-2 MP@HL 1280x720 59.94 Hz progressive, 16:9, N 15 M 3", 1280, 720, 7, 15),
    xdcam_hd422(),
};

// Runs parallel to Preset::motion: parameter_file uses one index for both, so the two must keep
// the same order.
constexpr const char *kMotionRemarks[kMotionLines] = {
    "P:  forw_hor_f_code forw_vert_f_code search_width/height",
    "B1: forw_hor_f_code forw_vert_f_code search_width/height",
    "B1: back_hor_f_code back_vert_f_code search_width/height",
    "B2: forw_hor_f_code forw_vert_f_code search_width/height",
    "B2: back_hor_f_code back_vert_f_code search_width/height"};

// The size test has to come first: for "-" and ".y4m" the subtraction 1 - 4 would wrap around and
// compare would throw for a position past the end.
bool ends_with(const std::string &s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// One line: the value in a column of 16, then its remark.
void put(std::string &out, const std::string &value, const char *remark) {
  out += value;
  // A value of 16 characters or more still gets one blank, so it never runs into its remark; "352"
  // gets 13.
  out.append(value.size() < 16 ? 16 - value.size() : 1, ' ');
  out += "/* ";
  out += remark;
  out += " */\n";
}
// A literal 0 picks this overload as an exact match for int. A double would silently lose its
// fraction here, which is why the bit rate is formatted before it is passed to put.
void put(std::string &out, int value, const char *remark) {
  put(out, std::to_string(value), remark);
}
// For fields that take one value per picture type, when I, P and B pictures share the same
// setting.
void put3(std::string &out, int value, const char *remark) {
  put(out, strprintf("%d %d %d", value, value, value), remark);
}

}  // namespace

// The span views a constant with static storage, so it stays valid for the whole run.
std::span<const Preset> presets() { return kPresets; }

const Preset *find_preset(std::string_view name) {
  // Iterates by reference so that the returned pointer leads into kPresets, not to a local copy.
  // The match is exact, including case.
  for (const Preset &p : kPresets)
    if (name == p.name) return &p;
  return nullptr;
}

// Leaves bits untouched when it returns false. "2.5M" gives whole 2, fraction 5, fraction_scale 10
// and scale 1000000, so the result is 2000000 + 5000000 / 10 = 2500000.
bool parse_bit_rate(std::string_view text, double &bits) {
  // Digits, an optional fraction, an optional k or M: nothing else. Counted
  // in whole numbers, so that 4.2M is exactly 4200000 and 6.0000001M (a
  // fraction of a bit) is refused.
  size_t i = 0;
  long long whole = 0, fraction = 0, fraction_scale = 1;
  int whole_digits = 0, fraction_digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++, whole_digits++)
    whole = whole * 10 + (text[i] - '0');
  // Digits may be missing on one side of the point: "5." is 5 and ".5M" is 500000. A lone "."
  // fails the digit count below.
  if (i < text.size() && text[i] == '.')
    for (i++; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++, fraction_digits++) {
      fraction = fraction * 10 + (text[i] - '0');
      fraction_scale *= 10;
    }
  long long scale = 1;
  // k is taken in either case, but M just as a capital; "6m" stops at the m and fails the test for
  // leftover text.
  if (i < text.size() && (text[i] == 'k' || text[i] == 'K')) {
    scale = 1000;
    i++;
  } else if (i < text.size() && text[i] == 'M') {
    scale = 1000000;
    i++;
  }
  // Twelve digits are beyond any stream's rate; the limits keep the sums
  // within 64 bits.
  if (i != text.size() || whole_digits + fraction_digits == 0 || whole_digits > 12 ||
      fraction_digits > 9)
    return false;
  // For 4.2M, 2 * 1000000 divides evenly by 10. For 6.0000001M, 1 * 1000000 leaves a remainder
  // against 10000000, so the rate is refused rather than rounded.
  if (fraction * scale % fraction_scale != 0) return false;
  const long long r = whole * scale + fraction * scale / fraction_scale;
  // Refuses "0" and "0.0M", which leaves 0 in Options::bit_rate free to mean the preset's rate.
  if (r < 1) return false;
  bits = static_cast<double>(r);
  return true;
}

// The suffix test is case-sensitive: "clip.Y4M" counts as a picture name pattern, not as
// YUV4MPEG2.
int input_type(const std::string &input) {
  return input == "-" || ends_with(input, ".y4m") ? 3 : 1;
}

// Reports the first problem found. The blank test comes before the pattern check and applies to
// both input types, since either name is written as a single word.
std::string check_options(const Preset &p, const Options &o) {
  if (o.input.empty()) return "the input name is empty";
  for (char c : o.input)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
      return "the input name must not contain blanks (the parameter file holds one word)";
  if (o.frames < 0) return "the number of frames must not be negative";
  // YUV4MPEG2 names skip this block, so they may hold what a pattern may not, and 0 frames is
  // allowed for them.
  if (input_type(o.input) == 1) {
    const std::string why = NamePattern::check(o.input, false);
    if (!why.empty()) return strprintf("input pattern \"%s\": %s", o.input.c_str(), why.c_str());
    if (o.frames == 0)
      return "a picture name pattern needs --frames N (only YUV4MPEG2 input runs to its end)";
  }
  // A rate of 0, meaning the preset's own, passes this test and the next one. 4000100 would fail
  // the next one, as 100 is left over after division by 400.
  if (o.bit_rate > p.max_bit_rate)
    return strprintf("%s: bit rate %.0f exceeds %.0f bit/s, %s", p.name, o.bit_rate, p.max_bit_rate,
                     p.max_bit_rate_reason);
  // The headers count the rate in units of 400 bit/s.
  if (o.bit_rate != 0 && std::fmod(o.bit_rate, 400.0) != 0)
    return strprintf("bit rate %.0f is not a multiple of 400 bit/s", o.bit_rate);
  return "";
}

// Expects options that check_options has accepted; a blank in the input name, for one, would split
// the value into two words.
std::string parameter_file(const Preset &p, const Options &o) {
  std::string f;
  const double bit_rate = o.bit_rate ? o.bit_rate : p.bit_rate;
  const int type = input_type(o.input);
  // This line is written without put, as it is a title and not a value with a remark.
  f += strprintf("quellpar %s: %s\n", p.name, p.title);
  put(f, o.input,
      type == 3 ? "source: YUV4MPEG2 file (- for standard input)" : "source picture name template");
  put(f, "-", "reconstructed picture name template (- for none)");
  put(f, "-", "intra quant matrix file (- for default)");
  put(f, "-", "non-intra quant matrix file (- for default)");
  put(f, "/dev/null", "statistics file (- for stdout)");
  put(f, type, "input type: 1 planar, 3 YUV4MPEG2");
  put(f, o.frames,
      type == 3 ? "number of frames (0: to the end of the input)" : "number of frames");
  put(f, 0, "number of the first frame");
  put(f, "00:00:00:00", "timecode of first frame (hh:mm:ss:pp)");
  put(f, p.N, "N: pictures per GOP");
  put(f, p.M, "M: distance between I/P pictures");
  put(f, p.mpeg1, "stream type: 1 MPEG-1, 0 MPEG-2");
  put(f, 0, "field pictures");
  put(f, p.horizontal_size, "horizontal_size");
  put(f, p.vertical_size, "vertical_size");
  put(f, p.aspect_ratio, "aspect_ratio_information / pel_aspect_ratio");
  put(f, p.frame_rate_code, "frame_rate_code");
  // Formatted as text with one decimal, so 6000000 is written as 6000000.0.
  put(f, strprintf("%.1f", bit_rate), "bit_rate (bit/s)");
  put(f, p.vbv_buffer_size, "vbv_buffer_size (units of 16384 bits)");
  put(f, 0, "low_delay");
  put(f, p.constrained_parameters, "constrained_parameters_flag");
  put(f, p.profile, "profile (4 Main, 1 High, 8 escape: 4:2:2 with level 2)");
  put(f, p.level, "level (10 Low, 8 Main, 6 High 1440, 4 High; 2 with profile 8)");
  put(f, p.progressive_sequence, "progressive_sequence");
  put(f, p.chroma_format, "chroma_format: 1 4:2:0, 2 4:2:2, 3 4:4:4");
  put(f, p.video_format, "video_format");
  put(f, p.color_primaries, "color_primaries");
  put(f, p.transfer_characteristics, "transfer_characteristics");
  put(f, p.matrix_coefficients, "matrix_coefficients");
  // The display size repeats the coded size, so no preset asks a player to crop or scale.
  put(f, p.horizontal_size, "display_horizontal_size");
  put(f, p.vertical_size, "display_vertical_size");
  put(f, p.intra_dc_precision, "intra_dc_precision (0: 8 bit)");
  put(f, p.top_field_first, "top_field_first");
  put3(f, p.progressive_frame, "frame_pred_frame_dct (I P B)");
  put3(f, 0, "concealment_motion_vectors (I P B)");
  put3(f, p.q_scale_type, "q_scale_type (I P B)");
  put(f, strprintf("%d 0 0", p.intra_vlc_intra), "intra_vlc_format (I P B)");
  put3(f, p.alternate_scan, "alternate_scan (I P B)");
  // Stays 0 for the film preset too, which requests its repeated fields through the pulldown line
  // near the end.
  put(f, 0, "repeat_first_field");
  put(f, p.progressive_frame, "progressive_frame");
  put(f, 0, "P (unused)");
  put(f, 0, "rate control: r (0 derives it)");
  put(f, "0.0", "rate control: avg_act (0 derives it)");
  for (const char *remark : {"rate control: Xi", "rate control: Xp", "rate control: Xb",
                             "rate control: d0i", "rate control: d0p", "rate control: d0b"})
    put(f, 0, remark);
  // One P line plus a forward and a backward line for each B distance: M = 3 gives 2 * 3 - 1 = 5
  // lines, M = 1 just the P line. The second bound keeps a larger M from reading past the array.
  for (int i = 0; i < 2 * p.M - 1 && i < kMotionLines; i++) {
    const MotionLine &m = p.motion[i];
    put(f, strprintf("%d %d %d %d", m.hor_f_code, m.vert_f_code, m.hor_search, m.vert_search),
        kMotionRemarks[i]);
  }
  put(f, p.repeat_sequence_header, "repeat_sequence_header: before every GOP");
  put(f, p.closed_gop, "closed_gop");
  put(f, p.pulldown, "pulldown: 1 2:3 (film frames shown as 3, 2, 3, 2 fields)");
  put(f, 0, "vbr_quantiser (0: constant bit rate)");
  return f;
}

}  // namespace quell::par
