// Rate control and VBV model, checked against figures worked by hand; the
// quality mode's rate control.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "encoder/global.h"
#include "encoder/qratectl.h"
#include "encoder/ratectl.h"

using namespace quell::enc;

namespace {

// A 5 Mbit/s, 25 Hz encoder with a tiny picture of mbw x mbh macroblocks.
std::unique_ptr<Encoder> make_encoder(int mbw = 2, int mbh = 1, int fieldpic = 0) {
  auto e = std::make_unique<Encoder>();
  e->param.bit_rate = 5000000.0;
  e->param.frame_rate = 25.0;
  e->param.vbv_buffer_size = 112;
  e->param.fieldpic = fieldpic;
  e->param.prog_seq = fieldpic ? 0 : 1;
  e->geom.mb_width = mbw;
  e->geom.mb_height = fieldpic ? 2 * mbh : mbh;
  e->geom.mb_height2 = mbh;
  e->geom.width = 16 * mbw;
  e->geom.height = 16 * e->geom.mb_height;
  e->geom.width2 = fieldpic ? 2 * e->geom.width : e->geom.width;
  e->geom.height2 = fieldpic ? e->geom.height / 2 : e->geom.height;
  e->pic.pict_struct = fieldpic ? TOP_FIELD : FRAME_PICTURE;
  e->stores.mbinfo.resize(mbw * mbh);
  e->bits.initbits();
  return e;
}

// Collects what a stage writes to the statistics stream.
struct StatCapture {
  explicit StatCapture(Encoder &e) : f(std::tmpfile()) { e.io.statfile = f; }
  ~StatCapture() { std::fclose(f); }
  std::string take() {
    std::string s;
    std::fflush(f);
    std::rewind(f);
    int c;
    while ((c = std::fgetc(f)) != EOF) s.push_back(static_cast<char>(c));
    std::string out = s.substr(consumed);
    consumed = s.size();
    std::fseek(f, 0, SEEK_END);
    return out;
  }
  std::FILE *f;
  size_t consumed = 0;
};

void put_bits(Encoder &e, int n) {
  while (n >= 16) {
    e.bits.putbits(0xAAAA, 16);
    n -= 16;
  }
  e.bits.putbits(0, n);
}

}  // namespace

TEST(RateControl, SequenceDefaultsAndReport) {
  auto e = make_encoder();
  StatCapture cap(*e);
  rc_init_seq(*e);
  EXPECT_EQ(e->param.r, 400000);
  EXPECT_EQ(e->param.Xi, 6956522);
  EXPECT_EQ(e->param.Xp, 2608696);
  EXPECT_EQ(e->param.Xb, 1826087);
  EXPECT_EQ(e->param.d0i, 129032);
  EXPECT_EQ(e->param.d0p, 129032);
  EXPECT_EQ(e->param.d0b, 180645);
  EXPECT_EQ(e->param.avg_act, 400.0);
  EXPECT_EQ(cap.take(),
            "\nrate control: sequence initialization\n"
            " initial global complexity measures (I,P,B): Xi=6956522, Xp=2608696, Xb=1826087\n"
            " reaction parameter: r=400000\n"
            " initial virtual buffer fullness (I,P,B): d0i=129032, d0p=129032, d0b=180645\n"
            " initial average activity: avg_act=400.0\n");
}

TEST(RateControl, SequenceKeepsGivenValues) {
  auto e = make_encoder();
  e->param.r = 1000;
  e->param.avg_act = 12.25;
  e->param.Xi = 5;
  e->param.Xb = 7;
  e->param.d0p = -3;
  rc_init_seq(*e);
  EXPECT_EQ(e->param.r, 1000);
  EXPECT_EQ(e->param.avg_act, 12.25);
  EXPECT_EQ(e->param.Xi, 5);
  EXPECT_EQ(e->param.Xp, 2608696);
  EXPECT_EQ(e->param.Xb, 7);
  // Defaults of the buffers follow the given r: 10000/31 = 322.6, 14000/31 = 451.6.
  EXPECT_EQ(e->param.d0i, 323);
  EXPECT_EQ(e->param.d0p, -3);
  EXPECT_EQ(e->param.d0b, 452);
}

TEST(RateControl, GroupBudgetCarriesOverAndCountsFields) {
  auto e = make_encoder();
  StatCapture cap(*e);
  rc_init_seq(*e);
  cap.take();
  rc_init_GOP(*e, 4, 10);
  EXPECT_EQ(e->rc.R, 3000000);
  EXPECT_EQ(e->rc.Np, 4);
  EXPECT_EQ(e->rc.Nb, 10);
  EXPECT_EQ(cap.take(),
            "\nrate control: new group of pictures (GOP)\n"
            " target number of bits for GOP: R=3000000\n"
            " number of P pictures in GOP: Np=4\n"
            " number of B pictures in GOP: Nb=10\n");
  // What is left (or overspent) of a group is carried into the next one.
  e->rc.R = -12345;
  rc_init_GOP(*e, 3, 8);  // 12 frames of 200000 bits
  EXPECT_EQ(e->rc.R, 2400000 - 12345);

  auto f = make_encoder(2, 1, 1);
  rc_init_seq(*f);
  rc_init_GOP(*f, 4, 10);
  EXPECT_EQ(f->rc.R, 3000000);  // the budget is counted in frames
  EXPECT_EQ(f->rc.Np, 9);       // the I frame's second field is a P field
  EXPECT_EQ(f->rc.Nb, 20);

  // 2:3 pulldown: 12 film frames are shown as 15 frames of 29.97 Hz, and
  // 5e6 bit/s give 5e6 * 1001 / 30000 bits per frame period: 15 of them.
  auto g = make_encoder();
  g->param.frame_rate = 30000.0 / 1001.0;
  g->param.pulldown = 1;
  rc_init_seq(*g);
  rc_init_GOP(*g, 3, 8);
  EXPECT_EQ(g->rc.R, 2502500);
}

