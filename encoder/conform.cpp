/*
 * Tests a filled Params by plain comparisons, reading values without changing them, and hands the
 * first violation to error(), which throws, so later lines may rely on earlier ones having passed.
 * range_checks runs four groups in a row: picture size, sequence codes, motion ranges and optional
 * settings. profile_and_level_checks works on its own: it validates the profile and level numbers,
 * turns the level into an index, and uses that index for both constant tables at the top. The
 * order inside it matters, because the table lookups are only in bounds after those tests.
 */
#include "encoder/conform.h"

#include <cstdio>

namespace quell::enc {

namespace {

// Rows: profile - 1 (High, Spatial, SNR, Main, Simple); columns: level index
// (High, High 1440, Main, Low).
constexpr char profile_level_defined[5][4] = {
    {1, 1, 1, 0},  // High
    {0, 1, 0, 0},  // Spatially scalable
    {0, 0, 1, 1},  // SNR scalable
    {1, 1, 1, 1},  // Main
    {0, 0, 1, 0},  // Simple
};

// Per level index: horizontal f_code, vertical f_code, horizontal size,
// vertical size, luminance samples per second, bit rate (Mbit/s), VBV size.
struct level_limits {
  // Upper bounds that are themselves allowed: the checks compare with >, so a value equal to its
  // limit passes.
  int hor_f_code, vert_f_code, hor_size, vert_size;
  // Compared with width * height * frame rate. 720 x 576 at 25 Hz gives exactly 10368000, the Main
  // level figure, and passes.
  double sample_rate;
  // The bit rate is multiplied by 1000000 when compared; the VBV size is in the same units as
  // Params::vbv_buffer_size.
  int bit_rate_mbit, vbv_buffer_size;
};
// Indexed by (level - 4) / 2, so the rows must stay in the order of level codes 4, 6, 8, 10.
constexpr level_limits maxval_tab[4] = {
    {9, 5, 1920, 1152, 62668800.0, 80, 597},  // High
    {9, 5, 1440, 1152, 47001600.0, 60, 448},  // High 1440
    {8, 5, 720, 576, 10368000.0, 15, 112},    // Main
    {7, 4, 352, 288, 3041280.0, 4, 29},       // Low
};

// The three colour description codes share this rule: 0 is forbidden and 3 reserved in MPEG-2, so
// 1, 2 and 4 to 7 remain.
bool bad_colour_code(int v) { return v < 1 || v > 7 || v == 3; }

// Goes from what the size fields can hold to what the chroma format and field coding need to
// divide evenly.
void picture_size_checks(const Params &p) {
  // 16383 is the largest 14-bit value: MPEG-2 sends 12 bits in the sequence header and 2 more in
  // its extension. MPEG-1 has just the 12.
  if (p.horizontal_size < 1 || p.horizontal_size > 16383)
    error("horizontal_size must be between 1 and 16383");
  if (p.mpeg1 && p.horizontal_size > 4095) error("horizontal_size must be less than 4096 (MPEG-1)");
  // The low 12 bits go into the sequence header, where zero is not allowed. 4096 & 4095 is 0 and
  // is refused, while 4097 leaves 1 and passes.
  if ((p.horizontal_size & 4095) == 0) error("horizontal_size must not be a multiple of 4096");
  // Both 4:2:0 and 4:2:2 halve the chroma width; 4:4:4 may be odd.
  if (p.chroma_format != CHROMA444 && p.horizontal_size % 2 != 0)
    error("horizontal_size must be a even (4:2:0 / 4:2:2)");
  if (p.vertical_size < 1 || p.vertical_size > 16383)
    error("vertical_size must be between 1 and 16383");
  if (p.mpeg1 && p.vertical_size > 4095) error("vertical size must be less than 4096 (MPEG-1)");
  // MPEG-1 slice start codes address at most 175 macroblock rows.
  if (p.mpeg1 && p.vertical_size > 2800)
    error("vertical_size must not be greater than 2800 (MPEG-1)");
  if ((p.vertical_size & 4095) == 0) error("vertical_size must not be a multiple of 4096");
  // Only 4:2:0 halves the chroma height as well, so the other formats accept an odd number of
  // lines.
  if (p.chroma_format == CHROMA420 && p.vertical_size % 2 != 0)
    error("vertical_size must be a even (4:2:0)");
  if (p.fieldpic) {
    if (p.vertical_size % 2 != 0) error("vertical_size must be a even (field pictures)");
    // Each field has half the lines and 4:2:0 chroma halves them again: 1080 lines give 540 per
    // field and 270 of chroma, but 1082 would give 541, which cannot be halved.
    if (p.chroma_format == CHROMA420 && p.vertical_size % 4 != 0)
      error("vertical_size must be a multiple of 4 (4:2:0 field pictures)");
  }
}

void sequence_code_checks(const Params &p) {
  // One parameter serves two code tables: a pel aspect ratio in MPEG-1, a display aspect ratio in
  // MPEG-2.
  if (p.mpeg1) {
    if (p.aspectratio < 1 || p.aspectratio > 14)
      error("pel_aspect_ratio must be between 1 and 14 (MPEG-1)");
  } else {
    if (p.aspectratio < 1 || p.aspectratio > 4)
      error("aspect_ratio_information must be 1, 2, 3 or 4");
  }
  if (p.frame_rate_code < 1 || p.frame_rate_code > 8)
    error("frame_rate code must be between 1 and 8");
  // Written as !(x > 0) so that a NaN read from the file is refused too.
  if (!(p.bit_rate > 0.0)) error("bit_rate must be positive");
  // Bit rates are coded in units of 400 bit/s. The MPEG-2 field has 30 bits, and 400 * (2^30 - 1)
  // is 429496729200; the MPEG-1 field has 18 bits, and 400 * (2^18 - 1) is 104857200.
  if (p.bit_rate > 429496729200.0) error("bit_rate must be less than 429 Gbit/s");
  if (p.mpeg1 && p.bit_rate > 104857200.0) error("bit_rate must be less than 104 Mbit/s (MPEG-1)");
  if (p.vbv_buffer_size < 1 || p.vbv_buffer_size > 262143)
    error("vbv_buffer_size must be in range 1..(2^18-1)");
  // MPEG-1 has only the 10-bit field; the 18 bits tested above include the MPEG-2 extension's 8.
  if (p.mpeg1 && p.vbv_buffer_size > 1023) error("vbv_buffer_size must be less than 1024 (MPEG-1)");
  if (p.chroma_format < CHROMA420 || p.chroma_format > CHROMA444)
    error("chroma_format must be in range 1...3");
  if (p.video_format < 0 || p.video_format > 4) error("video_format must be in range 0...4");
  if (bad_colour_code(p.color_primaries)) error("color_primaries must be in range 1...2 or 4...7");
  if (bad_colour_code(p.transfer_characteristics))
    error("transfer_characteristics must be in range 1...2 or 4...7");
  if (bad_colour_code(p.matrix_coefficients))
    error("matrix_coefficients must be in range 1...2 or 4...7");
  // Zero passes here, unlike in the coded picture size.
  if (p.display_horizontal_size < 0 || p.display_horizontal_size > 16383)
    error("display_horizontal_size must be in range 0...16383");
  if (p.display_vertical_size < 0 || p.display_vertical_size > 16383)
    error("display_vertical_size must be in range 0...16383");
  // Codes 0 to 3 stand for 8 to 11 bits; profile_and_level_checks narrows this further.
  if (p.dc_prec < 0 || p.dc_prec > 3) error("intra_dc_precision must be in range 0...3");
}

// Walks the motion ranges entry by entry; an empty list passes untested.
void motion_range_checks(const Params &p) {
  auto f_code_range = [](int f) {
    if (f < 1 || f > 9) error("f_code must be between 1 and 9");
  };
  // MPEG-1 stores an f_code in 3 bits, so 8 and 9 pass the general test but fail here.
  auto f_code_mpeg1 = [&](int f) {
    if (p.mpeg1 && f > 7) error("f_code must be le less than 8");
  };
  auto search = [](int s) {
    if (s <= 0) error("search window must be positive");
  };
  for (size_t i = 0; i < p.motion_data.size(); i++) {
    const motion_range &m = p.motion_data[i];
    f_code_range(m.forw_hor_f_code);
    f_code_range(m.forw_vert_f_code);
    f_code_mpeg1(m.forw_hor_f_code);
    f_code_mpeg1(m.forw_vert_f_code);
    search(m.forw_hor_search);
    search(m.forw_vert_search);
    // Entry 0 is tested for its forward half only, so its backward fields may hold anything.
    if (i >= 1) {
      f_code_range(m.back_hor_f_code);
      f_code_range(m.back_vert_f_code);
      f_code_mpeg1(m.back_hor_f_code);
      f_code_mpeg1(m.back_vert_f_code);
      search(m.back_hor_search);
      search(m.back_vert_search);
    }
  }
}

// 2:3 pulldown codes progressive film frames in an interlaced NTSC
// sequence and sets repeat_first_field itself, frame by frame.
void pulldown_checks(const Params &p) {
  if (p.mpeg1) error("pulldown needs an MPEG-2 stream");
  // Pulldown shows film frames for 2 and 3 fields in turn, so 4 frames fill 10 fields, or 5 video
  // frames: 24 Hz becomes 30 and 23.976 becomes 29.97.
  if (p.frame_rate_code != 4 && p.frame_rate_code != 5)
    error("pulldown needs frame_rate_code 4 or 5 (29.97 or 30 Hz)");
  // In a progressive sequence the flag repeats whole frames, not single fields.
  if (p.prog_seq) error("pulldown needs progressive_sequence = 0");
  if (!p.prog_frame) error("pulldown needs progressive_frame = 1");
  if (p.repeatfirst) error("pulldown needs repeat_first_field = 0 (it sets the flag per picture)");
}

void optional_line_checks(const Params &p) {
  if (p.seqhdr_every_gop < 0 || p.seqhdr_every_gop > 1)
    error("repeat_sequence_header must be 0 or 1");
  if (p.closed_gops < 0 || p.closed_gops > 1) error("closed_gop must be 0 or 1");
  if (p.pulldown < 0 || p.pulldown > 1) error("pulldown must be 0 or 1");
  // Runs only when pulldown is on, after the flag itself is known to be 0 or 1.
  if (p.pulldown) pulldown_checks(p);
  if (p.vbr_quantiser < 0 || p.vbr_quantiser > 31) error("vbr_quantiser must be between 0 and 31");
}

}  // namespace

// When several values are wrong, this order decides which message the user sees.
void range_checks(const Params &p) {
  picture_size_checks(p);
  sequence_code_checks(p);
  motion_range_checks(p);
  optional_line_checks(p);
}

void profile_and_level_checks(const Params &p) {
  // Profile with its escape bit and level each take 4 bits of the stream's profile and level byte.
  if (p.profile < 0 || p.profile > 15) error("profile must be between 0 and 15");
  if (p.level < 0 || p.level > 15) error("level must be between 0 and 15");
  // Returns before any limit is tested; of the level, only its 0 to 15 range has been checked.
  if (p.profile >= 8) {
    if (!p.quiet)
      std::fputs("Warning: profile uses a reserved value, conformance checks skipped\n", stderr);
    return;
  }
  if (p.profile < 1 || p.profile > 5) error("undefined Profile");
  if (p.profile == 2 || p.profile == 3)
    error("This encoder currently generates no scalable bitstreams");
  // Leaves 4, 6, 8 and 10, which become L = 0 to 3; Main level, 8, gives 2. Without the parity
  // test, 5 would share index 0 with 4.
  if (p.level < 4 || p.level > 10 || p.level % 2 != 0) error("undefined Level");
  const int L = (p.level - 4) / 2;
  if (!profile_level_defined[p.profile - 1][L]) error("undefined profile@level combination");
  const bool high = p.profile == 1;
  const bool main_or_simple = p.profile == 4 || p.profile == 5;
  // M is the distance between reference pictures, so 1 leaves no room for B pictures.
  if (p.profile == 5 && p.M != 1) error("Simple Profile does not allow B pictures");
  if (!high && p.chroma_format != CHROMA420)
    error("chroma format must be 4:2:0 in specified Profile");
  if (high && p.chroma_format == CHROMA444)
    error("chroma format must be 4:2:0 or 4:2:2 in High Profile");
  // Codes 1 and 2 forbid the repeat flag outright, codes 3 to 6 only in progressive sequences;
  // High Profile is exempt.
  if (main_or_simple && p.repeatfirst) {
    if (p.frame_rate_code <= 2) error("repeat_first_first must be zero");
    if (p.frame_rate_code <= 6 && p.prog_seq) error("repeat_first_first must be zero");
  }
  if (!high && p.dc_prec == 3) error("11 bit DC precision only allowed in High Profile");
  // Higher level numbers mean lower levels, so this covers Main and Low; codes above 5 are 50 Hz
  // and faster.
  if (p.frame_rate_code > 5 && p.level >= 8)
    error("Picture rate greater than permitted in specified Level");

  const level_limits &lim = maxval_tab[L];
  for (size_t i = 0; i < p.motion_data.size(); i++) {
    const motion_range &m = p.motion_data[i];
    if (m.forw_hor_f_code > lim.hor_f_code)
      error("forward horizontal f_code greater than permitted in specified Level");
    if (m.forw_vert_f_code > lim.vert_f_code)
      error("forward vertical f_code greater than permitted in specified Level");
    if (i >= 1) {
      if (m.back_hor_f_code > lim.hor_f_code)
        error("backward horizontal f_code greater than permitted in specified Level");
      if (m.back_vert_f_code > lim.vert_f_code)
        error("backward vertical f_code greater than permitted in specified Level");
    }
  }
  if (p.horizontal_size > lim.hor_size)
    error("Horizontal size is greater than permitted in specified Level");
  if (p.vertical_size > lim.vert_size)
    error("Vertical size is greater than permitted in specified Level");
  if (static_cast<double>(p.horizontal_size) * p.vertical_size * p.frame_rate > lim.sample_rate)
    error("Sample rate is greater than permitted in specified Level");
  // At Main level this allows up to 15000000 bit/s.
  if (p.bit_rate > 1000000.0 * lim.bit_rate_mbit)
    error("Bit rate is greater than permitted in specified Level");
  if (p.vbv_buffer_size > lim.vbv_buffer_size) error("vbv_buffer_size exceeds High Level limit");
}

}  // namespace quell::enc
