// The buffer simulation on tiny picture lists worked out by hand. bit_rate
// is 90000 bit/s, so one bit arrives per 90 kHz tick and a time in ticks is
// also the count of bits delivered; at 25 frames/s a frame lasts 3600.
#include <gtest/gtest.h>

#include <vector>

#include "probe/vbv.h"

namespace quell::probe {
namespace {

constexpr double kTick = 1 / 90000.0;

VbvParams params(double buffer_size, bool low_delay = false, bool variable_rate = false) {
  VbvParams p;
  p.bit_rate = 90000;
  p.buffer_size = buffer_size;
  p.field_period = 1 / 50.0;
  p.low_delay = low_delay;
  p.variable_rate = variable_rate;
  return p;
}

VbvPicture picture(int type, int fields, int vbv_delay, long long start, long long end) {
  return {type, fields, vbv_delay, start + 32, end, end - start};
}

// Coding order I0 P1 B2 P3 B4; P1 repeats a field. Decoding times:
//   t0 = 32 + 3000                 = 3032
//   t1 = t0 + 3600 (I0's own frame) = 6632
//   t2 = t1 + 3600 (I0 shows then)  = 10232
//   t3 = t2 + 3600 (B2)             = 13832
//   t4 = t3 + 5400 (P1, 3 fields)   = 19232
// fullness before = t - bits removed earlier: 3032, 4632, 6232, 8832, 11232
// after: 1032, 2632, 5232, 5832, 10732
// vbv_delay = t - end of the start code: 3000, 4600, 6200, 8800, 11200
std::vector<VbvPicture> five_pictures() {
  return {picture(I_PICTURE, 2, 3000, 0, 2000), picture(P_PICTURE, 3, 4600, 2000, 4000),
          picture(B_PICTURE, 2, 6200, 4000, 5000), picture(P_PICTURE, 2, 8800, 5000, 8000),
          picture(B_PICTURE, 2, 11200, 8000, 8500)};
}

constexpr long long kTotalBits = 100000;

TEST(ProbeVbv, ConstantRateFullnessFollowsTheDisplayPeriods) {
  const std::vector<VbvPicture> list = five_pictures();
  const VbvResult r = simulate_vbv(params(20000), list, kTotalBits);
  ASSERT_EQ(r.pictures.size(), 5u);
  const double decode[] = {3032, 6632, 10232, 13832, 19232};
  const double before[] = {3032, 4632, 6232, 8832, 11232};
  const double after[] = {1032, 2632, 5232, 5832, 10732};
  for (int n = 0; n < 5; n++) {
    EXPECT_NEAR(r.pictures[n].decoding_time, decode[n] * kTick, 1e-9) << n;
    EXPECT_NEAR(r.pictures[n].before, before[n], 1e-6) << n;
    EXPECT_NEAR(r.pictures[n].after, after[n], 1e-6) << n;
    EXPECT_NEAR(r.pictures[n].model_delay, list[n].vbv_delay, 1e-6) << n;
  }
  EXPECT_TRUE(r.violations.empty());
  // 11 fields of 1/50 s carry the 100000 bits.
  EXPECT_NEAR(r.duration, 0.22, 1e-12);
  EXPECT_NEAR(r.delivered_rate, 100000 / 0.22, 1e-6);
}

struct ViolationCase {
  const char *what;
  double buffer_size;
  long long total_bits;
  int picture, vbv_delay;  // rewrites one picture's vbv_delay
  std::vector<VbvEvent> expected;
};

TEST(ProbeVbv, ReportsEachViolationAtItsPicture) {
  const ViolationCase cases[] = {
      {"written delays as modelled", 20000, kTotalBits, 2, 6200, {}},
      {"delay off by the tolerance", 20000, kTotalBits, 2, 6202, {}},
      {"delay off by 3 ticks", 20000, kTotalBits, 2, 6203, {{2, Violation::vbv_delay, 3}}},
      {"delay 0xFFFF among real ones",
       20000,
       kTotalBits,
       4,
       0xFFFF,
       {{4, Violation::vbv_delay, 65535 - 11200}}},
      // Before P3 and B4 there are 8832 and 11232 bits.
      {"buffer of 8000 bits",
       8000,
       kTotalBits,
       0,
       3000,
       {{3, Violation::overflow, 832}, {4, Violation::overflow, 3232}}},
      // Decoding 2000 ticks earlier: 1032 of I0's 2000 bits are in, and the
      // later pictures (all complete) now sit 2000 ticks from their delays.
      {"first delay too short",
       20000,
       kTotalBits,
       0,
       1000,
       {{0, Violation::underflow, 968},
        {1, Violation::vbv_delay, 2000},
        {2, Violation::vbv_delay, 2000},
        {3, Violation::vbv_delay, 2000},
        {4, Violation::vbv_delay, 2000}}},
      // The stream ends with B4, at 8500 bits, yet the channel goes on:
      // 11232 bits before B4 exceed a 10000-bit buffer.
      {"stream no longer than its pictures",
       10000,
       8500,
       0,
       3000,
       {{4, Violation::overflow, 1232}}},
  };
  for (const ViolationCase &c : cases) {
    std::vector<VbvPicture> list = five_pictures();
    list[c.picture].vbv_delay = c.vbv_delay;
    const VbvResult r = simulate_vbv(params(c.buffer_size), list, c.total_bits);
    ASSERT_EQ(r.violations.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < c.expected.size(); i++) {
      EXPECT_EQ(r.violations[i].picture, c.expected[i].picture) << c.what;
      EXPECT_EQ(r.violations[i].kind, c.expected[i].kind) << c.what;
      EXPECT_NEAR(r.violations[i].amount, c.expected[i].amount, 1e-6) << c.what;
    }
  }
}

// Variable rate, buffer 5000: the first picture waits until the buffer is
// full (t0 = 5000); then each period adds what fits, at most 3600 (5400
// after P3): arrived 5000, 7000, 9000, 10000, 13000; before is always 5000.
// With a 2500-bit buffer: arrived 2500, 4500, 6500, then 7500 < 8000 at P3:
// 500 bits missing; B4 gets room for 3000 and is complete.
TEST(ProbeVbv, VariableRateFillsUntilFullAndChecksOnlyUnderflow) {
  std::vector<VbvPicture> list = five_pictures();
  for (VbvPicture &p : list) p.vbv_delay = 0xFFFF;
  const VbvResult full = simulate_vbv(params(5000, false, true), list, kTotalBits);
  ASSERT_EQ(full.pictures.size(), 5u);
  EXPECT_NEAR(full.pictures[0].decoding_time, 5000 * kTick, 1e-9);
  const double after[] = {3000, 3000, 4000, 2000, 4500};
  for (int n = 0; n < 5; n++) {
    EXPECT_NEAR(full.pictures[n].before, 5000, 1e-6) << n;
    EXPECT_NEAR(full.pictures[n].after, after[n], 1e-6) << n;
  }
  EXPECT_TRUE(full.violations.empty());

  const VbvResult small = simulate_vbv(params(2500, false, true), list, kTotalBits);
  ASSERT_EQ(small.violations.size(), 1u);
  EXPECT_EQ(small.violations[0].picture, 3);
  EXPECT_EQ(small.violations[0].kind, Violation::underflow);
  EXPECT_NEAR(small.violations[0].amount, 500, 1e-6);
}

// low_delay, I0 P1 P2 with P1 of 7000 bits: at t1 = 6632 only 4632 of its
// 9000 end bits are in; the decoder looks again a frame later, 10232, when
// all are. before 8232, after 1232; P2 then at 13832: before 4832, after
// 3832, vbv_delay 13832 - 9032 = 4800. P1's own delay is not checked.
TEST(ProbeVbv, LowDelayTakesALatePictureAFrameLater) {
  const std::vector<VbvPicture> list = {picture(I_PICTURE, 2, 3000, 0, 2000),
                                        picture(P_PICTURE, 2, 0, 2000, 9000),
                                        picture(P_PICTURE, 2, 4800, 9000, 10000)};
  const VbvResult r = simulate_vbv(params(20000, true), list, kTotalBits);
  ASSERT_EQ(r.pictures.size(), 3u);
  EXPECT_FALSE(r.pictures[0].late);
  EXPECT_TRUE(r.pictures[1].late);
  EXPECT_NEAR(r.pictures[1].decoding_time, 10232 * kTick, 1e-9);
  EXPECT_NEAR(r.pictures[1].before, 8232, 1e-6);
  EXPECT_NEAR(r.pictures[1].after, 1232, 1e-6);
  EXPECT_NEAR(r.pictures[2].before, 4832, 1e-6);
  EXPECT_NEAR(r.pictures[2].after, 3832, 1e-6);
  EXPECT_TRUE(r.violations.empty());
  // Without low_delay the same picture underflows by 9000 - 6632 bits.
  const VbvResult strict = simulate_vbv(params(20000), list, kTotalBits);
  ASSERT_FALSE(strict.violations.empty());
  EXPECT_EQ(strict.violations[0].picture, 1);
  EXPECT_EQ(strict.violations[0].kind, Violation::underflow);
  EXPECT_NEAR(strict.violations[0].amount, 2368, 1e-6);
}

TEST(ProbeVbv, DisplayPeriodsOfFramesFieldsAndRepeats) {
  struct Case {
    bool mpeg2;
    int progressive_sequence, structure, top_field_first, repeat_first_field, fields;
  } cases[] = {
      {false, 0, 3, 0, 0, 2}, {true, 0, 3, 0, 0, 2}, {true, 0, 3, 1, 1, 3}, {true, 0, 1, 0, 0, 1},
      {true, 0, 2, 1, 0, 1},  {true, 1, 3, 0, 0, 2}, {true, 1, 3, 0, 1, 4}, {true, 1, 3, 1, 1, 6},
  };
  for (const Case &c : cases) {
    SequenceInfo s;
    s.mpeg2 = c.mpeg2;
    s.progressive_sequence = c.progressive_sequence;
    PictureInfo p;
    p.picture_structure = c.structure;
    p.top_field_first = c.top_field_first;
    p.repeat_first_field = c.repeat_first_field;
    EXPECT_EQ(display_fields(p, s), c.fields) << c.mpeg2 << c.progressive_sequence << c.structure
                                              << c.top_field_first << c.repeat_first_field;
  }
}

TEST(ProbeVbv, NamesTheFirstSequenceHeaderThatChangesTheModel) {
  StreamInfo stream;
  stream.sequences.resize(4);
  for (SequenceInfo &s : stream.sequences) s.bit_rate_value = 5000, s.frame_rate_code = 3;
  stream.sequences[1].horizontal_size = 720;  // not part of the model
  EXPECT_EQ(first_changed_sequence(stream), -1);
  stream.sequences[3].vbv_buffer_size_extension = 1;
  EXPECT_EQ(first_changed_sequence(stream), 3);
  stream.sequences[2].bit_rate_value = 5001;
  EXPECT_EQ(first_changed_sequence(stream), 2);
}

}  // namespace
}  // namespace quell::probe