TEST(RateControl, PictureTargets) {
  struct Case {
    int fieldpic, pict_type;
    int64_t R;
    int64_t T;
  } cases[] = {
      // 3000000 / (1 + 1.5 + 1.875), 3000000 / (4 + 5), 3000000 / (10 + 8)
      {0, I_TYPE, 3000000, 685714},
      {0, P_TYPE, 3000000, 333333},
      {0, B_TYPE, 3000000, 166667},
      // Fields: Np 9, Nb 20: 3000000 / 8.125, 3000000 / 19, 3000000 / 38
      {1, I_TYPE, 3000000, 369231},
      {1, P_TYPE, 3000000, 157895},
      {1, B_TYPE, 3000000, 78947},
      // Lower bound: an eighth of the bits of an average picture.
      {0, I_TYPE, 1000, 25000},
      {0, B_TYPE, -500000, 25000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "fieldpic " << c.fieldpic << " type " << c.pict_type);
    auto e = make_encoder(2, 1, c.fieldpic);
    rc_init_seq(*e);
    rc_init_GOP(*e, 4, 10);
    e->rc.R = c.R;
    e->pic.pict_type = c.pict_type;
    std::vector<uint8_t> plane(e->geom.width * e->geom.height, 128);
    rc_init_pict(*e, plane.data());
    EXPECT_EQ(e->rc.T, c.T);
    EXPECT_EQ(e->rc.d, c.pict_type == B_TYPE ? 180645 : 129032);
  }
}

TEST(RateControl, BlockVariance) {
  uint8_t blk[8 * 10] = {};
  for (int k = 0; k < 64; k++) blk[(k / 8) * 10 + k % 8] = static_cast<uint8_t>(k);
  // mean 31.5, mean square 85344 / 64 = 1333.5
  EXPECT_DOUBLE_EQ(var_sblk(blk, 10), 1333.5 - 31.5 * 31.5);
  uint8_t flat[64];
  std::fill(flat, flat + 64, 255);
  EXPECT_DOUBLE_EQ(var_sblk(flat, 8), 0.0);
}

TEST(RateControl, ActivityIsOnePlusSmallestSubblockVariance) {
  // Frame picture, 32 x 16: macroblock 0 has rows alternating 50 / 150
  // (frame blocks: variance 2500, field blocks: 0); macroblock 1 has
  // columns alternating 10 / 20 in its top-left block (variance 25) and
  // 0 / 40 elsewhere (variance 400).
  auto e = make_encoder(2, 1, 0);
  rc_init_seq(*e);
  rc_init_GOP(*e, 0, 0);
  e->pic.pict_type = I_TYPE;
  std::vector<uint8_t> plane(32 * 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 32; x++) {
      uint8_t v;
      if (x < 16)
        v = (y & 1) ? 150 : 50;
      else if (x < 24 && y < 8)
        v = (x & 1) ? 20 : 10;
      else
        v = (x & 1) ? 40 : 0;
      plane[y * 32 + x] = v;
    }
  e->param.prog_seq = 1;
  rc_init_pict(*e, plane.data());
  EXPECT_DOUBLE_EQ(e->stores.mbinfo[0].activity, 2501.0);
  EXPECT_DOUBLE_EQ(e->stores.mbinfo[1].activity, 26.0);
  // Interlaced frame pictures look at field blocks too.
  e->param.prog_seq = 0;
  rc_init_pict(*e, plane.data());
  EXPECT_DOUBLE_EQ(e->stores.mbinfo[0].activity, 1.0);
  EXPECT_DOUBLE_EQ(e->stores.mbinfo[1].activity, 26.0);
}

TEST(RateControl, ActivityOfFieldPictures) {
  // 16 x 32 frame: top-field rows flat 50, bottom-field rows 0 / 40 by column.
  auto e = make_encoder(1, 1, 1);
  rc_init_seq(*e);
  rc_init_GOP(*e, 0, 0);
  e->pic.pict_type = I_TYPE;
  std::vector<uint8_t> plane(16 * 32);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 16; x++) plane[y * 16 + x] = (y & 1) ? ((x & 1) ? 40 : 0) : 50;
  e->pic.pict_struct = TOP_FIELD;
  rc_init_pict(*e, plane.data());
  EXPECT_DOUBLE_EQ(e->stores.mbinfo[0].activity, 1.0);
  e->pic.pict_struct = BOTTOM_FIELD;
  rc_init_pict(*e, plane.data());
  EXPECT_DOUBLE_EQ(e->stores.mbinfo[0].activity, 401.0);
}

TEST(RateControl, StartQuantiserFromBufferFullness) {
  struct Case {
    int q_scale_type;
    int64_t d;
    int r;
    int expected;
  } cases[] = {
      {0, 129032, 400000, 20},  // 2 * floor(9.99998 + 0.5)
      {1, 129032, 400000, 20},  // m 20, code 14, scale 20
      {0, 0, 400000, 2},          {1, 0, 400000, 1},
      {0, -5000, 400000, 2},      {0, 10000000, 400000, 62},
      {1, 10000000, 400000, 112}, {1, 15, 62, 14},  // m 15 -> code 11 -> scale 14
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "q_scale_type " << c.q_scale_type << " d " << c.d);
    auto e = make_encoder();
    e->param.r = c.r;
    e->pic.q_scale_type = c.q_scale_type;
    e->rc.d = c.d;
    e->rc.prev_mquant = 99;
    EXPECT_EQ(rc_start_mb(*e), c.expected);
    // Only the linear scale records the value for the hysteresis.
    EXPECT_EQ(e->rc.prev_mquant, c.q_scale_type ? 99 : c.expected);
  }
}

TEST(RateControl, MacroblockQuantiserLinearHysteresis) {
  // r = 31000 makes Qj = dj / 1000; activity equal to avg_act gives N = 1.
  struct Case {
    int prev, dj, expected;
  } cases[] = {
      {20, 11000, 20},                   // computed 22: within 4 of 20
      {20, 8000, 20},                    // computed 16
      {20, 13000, 26},                   // computed 26
      {20, 3000, 6},                     // computed 6 is below 8: no hysteresis
      {20, 7000, 14},                    // computed 14
      {4, 4000, 4},                      // computed 8, |8 - 4| <= 4: keeps 4
      {0, 400, 2},                       // floor(0.4 + 0.5) = 0: at least 2
      {60, -5000, 2},  {20, 99000, 62},  // limited to 62
      {60, 99000, 60},                   // 62 is within 4 of 60
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "prev " << c.prev << " dj " << c.dj);
    auto e = make_encoder();
    e->param.r = 31000;
    e->param.avg_act = 400.0;
    e->stores.mbinfo[0].activity = 400.0;
    e->rc.d = c.dj;
    e->rc.T = 0;
    e->rc.S = 0;
    e->rc.prev_mquant = c.prev;
    EXPECT_EQ(rc_calc_mquant(*e, 0), c.expected);
    EXPECT_EQ(e->rc.prev_mquant, c.expected);
    EXPECT_EQ(e->rc.Q, c.expected);
  }
}

