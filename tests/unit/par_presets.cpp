// quellpar's presets: the bit-rate notation, and every preset's file as the
// encoder reads it back — each value on the line the encoder expects, no
// warning, and within the limits of the preset's format.
#include <gtest/gtest.h>

#include <string>

#include "common/fatal.h"
#include "enc_param_fixture.h"
#include "encoder/readparm.h"
#include "par/presets.h"

namespace quell::par {
namespace {

struct BitRateCase {
  const char *text;
  bool ok;
  double bits;
};

TEST(ParBitRate, NotationsAndRefusals) {
  const BitRateCase cases[] = {
      {"6000000", true, 6e6},
      {"6000k", true, 6e6},
      {"6000K", true, 6e6},
      {"6M", true, 6e6},
      {"2.5M", true, 2.5e6},
      {"9.8M", true, 9.8e6},
      {"1150000", true, 1150000},
      {"6.5k", true, 6500},
      {".5M", true, 500000},
      {"0.4k", true, 400},
      {"", false, 0},
      {"M", false, 0},
      {"k", false, 0},
      {".", false, 0},
      {"0", false, 0},
      {"0.0M", false, 0},
      {"1.5", false, 0},         // not a whole number of bits
      {"6.0000001M", false, 0},  // 6000000.1 bits
      {"6.0000010M", true, 6000001},
      {"300.4M", true, 300400000},
      {"4.2M", true, 4200000},
      {"0.0001k", false, 0},
      {"6G", false, 0},
      {"6m", false, 0},  // milli-, not mega-
      {"6MM", false, 0},
      {"6M ", false, 0},
      {" 6M", false, 0},
      {"6 M", false, 0},
      {"-6M", false, 0},
      {"+6M", false, 0},
      {"1e6", false, 0},
      {"0x10", false, 0},
      {"6.5.1M", false, 0},
      {"123456789012", true, 123456789012},
      {"1234567890123", false, 0},  // more than any stream can carry
      {"1.0000001", false, 0},
  };
  for (const BitRateCase &c : cases) {
    double bits = -1;
    EXPECT_EQ(parse_bit_rate(c.text, bits), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(bits, c.bits) << '"' << c.text << '"';
    }
  }
}

TEST(ParOptions, InputTypeAndFrameCount) {
  EXPECT_EQ(input_type("-"), 3);
  EXPECT_EQ(input_type("film.y4m"), 3);
  EXPECT_EQ(input_type("dir.y4m/src%d"), 1);
  EXPECT_EQ(input_type("src%d"), 1);
  EXPECT_EQ(input_type("y4m"), 1);
  const Preset &dvd = *find_preset("dvd-pal");
  Options o;
  EXPECT_EQ(check_options(dvd, o), "");  // Y4M to its end
  o.input = "src%d";
  EXPECT_NE(check_options(dvd, o), "");  // a pattern needs a count
  o.frames = 5;
  EXPECT_EQ(check_options(dvd, o), "");
  o.bit_rate = 9800000;
  EXPECT_EQ(check_options(dvd, o), "");
  o.bit_rate = 9800400;
  EXPECT_NE(check_options(dvd, o), "");
  EXPECT_EQ(find_preset("DVD-PAL"), nullptr);
  EXPECT_EQ(find_preset(""), nullptr);
}

// Limits of the formats, independent of the table under test: the bit rate
// (bit/s) and buffer (bits) each preset's profile and level or disc allows.
struct FormatLimit {
  const char *preset;
  double max_bit_rate;
  double max_vbv_bits;
  int profile_and_level;  // the indication byte, 0 for MPEG-1
};
constexpr FormatLimit kLimits[] = {
    {"vcd", 1856000, 20 * 16384, 0},  // constrained parameters
    {"svcd", 15e6, 1835008, 0x48},    // MP@ML
    {"dvd-pal", 9.8e6, 1835008, 0x48},       {"dvd-ntsc", 9.8e6, 1835008, 0x48},
    {"dvd-ntsc-film", 9.8e6, 1835008, 0x48}, {"hd-1080i25", 80e6, 9781248, 0x44},  // MP@HL
    {"hd-1080i30", 80e6, 9781248, 0x44},     {"hd-720p50", 80e6, 9781248, 0x44},
    {"hd-720p60", 80e6, 9781248, 0x44},      {"xdcam-hd422", 300e6, 47185920, 0x82},  // 422P@HL
};

TEST(ParPresets, EveryPresetHasItsFormatLimits) {
  ASSERT_EQ(presets().size(), std::size(kLimits));
  for (const FormatLimit &l : kLimits) {
    const Preset *p = find_preset(l.preset);
    ASSERT_NE(p, nullptr) << l.preset;
    EXPECT_LE(p->bit_rate, p->max_bit_rate) << l.preset;
    EXPECT_LE(p->max_bit_rate, l.max_bit_rate) << l.preset;
    EXPECT_LE(p->vbv_buffer_size * 16384.0, l.max_vbv_bits) << l.preset;
    if (!p->mpeg1) {
      EXPECT_EQ(p->profile << 4 | p->level, l.profile_and_level) << l.preset;
    }
  }
}

// The file read back by the encoder: each field lands where the preset put
// it, and the encoder's checks take it without a word on stderr.
TEST(ParPresets, EncoderReadsEveryPresetWithoutWarning) {
  for (const Preset &p : presets()) {
    SCOPED_TRACE(p.name);
    test::TempFiles files;
    Options o;
    o.input = "pic%03d";
    o.frames = 2 * p.N + 1;
    o.bit_rate = p.max_bit_rate;
    const std::string name = files.write("preset.par", parameter_file(p, o));
    enc::Params e;
    testing::internal::CaptureStderr();
    try {
      enc::readparmfile(e, name);
    } catch (const FatalError &err) {
      ADD_FAILURE() << err.what();
    }
    const std::string warnings = testing::internal::GetCapturedStderr();
    // An escaped profile skips the level checks, and the encoder says so.
    EXPECT_EQ(warnings, p.profile >= 8
                            ? "Warning: profile uses a reserved value, conformance checks skipped\n"
                            : "");
    EXPECT_EQ(e.tplorg, "pic%03d");
    EXPECT_EQ(e.tplref, "-");
    EXPECT_EQ(e.inputtype, 1);
    EXPECT_EQ(e.nframes, 2 * p.N + 1);
    EXPECT_EQ(e.N, p.N);
    EXPECT_EQ(e.M, p.M);
    EXPECT_EQ(e.mpeg1, p.mpeg1);
    EXPECT_EQ(e.horizontal_size, p.horizontal_size);
    EXPECT_EQ(e.vertical_size, p.vertical_size);
    EXPECT_EQ(e.display_horizontal_size, p.horizontal_size);
    EXPECT_EQ(e.display_vertical_size, p.vertical_size);
    EXPECT_EQ(e.aspectratio, p.aspect_ratio);
    EXPECT_EQ(e.frame_rate_code, p.frame_rate_code);
    EXPECT_EQ(e.bit_rate, p.max_bit_rate);
    EXPECT_EQ(e.vbv_buffer_size, p.vbv_buffer_size);
    EXPECT_EQ(e.constrparms, p.constrained_parameters);
    EXPECT_EQ(e.profile, p.profile);
    EXPECT_EQ(e.level, p.level);
    EXPECT_EQ(e.prog_seq, p.progressive_sequence);
    EXPECT_EQ(e.chroma_format, p.chroma_format);
    EXPECT_EQ(e.video_format, p.video_format);
    EXPECT_EQ(e.matrix_coefficients, p.matrix_coefficients);
    EXPECT_EQ(e.dc_prec, p.intra_dc_precision);
    EXPECT_EQ(e.topfirst, p.top_field_first);
    EXPECT_EQ(e.prog_frame, p.progressive_frame);
    EXPECT_EQ(e.frame_pred_dct_tab[2], p.progressive_frame);
    EXPECT_EQ(e.altscan_tab[1], p.alternate_scan);
    EXPECT_EQ(e.intravlc_tab[0], p.intra_vlc_intra);
    EXPECT_EQ(e.intravlc_tab[1], 0);
    ASSERT_EQ(e.motion_data.size(), static_cast<size_t>(p.M));
    EXPECT_EQ(e.motion_data[0].forw_hor_search, p.motion[0].hor_search);
    EXPECT_EQ(e.motion_data[2].back_vert_f_code, p.motion[4].vert_f_code);
    EXPECT_EQ(e.seqhdr_every_gop, 1);
    EXPECT_EQ(e.closed_gops, p.closed_gop);
    EXPECT_EQ(e.pulldown, p.pulldown);
    EXPECT_EQ(e.vbr_quantiser, 0);
  }
}

}  // namespace
}  // namespace quell::par