TEST(RateControl, MacroblockQuantiserFollowsBitsSpent) {
  // dj = d + bits since picture start - j * (T / n), with T / n truncated
  // before the multiplication: 10166 + 5000 - 2 * 1333 = 12500 -> Qj 12.5
  // -> 13 -> 26. Multiplying first would give 12499 -> 24.
  auto e = make_encoder(3, 1);
  e->param.r = 31000;
  e->param.avg_act = 400.0;
  e->stores.mbinfo[2].activity = 400.0;
  put_bits(*e, 700);
  e->rc.S = 700;
  put_bits(*e, 5000);
  e->rc.d = 10166;
  e->rc.T = 4001;
  e->rc.prev_mquant = 0;
  EXPECT_EQ(rc_calc_mquant(*e, 2), 26);
  e->rc.d = 10165;
  e->rc.prev_mquant = 0;
  EXPECT_EQ(rc_calc_mquant(*e, 2), 24);
}

TEST(RateControl, MacroblockQuantiserNonLinearAndActivity) {
  struct Case {
    double act, avg;
    int dj;  // Qj = dj / 1000
    int expected;
  } cases[] = {
      {400, 400, 15000, 32},   // m 30 -> code 18 -> scale 32
      {400, 400, 45500, 96},   // m 91 -> code 29 -> scale 96
      {400, 400, 4000, 8},     // m 8 -> code 8
      {400, 400, 4500, 8},     // m 9 -> code 8 -> scale 8
      {400, 400, 0, 1},        // m 0 -> 1
      {400, 400, 90000, 112},  // m 180 -> 112
      // Flat macroblock: N = 402 / 801, 2 * 20 * N = 20.07 -> m 20 -> 20.
      {1, 400, 20000, 20},
      // Busy macroblock: N = 2000400 / 1000800 = 1.9988, 2 * 10 * N = 39.98
      // -> m 40 -> code 20 -> 40.
      {1e6, 400, 10000, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "act " << c.act << " dj " << c.dj);
    auto e = make_encoder();
    e->param.r = 31000;
    e->pic.q_scale_type = 1;
    e->param.avg_act = c.avg;
    e->stores.mbinfo[0].activity = c.act;
    e->rc.d = c.dj;
    e->rc.prev_mquant = 77;
    EXPECT_EQ(rc_calc_mquant(*e, 0), c.expected);
    EXPECT_EQ(e->rc.prev_mquant, 77);
    EXPECT_DOUBLE_EQ(e->rc.actsum, c.act);
  }
}

TEST(RateControl, LinearQuantiserWithActivity) {
  // Flat macroblock at Qj = 20: 20 * 402 / 801 = 10.04 -> 20.
  auto e = make_encoder();
  e->param.r = 31000;
  e->param.avg_act = 400.0;
  e->stores.mbinfo[0].activity = 1.0;
  e->rc.d = 20000;
  EXPECT_EQ(rc_calc_mquant(*e, 0), 20);
}

TEST(RateControl, PictureFlowUpdatesComplexityAndBuffers) {
  auto e = make_encoder(2, 1);
  StatCapture cap(*e);
  rc_init_seq(*e);
  rc_init_GOP(*e, 4, 10);
  e->pic.pict_type = P_TYPE;
  put_bits(*e, 100);
  std::vector<uint8_t> plane(32 * 16, 77);  // flat: activity 1
  cap.take();
  rc_init_pict(*e, plane.data());
  EXPECT_EQ(cap.take(),
            "\nrate control: start of picture\n"
            " target number of bits: T=333333\n");
  EXPECT_EQ(e->rc.S, 100);
  EXPECT_EQ(rc_start_mb(*e), 20);
  // dj 129032, Qj 9.99998, N 0.501873: 5.019 -> 10 (more than 4 from 20).
  EXPECT_EQ(rc_calc_mquant(*e, 0), 10);
  put_bits(*e, 200000);
  // dj = 129032 + 200000 - 166666 = 162366, Qj 12.5834, x N = 6.315 -> 12,
  // within 4 of 10: stays 10.
  EXPECT_EQ(rc_calc_mquant(*e, 1), 10);
  rc_update_pict(*e);
  EXPECT_EQ(e->rc.S, 200000);
  EXPECT_EQ(e->rc.R, 2800000);
  EXPECT_EQ(e->param.Xp, 1000000);  // 200000 * 20 / 4
  EXPECT_EQ(e->param.d0p, 129032 + 200000 - 333333);
  EXPECT_EQ(e->rc.Np, 3);
  EXPECT_EQ(e->rc.Nb, 10);
  EXPECT_EQ(e->param.avg_act, 1.0);
  EXPECT_EQ(cap.take(),
            "\nrate control: end of picture\n"
            " actual number of bits: S=200000\n"
            " average quantization parameter Q=10.0\n"
            " remaining number of bits in GOP: R=2800000\n"
            " global complexity measures (I,P,B): Xi=6956522, Xp=1000000, Xb=1826087\n"
            " virtual buffer fullness (I,P,B): d0i=129032, d0p=-4301, d0b=180645\n"
            " remaining number of P pictures in GOP: Np=3\n"
            " remaining number of B pictures in GOP: Nb=10\n"
            " average activity: avg_act=1.0\n");
}

TEST(RateControl, UpdateRoundsComplexityAndCountsPerType) {
  struct Case {
    int type;
  } cases[] = {{I_TYPE}, {B_TYPE}};
  for (const Case &c : cases) {
    auto e = make_encoder(2, 1);
    rc_init_seq(*e);
    rc_init_GOP(*e, 4, 10);
    e->pic.pict_type = c.type;
    e->rc.S = 0;
    e->rc.d = 1000;
    e->rc.T = 5000;
    e->rc.Q = 43;
    e->rc.actsum = 900.0;
    put_bits(*e, 10001);
    rc_update_pict(*e);
    // 10001 * 43 / 4 = 107510.75 -> 107511; d = 1000 + 10001 - 5000.
    const int X = c.type == I_TYPE ? e->param.Xi : e->param.Xb;
    const int d0 = c.type == I_TYPE ? e->param.d0i : e->param.d0b;
    EXPECT_EQ(X, 107511);
    EXPECT_EQ(d0, 6001);
    EXPECT_EQ(e->param.Xp, 2608696);
    EXPECT_EQ(e->param.d0p, 129032);
    EXPECT_EQ(e->rc.Np, 4);
    EXPECT_EQ(e->rc.Nb, c.type == B_TYPE ? 9 : 10);
    EXPECT_EQ(e->param.avg_act, 450.0);
  }
}

TEST(Vbv, EndOfPictureRoundsUpToBytes) {
  auto e = make_encoder();
  put_bits(*e, 17);
  vbv_end_of_picture(*e);
  EXPECT_EQ(e->rc.bitcnt_EOP, 24);
  put_bits(*e, 7);
  vbv_end_of_picture(*e);
  EXPECT_EQ(e->rc.bitcnt_EOP, 24);
}

TEST(Vbv, FirstPictureWaitsForSevenEighthsOfTheBuffer) {
  auto e = make_encoder();
  StatCapture cap(*e);
  e->pic.pict_type = I_TYPE;
  put_bits(*e, 232);
  testing::internal::CaptureStderr();
  calc_vbv_delay(*e);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // 90000 * 7/8 * 112 * 16384 / 5e6 = 28901.376; the start code arrives at
  // 232 * 90000 / 5e6 = 4.176.
  EXPECT_DOUBLE_EQ(e->rc.decoding_time, 28901.376);
  EXPECT_EQ(e->pic.vbv_delay, 28897);
  EXPECT_EQ(cap.take(), "\nvbv_delay=28897 (bitcount=232, decoding_time=28901.38, bitcnt_EOP=0)\n");
  EXPECT_DOUBLE_EQ(e->rc.next_ip_delay, 3600.0);
}

TEST(Vbv, PictureDelays) {
  // From a decoding time of 1000, a pending frame delay of 4321 and a
  // reference display time of 1234: a frame picture adds the pending delay
  // and leaves what the next picture waits for, its own display time after
  // a B frame, the previous reference's after an I or P frame (which then
  // is the reference). A field adds one field period.
  struct Case {
    int pict_type, prog_seq, fieldpic, repeatfirst, topfirst;
    double pd, next_delay, next_ip_delay;
  } cases[] = {
      {B_TYPE, 1, 0, 0, 0, 4321, 3600, 1234},  {B_TYPE, 1, 0, 1, 0, 4321, 7200, 1234},
      {B_TYPE, 1, 0, 1, 1, 4321, 10800, 1234}, {B_TYPE, 0, 0, 0, 1, 4321, 3600, 1234},
      {B_TYPE, 0, 0, 1, 1, 4321, 5400, 1234},  {B_TYPE, 0, 1, 0, 1, 1800, 4321, 1234},
      {P_TYPE, 1, 0, 0, 0, 4321, 1234, 3600},  {P_TYPE, 1, 0, 1, 0, 4321, 1234, 7200},
      {I_TYPE, 1, 0, 1, 1, 4321, 1234, 10800}, {P_TYPE, 0, 0, 0, 0, 4321, 1234, 3600},
      {I_TYPE, 0, 0, 1, 0, 4321, 1234, 5400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "type " << c.pict_type << " prog " << c.prog_seq << " field " << c.fieldpic
                 << " rff " << c.repeatfirst << " tff " << c.topfirst);
    auto e = make_encoder();
    e->pic.pict_type = c.pict_type;
    e->param.prog_seq = c.prog_seq;
    e->param.fieldpic = c.fieldpic;
    e->pic.pict_struct = c.fieldpic ? TOP_FIELD : FRAME_PICTURE;
    e->pic.repeatfirst = c.repeatfirst;
    e->pic.topfirst = c.topfirst;
    e->rc.decoding_time = 1000.0;
    e->rc.next_delay = 4321.0;
    e->rc.next_ip_delay = 1234.0;
    calc_vbv_delay(*e);
    EXPECT_DOUBLE_EQ(e->rc.decoding_time, 1000.0 + c.pd);
    EXPECT_DOUBLE_EQ(e->rc.next_delay, c.next_delay);
    EXPECT_DOUBLE_EQ(e->rc.next_ip_delay, c.next_ip_delay);
  }
}

TEST(Vbv, PulldownFramesWaitForTheFrameOnShow) {
  // 29.97 Hz interlaced, field period 1501.5 ticks; display frames 0 .. 6
  // last 3 2 3 2 3 2 3 fields. Coding order I0 P3 B1 B2 P6 B4 B5: I0 goes
  // on show when P3 is decoded, B1 when I0 has been shown, B2 after B1, P3
  // (as P6 is decoded) after B2, B4 after P3, B5 after B4.
  auto e = make_encoder();
  e->param.frame_rate = 30000.0 / 1001.0;
  e->param.prog_seq = 0;
  struct Pic {
    int type, display;
    double added_fields;  // after the start-up wait
  } pics[] = {{I_TYPE, 0, 0}, {P_TYPE, 3, 3}, {B_TYPE, 1, 3}, {B_TYPE, 2, 2},
              {P_TYPE, 6, 3}, {B_TYPE, 4, 2}, {B_TYPE, 5, 3}};
  double expected = 28901.376;
  testing::internal::CaptureStderr();  // the tiny pictures leave the buffer overfull
  for (const Pic &p : pics) {
    e->pic.pict_type = p.type;
    e->pic.repeatfirst = p.display % 2 == 0;
    e->pic.topfirst = p.display % 4 == 0 || p.display % 4 == 3;
    put_bits(*e, 32);
    calc_vbv_delay(*e);
    expected += p.added_fields * 1501.5;
    EXPECT_DOUBLE_EQ(e->rc.decoding_time, expected) << "display " << p.display;
  }
  testing::internal::GetCapturedStderr();
}

TEST(Vbv, FieldPicturesAdvanceOneFieldPeriodEach) {
  // Coding order I(top) I-as-P(bottom) P P B B at 25 Hz, top field first:
  // after the start-up wait every field moves the decoding time by 1800
  // ticks, so a frame takes its display time of 3600 ticks.
  for (int topfirst : {1, 0}) {
    SCOPED_TRACE(topfirst);
    auto e = make_encoder(2, 1, 1);
    e->param.topfirst = topfirst;
    const int first = topfirst ? TOP_FIELD : BOTTOM_FIELD;
    const int second = topfirst ? BOTTOM_FIELD : TOP_FIELD;
    struct Pic {
      int type, structure;
    } pics[] = {{I_TYPE, first},  {P_TYPE, second}, {P_TYPE, first},
                {P_TYPE, second}, {B_TYPE, first},  {B_TYPE, second}};
    double expected = 28901.376;
    testing::internal::CaptureStderr();  // the tiny pictures leave the buffer overfull
    for (int n = 0; n < 6; n++) {
      e->pic.pict_type = pics[n].type;
      e->pic.pict_struct = pics[n].structure;
      put_bits(*e, 32);
      calc_vbv_delay(*e);
      if (n == 0) {
        EXPECT_DOUBLE_EQ(e->rc.next_ip_delay, 3600.0);
      } else {
        expected += 1800.0;
      }
      EXPECT_DOUBLE_EQ(e->rc.decoding_time, expected) << "picture " << n;
    }
    testing::internal::GetCapturedStderr();
  }
}

TEST(Vbv, FieldModeStartsWithRoundedFramePeriod) {
  auto e = make_encoder(2, 1, 1);
  e->param.frame_rate = 30000.0 / 1001.0;
  e->param.topfirst = 1;
  e->pic.pict_type = I_TYPE;
  calc_vbv_delay(*e);
  EXPECT_DOUBLE_EQ(e->rc.next_ip_delay, 3003.0);
}

TEST(Vbv, BufferWarnings) {
  // 1 Mbit/s with a 16384-bit buffer: start-up wait 1290.24 ticks, buffer
  // time 1474.56 ticks; then a progressive P frame adds 3600 ticks.
  struct Case {
    int low_delay;
    int64_t eop;       // end of the first picture, in bits
    int64_t bitcount;  // position of the second picture start code
    std::string err;
    int vbv_delay;
  } cases[] = {
      // t_EOP 720: the buffer would hold 4170 ticks of data > 1474.56.
      {0, 8000, 8032, "vbv_delay overflow!\n", 4167},
      // t_EOP 1800 is after 1290.24: the first picture arrived too late.
      {0, 20000, 20032,
       "vbv_delay underflow! (decoding_time=1290.2, t_EOP=1800.0\n)"
       "vbv_delay overflow!\n",
       3087},
      {1, 20000, 20032, "vbv_delay overflow!\n", 3087},
      // 4890.24 - 9000 = -4109.76: sent as 0.
      {0, 40000, 100000,
       "vbv_delay underflow! (decoding_time=1290.2, t_EOP=3600.0\n)"
       "vbv_delay underflow: -4109\n",
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "eop " << c.eop << " bitcount " << c.bitcount);
    auto e = make_encoder();
    StatCapture cap(*e);
    e->param.bit_rate = 1000000.0;
    e->param.vbv_buffer_size = 1;
    e->param.low_delay = c.low_delay;
    e->pic.pict_type = I_TYPE;
    calc_vbv_delay(*e);
    EXPECT_DOUBLE_EQ(e->rc.decoding_time, 1290.24);
    e->rc.bitcnt_EOP = c.eop;
    put_bits(*e, static_cast<int>(c.bitcount));
    e->pic.pict_type = P_TYPE;
    cap.take();
    testing::internal::CaptureStderr();
    calc_vbv_delay(*e);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(e->pic.vbv_delay, c.vbv_delay);
    if (c.vbv_delay == 0) {
      // The report carries the value before it is limited.
      EXPECT_EQ(cap.take(),
                "\nvbv_delay=-4109 (bitcount=100000, decoding_time=4890.24, "
                "bitcnt_EOP=40000)\n");
    }
  }
}

TEST(Vbv, DelayAboveSixteenBitsIsClamped) {
  // 1 Mbit/s with 1000 x 16384 bits: 7/8 of the buffer would take 1290240
  // ticks, more than a vbv_delay can say; the first picture waits 65534.5
  // ticks after its start code instead.
  auto e = make_encoder();
  e->param.bit_rate = 1000000.0;
  e->param.vbv_buffer_size = 1000;
  e->pic.pict_type = I_TYPE;
  put_bits(*e, 32);
  testing::internal::CaptureStderr();
  calc_vbv_delay(*e);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_DOUBLE_EQ(e->rc.decoding_time, 2.88 + 65534.5);
  EXPECT_EQ(e->pic.vbv_delay, 65534);
  // A later picture that the model let fall that far behind is clamped.
  e->rc.decoding_time = 200000.0;
  e->pic.pict_type = P_TYPE;
  testing::internal::CaptureStderr();
  calc_vbv_delay(*e);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vbv_delay overflow: 203597\n");
  EXPECT_EQ(e->pic.vbv_delay, 65535);
}

TEST(Vbv, StuffingBytes) {
  // 1 Mbit/s: 0.09 ticks per bit; 16384 bits take 1474.56 ticks.
  struct Case {
    double buffer_bits, t_next;
    int64_t eop, held_bits, bytes;
  } cases[] = {
      // The buffer would hold 10000 - 9000 = 1000 ticks: no stuffing.
      {16384, 10000, 100000, 32, 0},
      // 2800 ticks, 1325.44 beyond the buffer: 14727.1 bits, 1840.9 bytes,
      // rounded up and one more.
      {16384, 10000, 80000, 32, 1842},
      // A large buffer, but a vbv_delay of 100000 - 72 ticks: 34393.5 ticks
      // too long, 382150 bits, 47768.75 bytes.
      {16384000, 100000, 0, 800, 47770},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "eop " << c.eop << " t_next " << c.t_next);
    EXPECT_EQ(vbv_stuffing_bytes(1000000.0, c.buffer_bits, c.t_next, c.eop, c.held_bits), c.bytes);
  }
}

namespace {

// 1 Mbit/s, 4 x 16384 bits, 29.97 Hz progressive: the first picture waits
// 5160.96 ticks (57344 bits) and the next one 3003 ticks (33366.7 bits)
// later. The first picture ends at 1000 bits.
std::unique_ptr<Encoder> two_pictures_apart(int vbv_buffer_size) {
  auto e = make_encoder();
  e->param.bit_rate = 1000000.0;
  e->param.frame_rate = 30000.0 / 1001.0;
  e->param.vbv_buffer_size = vbv_buffer_size;
  e->pic.pict_type = I_TYPE;
  put_bits(*e, 32);
  calc_vbv_delay(*e);
  put_bits(*e, 968);
  vbv_end_of_picture(*e);
  e->rc.S = e->bits.bitcount();  // as rc_init_pict leaves it
  e->rc.R = 500000;
  e->bits.putbits(0x100, 32);  // the next picture start code, held
  e->pic.pict_type = P_TYPE;
  return e;
}

}  // namespace

TEST(Vbv, StuffingGoesAfterThePreviousPicture) {
  auto e = two_pictures_apart(4);
  EXPECT_EQ(e->rc.bitcnt_EOP, 1000);
  EXPECT_EQ(e->rc.bits_limit, 57332);  // one tick before 5160.96: 5159.96 / 0.09
  EXPECT_EQ(e->bits.bytes().size(), 125u);
  StatCapture cap(*e);
  testing::internal::CaptureStderr();
  calc_vbv_delay(*e);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // 57344 + 33366.67 - 65536 - 1000 = 24174.67 bits over: 3021.8 bytes,
  // rounded up and one more.
  EXPECT_EQ(e->rc.stuffing, 3023);
  EXPECT_EQ(e->rc.bitcnt_EOP, 1000 + 8 * 3023);
  EXPECT_EQ(e->rc.S, 1000 + 8 * 3023);
  EXPECT_EQ(e->rc.R, 500000 - 8 * 3023);
  const std::vector<uint8_t> &out = e->bits.bytes();
  ASSERT_EQ(out.size(), 125u + 3023u + 4u);
  for (size_t i = 125; i < 125 + 3023; i++) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(std::vector<uint8_t>(out.end() - 4, out.end()), (std::vector<uint8_t>{0, 0, 1, 0}));
  // 8163.96 - 25216 * 0.09 = 5894.52.
  EXPECT_EQ(e->pic.vbv_delay, 5894);
  EXPECT_EQ(cap.take(),
            " stuffing after the previous picture: 3023 bytes\n"
            "\nvbv_delay=5894 (bitcount=25216, decoding_time=8163.96, bitcnt_EOP=25184)\n");
}

TEST(Vbv, AStreamThatStuffedFillsItsChannelToTheEnd) {
  for (bool stuffed : {true, false}) {
    SCOPED_TRACE(stuffed);
    // With 4 x 16384 bits the second picture needs stuffing; 16 x 16384
    // bits hold the 229376 + 33366.7 - 1000 bits that arrive by then.
    auto e = two_pictures_apart(stuffed ? 4 : 16);
    calc_vbv_delay(*e);
    EXPECT_EQ(e->rc.stuffed, stuffed);
    put_bits(*e, static_cast<int>(26000 - e->bits.bitcount()));
    vbv_end_of_picture(*e);
    e->bits.putbits(0x1B7, 32);  // sequence end code, held
    StatCapture cap(*e);
    vbv_end_of_sequence(*e);
    EXPECT_FALSE(e->bits.holding());
    if (!stuffed) {
      EXPECT_EQ(e->bits.bytes().size(), 26032u / 8);
      EXPECT_EQ(cap.take(), "");
      continue;
    }
    // Two pictures of 3003 ticks deliver 66733.3 bits; less the end code,
    // 66701 - 26000 bits of zero bytes, rounded down. They arrive well
    // before the last decoding time (90699 bits).
    EXPECT_EQ(e->bits.bytes().size(), 26000u / 8 + 5087u + 4u);
    EXPECT_EQ(cap.take(), "\nstuffing after the last picture: 5087 bytes\n");
  }
}

TEST(Vbv, ImpossibleBuffersAreFatal) {
  // A 16384-bit buffer cannot hold the 33366.7 bits of one picture period.
  auto e = two_pictures_apart(1);
  try {
    calc_vbv_delay(*e);
    FAIL() << "no error";
  } catch (const quell::FatalError &err) {
    EXPECT_STREQ(err.what(),
                 "vbv_buffer_size too small for bit_rate: the buffer cannot hold the bits of one "
                 "picture period");
  }
  // A picture that ends after its decoding time.
  auto f = make_encoder();
  f->pic.pict_type = I_TYPE;
  calc_vbv_delay(*f);
  put_bits(*f, static_cast<int>(f->rc.bits_deadline) + 1);
  try {
    vbv_end_of_picture(*f);
    FAIL() << "no error";
  } catch (const quell::FatalError &err) {
    EXPECT_STREQ(err.what(),
                 "bit rate too low: a picture needs more bits than the VBV buffer delivers by "
                 "its decoding time, even at the coarsest coding");
  }
  // Low delay allows late pictures.
  auto g = make_encoder();
  g->param.low_delay = 1;
  g->pic.pict_type = I_TYPE;
  calc_vbv_delay(*g);
  EXPECT_EQ(g->rc.bits_deadline, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(g->rc.bits_limit, std::numeric_limits<int64_t>::max());
}

TEST(UnderflowGuard, ReserveForTheMacroblocksLeft) {
  // 2 x 2 macroblocks of 4:2:0: in I pictures one with DC only takes
  // 8 + 6 * 16 bits; in P and B pictures a skipped one 4, but the first and
  // last of each slice cannot be skipped: 94 bits in P, 172 in B (90 and 168
  // more). Slice headers after the current macroblock's row add 48 each;
  // the final alignment 8.
  struct Case {
    int pict_type;
    int64_t reserve[5];
  } cases[] = {
      {I_TYPE, {8 + 4 * 104 + 48, 8 + 3 * 104 + 48, 8 + 2 * 104, 8 + 104, 8}},
      {P_TYPE,
       {8 + 4 * 4 + 48 + 4 * 90, 8 + 3 * 4 + 48 + 3 * 90, 8 + 2 * 4 + 2 * 90, 8 + 4 + 90, 8}},
      {B_TYPE,
       {8 + 4 * 4 + 48 + 4 * 168, 8 + 3 * 4 + 48 + 3 * 168, 8 + 2 * 4 + 2 * 168, 8 + 4 + 168, 8}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pict_type);
    auto e = make_encoder(2, 2);
    e->geom.block_count = 6;
    e->pic.pict_type = c.pict_type;
    for (auto &mb : e->stores.mbinfo) mb.macroblock_type = MB_INTRA;  // the type does not count
    e->param.r = 31000;
    rc_start_mb(*e);
    for (int k = 0; k <= 4; k++) {
      EXPECT_EQ(rc_reserve_bits(*e, k), c.reserve[k]) << k;
      EXPECT_EQ(e->rc.reserve[k], c.reserve[k]) << k;
    }
  }
}

TEST(UnderflowGuard, LeavesTheNextIntraPictureItsBits) {
  // 1 Mbit/s, 29.97 Hz, 4 x 16384 bits; 45 x 36 macroblocks of 4:2:0. The
  // first picture is decoded at 5160.96 ticks, the next group's I picture
  // one frame later. That one needs, with DC only, 1024 header bits, 36
  // slice headers of 48 and 1620 macroblocks of 104: 171232 bits of the 90699 that
  // arrive by 8162.96 ticks. The guard aims that low; the deadline stays.
  auto e = make_encoder(45, 36);
  e->geom.block_count = 6;
  e->param.bit_rate = 1000000.0;
  e->param.frame_rate = 30000.0 / 1001.0;
  e->param.vbv_buffer_size = 4;
  e->pic.pict_type = I_TYPE;
  e->rc.Np = e->rc.Nb = 0;
  calc_vbv_delay(*e);
  EXPECT_EQ(e->rc.bits_deadline, 57332);
  EXPECT_EQ(e->rc.bits_limit, 90699 - 171232);
  // A P picture at 8163.96 ticks with two B pictures after it before that I
  // picture, coded skipped: 256 header bits, 36 slices of 48 + 2 * 172 and
  // 1620 macroblocks of 4 each. The I picture comes three frames later, at
  // 17172.96 ticks: 190799 bits have arrived a tick before.
  e->pic.pict_type = P_TYPE;
  e->rc.Np = 1;
  e->rc.Nb = 2;
  calc_vbv_delay(*e);
  EXPECT_EQ(e->rc.bits_deadline, 90699);
  EXPECT_EQ(e->rc.bits_limit, 190799 - 171232 - 2 * (256 + 36 * 392 + 6480));
}

TEST(UnderflowGuard, RaisesTheQuantiserOnceThePaceRunsShort) {
  // I picture of 2 x 2 macroblocks; the first took 1000 bits, so the other
  // three would take 3000, and 368 bits are kept for their fewest bits.
  // Short of that, each macroblock raises the rest's quantisers by a tenth;
  // the coarsest is for the trial in code_macroblock.
  struct Case {
    int64_t limit;
    double scale;
  } cases[] = {
      {1000 + 3000 + 368, 1.0},
      {1000 + 3000 + 367, 1.1},
      {std::numeric_limits<int64_t>::max(), 1.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.limit);
    auto e = make_encoder(2, 2);
    e->geom.block_count = 6;
    e->pic.pict_type = I_TYPE;
    for (auto &mb : e->stores.mbinfo) mb.macroblock_type = MB_INTRA;
    e->param.r = 31000;
    e->rc.bits_limit = c.limit;
    rc_start_mb(*e);
    EXPECT_EQ(rc_guard_start_mb(*e, 0), MbCoding::normal);
    put_bits(*e, 1000);
    EXPECT_EQ(rc_guard_start_mb(*e, 1), MbCoding::normal);
    EXPECT_DOUBLE_EQ(e->rc.guard_scale, c.scale);
    EXPECT_EQ(e->rc.eased_from, c.scale > 1 ? 1 : -1);
    if (c.scale > 1) {
      put_bits(*e, 2500);  // further behind: raised again
      rc_guard_start_mb(*e, 2);
      EXPECT_DOUBLE_EQ(e->rc.guard_scale, 1.1 * 1.1);
      // The rate control's quantisers follow: TM5's 8 times 1.21, to the
      // nearest even value.
      e->rc.d = 4000;  // 31 * 4000 / 31000 = 4: mquant 8 for an average block
      e->rc.S = e->bits.bitcount();
      e->stores.mbinfo[3].activity = e->param.avg_act = 400;
      EXPECT_EQ(rc_calc_mquant(*e, 3), 10);
    }
    EXPECT_EQ(e->rc.coarse_from, -1);
  }
  auto e = make_encoder();
  EXPECT_EQ(rc_coarsest_mquant(*e), 62);
  e->pic.q_scale_type = 1;
  EXPECT_EQ(rc_coarsest_mquant(*e), 112);
}

TEST(UnderflowGuard, HoldsASaturatedPictureToItsTarget) {
  // Once the virtual buffer asks for the coarsest quantiser, the guard aims
  // at the picture's target instead of its deadline; below that, and
  // without a guard (low delay), the limit stays.
  struct Case {
    int64_t d;  // virtual buffer fullness
    int64_t limit_before, limit_after;
  } cases[] = {
      {40000, 900000, 100000 + 20000},  // 31 * 40000 / 1000 > 31: coarsest
      {40000, 110000, 110000},          // the deadline is nearer
      {500, 900000, 900000},            // quantiser 16 / 32
      {40000, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.d);
    auto e = make_encoder(2, 2);
    e->pic.pict_type = P_TYPE;
    e->param.r = 1000;
    e->rc.d = c.d;
    e->rc.S = 100000;
    e->rc.T = 20000;
    e->rc.bits_limit = c.limit_before;
    rc_start_mb(*e);
    EXPECT_EQ(e->rc.bits_limit, c.limit_after);
  }
}

TEST(RateControl, DegenerateInputsStayDefined) {
  // A P picture with no P or B pictures left in the group divides by zero:
  // the target saturates instead of wrapping, and the quantiser stays legal.
  auto e = make_encoder(2, 1);
  rc_init_seq(*e);
  rc_init_GOP(*e, 0, 0);
  e->pic.pict_type = P_TYPE;
  std::vector<uint8_t> plane(32 * 16, 128);
  rc_init_pict(*e, plane.data());
  EXPECT_GT(e->rc.T, int64_t{1} << 40);
  rc_start_mb(*e);
  EXPECT_EQ(rc_calc_mquant(*e, 0), 10);  // the flat macroblock halves 20
  EXPECT_EQ(rc_calc_mquant(*e, 1), 2);
  rc_update_pict(*e);
  EXPECT_EQ(e->param.d0p, std::numeric_limits<int>::min());

  // 400 Gbit/s at 25 Hz: r and the complexities exceed int and saturate.
  auto f = make_encoder();
  f->param.bit_rate = 4e11;
  rc_init_seq(*f);
  EXPECT_EQ(f->param.r, std::numeric_limits<int>::max());
  EXPECT_EQ(f->param.Xi, std::numeric_limits<int>::max());
  EXPECT_EQ(f->param.d0i, 692736660);  // 10 * (2^31 - 1) / 31, rounded
}

TEST(QualityRateControl, QuantiserScales) {
  struct Case {
    double m;
    int q_scale_type, expect;
  } cases[] = {
      {0.5, 0, 2}, {2.9, 0, 2}, {3.1, 0, 4},  {33.0, 0, 34}, {100.0, 0, 62},
      {0.2, 1, 1}, {8.0, 1, 8}, {9.6, 1, 10}, {57.0, 1, 56}, {300.0, 1, 112},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.m);
    EXPECT_EQ(qrc_to_scale(c.m, c.q_scale_type), c.expect);
  }
  // I pictures finer than P, B coarser, on both scales (strictly once the
  // scale's steps are fine enough to show it).
  for (int qst = 0; qst <= 1; qst++)
    for (double q : {6.0, 12.0, 30.0}) {
      SCOPED_TRACE(q);
      const int i = qrc_type_mquant(I_TYPE, q, qst), p = qrc_type_mquant(P_TYPE, q, qst),
                b = qrc_type_mquant(B_TYPE, q, qst);
      EXPECT_LE(i, p);
      EXPECT_GT(b, p);
      if (q == 30.0) {
        EXPECT_LT(i, p);
      }
    }
}

TEST(QualityRateControl, ActivityWeights) {
  const double act[] = {1.0, 100.0, 10000.0}, mean = 2000.0;
  for (double a : act) {
    SCOPED_TRACE(a);
    EXPECT_EQ(qrc_aq_weight(a, mean, 0.0), 1.0);
    const double w1 = qrc_aq_weight(a, mean, 1.0);
    EXPECT_DOUBLE_EQ(w1, (2 * a + mean) / (a + 2 * mean));
    EXPECT_DOUBLE_EQ(qrc_aq_weight(a, mean, 2.0), w1 * w1);
  }
  EXPECT_DOUBLE_EQ(qrc_aq_weight(mean, mean, 1.0), 1.0);
  // Flat macroblocks finer, busy ones coarser, within a factor of two.
  EXPECT_LT(qrc_aq_weight(1.0, mean, 1.0), 0.51);
  EXPECT_GT(qrc_aq_weight(10000.0, mean, 1.0), 1.0);
  EXPECT_LT(qrc_aq_weight(10000.0, mean, 1.0), 2.0);
}

namespace {

// A quality-mode I picture of 4 x 2 macroblocks about to be planned: a luma
// plane with a busy left half and a flat right half.
struct QualityPicture {
  std::unique_ptr<Encoder> e = make_encoder(4, 2);
  std::vector<uint8_t> luma = std::vector<uint8_t>(64 * 32, 128);
  QualityPicture() {
    e->param.quality = 1;
    e->param.Xi = e->param.Xp = e->param.Xb = 1;
    e->pic.pict_type = I_TYPE;
    e->pic.q_scale_type = 1;
    e->rc.R = 100000;
    e->rc.Np = 3;
    e->rc.Nb = 8;
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 32; x++) luma[y * 64 + x] = static_cast<uint8_t>((x * 37 + y * 91) % 200);
  }
};

}  // namespace

TEST(QualityRateControl, PlansFromDetailAndBuffer) {
  QualityPicture a;
  qrc_plan_picture(*a.e, a.luma.data());
  ASSERT_EQ(a.e->quality.mb_qscale.size(), 8u);
  const int planned = a.e->quality.mb_qscale[0];
  for (int m : a.e->quality.mb_qscale) EXPECT_EQ(m, planned);  // --aq 0: one quantiser
  EXPECT_TRUE(a.e->quality.first_of_type);
  EXPECT_GT(a.e->param.Xi, 1);  // guessed from the detail, not the stale 1
  EXPECT_EQ(a.e->param.Xp, static_cast<int>(0.6 * a.e->param.Xi));

  // Fewer bits left in the group: coarser.
  QualityPicture b;
  b.e->rc.R = 10000;
  qrc_plan_picture(*b.e, b.luma.data());
  EXPECT_GT(b.e->quality.mb_qscale[0], planned);

  // An almost empty buffer at the decoding time: coarser still.
  QualityPicture c;
  c.e->rc.decoding_time = 90000;
  c.e->rc.bits_deadline = -195000;  // 5000 bits by the next decoding time
  c.e->param.vbv_buffer_size = 2;
  qrc_plan_picture(*c.e, c.luma.data());
  EXPECT_GT(c.e->quality.mb_qscale[0], planned);

  // --aq 1: the flat right half finer than the busy left half.
  QualityPicture d;
  d.e->quality.aq_strength = 1;
  qrc_plan_picture(*d.e, d.luma.data());
  EXPECT_LT(d.e->quality.mb_qscale[3], d.e->quality.mb_qscale[0]);
}

TEST(QualityRateControl, FirstPictureOfATypeSteersToItsTarget) {
  QualityPicture a;
  qrc_plan_picture(*a.e, a.luma.data());
  a.e->rc.S = a.e->bits.bitcount();
  a.e->rc.T = 8000;
  put_bits(*a.e, 2000);  // after one macroblock of eight, twice its share
  EXPECT_EQ(qrc_feedback(*a.e, 1), 2.0);
  EXPECT_EQ(qrc_feedback(*a.e, 2), 1.0);  // on target after two
  EXPECT_EQ(qrc_feedback(*a.e, 8), 0.5);  // a quarter of the target: at most halved
  a.e->quality.first_of_type = false;
  EXPECT_EQ(qrc_feedback(*a.e, 1), 1.0);
}
