// The quality mode's analysis on small constructed pictures: the vectors of
// known shifts, the mode choices of constructed macroblocks, and records
// that predict and putpic can use (types, fields, predictions inside the
// references, vectors the returned f_codes can code) for every picture
// structure.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "encoder/analyse.h"
#include "tests/unit/enc_motion_fixture.h"

using namespace quell::enc;
using quell::enc::testing::make_encoder;

namespace {

constexpr int W = 96, H = 64;

// One luminance frame with a smooth texture, sampled at (x + dx, y + dy):
// frames of different shifts are the same scene moved.
std::vector<uint8_t> texture(double dx, double dy, int seed = 0) {
  std::vector<uint8_t> p(W * H);
  const double a = 0.13 + 0.05 * seed, b = 0.11 + 0.04 * seed;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const double u = x + dx, v = y + dy;
      const double s = 128 + 50 * std::sin(a * u + 0.2 * std::cos(0.11 * v)) +
                       40 * std::cos(b * v + 0.3 * std::sin(0.07 * u)) +
                       20 * std::sin(0.17 * (u + v) + seed);
      p[y * W + x] = static_cast<uint8_t>(std::lround(std::clamp(s, 0.0, 255.0)));
    }
  return p;
}

// The horizontal half-sample average of a frame, as a decoder forms it.
std::vector<uint8_t> half_right(const std::vector<uint8_t> &f) {
  std::vector<uint8_t> p(f);
  for (int y = 0; y < H; y++)
    for (int x = 0; x + 1 < W; x++) p[y * W + x] = (f[y * W + x] + f[y * W + x + 1] + 1) >> 1;
  return p;
}

struct Scene {
  Encoder e;
  std::vector<uint8_t> oldref, newref, cur, curref;
  Scene(int pict_struct, int pict_type)
      : e(make_encoder(W, H, pict_struct, pict_type)),
        oldref(W * H, 128),
        newref(W * H, 128),
        cur(W * H, 128),
        curref(W * H, 128) {
    e.param.level = 8;
    e.param.M = 3;
    e.pic.frame_pred_dct = 1;
    e.pic.temp_ref = pict_type == B_TYPE ? 1 : 3;
    e.pic.forw_hor_f_code = e.pic.forw_vert_f_code = 1;
    e.pic.back_hor_f_code = e.pic.back_vert_f_code = 1;
    e.quality.analyse.past_ref = 0;
    e.quality.analyse.future_ref = 3;
  }
  PictureFCodes run(int secondfield = 0, int ipflag = 0) {
    const MotionPlanes planes{oldref.data(), newref.data(), oldref.data(),
                              newref.data(), cur.data(),    curref.data()};
    return analyse_picture(e, planes, SearchRanges{}, e.stores.mbinfo.data(), secondfield, ipflag);
  }
  macroblock_info &mb(int col, int row) { return e.stores.mbinfo[row * e.geom.mb_width + col]; }
};

bool codable(int v, int f) { return v >= -(16 << (f - 1)) && v <= (16 << (f - 1)) - 1; }

// Every record of the picture as predict and putpic need it: a known type
// and motion type, reference fields 0 or 1 (in the second field of an I
// frame the first field only, and always motion compensated), every part's
// prediction inside its reference and every vector codable.
void expect_valid(const Scene &s, const PictureFCodes &f, int ipflag = 0) {
  const Encoder &e = s.e;
  const bool frame = e.pic.pict_struct == FRAME_PICTURE;
  const int parity = e.pic.pict_struct == BOTTOM_FIELD ? 1 : 0;
  const int rows = e.geom.height2;
  const int fc[2][2] = {{f.forw_hor, f.forw_vert}, {f.back_hor, f.back_vert}};
  for (size_t k = 0; k < e.stores.mbinfo.size(); k++) {
    const macroblock_info &mb = e.stores.mbinfo[k];
    const int i = 16 * (k % e.geom.mb_width), j = 16 * (k / e.geom.mb_width);
    SCOPED_TRACE(::testing::Message() << "macroblock " << k);
    const int t = mb.macroblock_type;
    ASSERT_EQ(t & ~(MB_INTRA | MB_FORWARD | MB_BACKWARD), 0);
    if (t & MB_INTRA) {
      EXPECT_EQ(t, MB_INTRA);
      continue;
    }
    EXPECT_TRUE(e.pic.pict_type != P_TYPE || !(t & MB_BACKWARD));
    EXPECT_TRUE(e.pic.pict_type != B_TYPE || t != 0);
    EXPECT_TRUE(!ipflag || t == MB_FORWARD);
    const int mt = mb.motion_type;
    EXPECT_TRUE(mt == MC_DMV || mt == MC_FIELD || mt == (frame ? MC_FRAME : MC_16X8)) << mt;
    if (t == 0) {  // P without motion compensation
      EXPECT_EQ(mb.motion_type, frame ? MC_FRAME : MC_FIELD);
      continue;
    }
    for (int s2 = 0; s2 < 2; s2++) {
      if (!(t & (s2 ? MB_BACKWARD : MB_FORWARD))) continue;
      const bool two = mb.motion_type == (frame ? MC_FIELD : MC_16X8);
      for (int r = 0; r < (two ? 2 : 1); r++) {
        const int vx = mb.vectors[r][s2][0], vy = mb.vectors[r][s2][1];
        const bool field_lines = frame && mb.motion_type != MC_FRAME;
        const int cy = field_lines ? vy >> 1 : vy;
        EXPECT_TRUE(codable(vx, fc[s2][0])) << vx << " f_code " << fc[s2][0];
        // A field vector of a frame picture predicts the next vector at
        // frame scale, so the range must hold that too.
        EXPECT_TRUE(codable(vy, fc[s2][1])) << vy << " f_code " << fc[s2][1];
        EXPECT_TRUE(mb.field_select[r][s2] == 0 || mb.field_select[r][s2] == 1);
        EXPECT_TRUE(!ipflag || mb.field_select[r][s2] != parity);
        // Position of the part in its reference plane, half samples.
        const int h = (two || field_lines) ? 8 : 16;
        const int ph = field_lines ? H / 2 : rows;
        const int y0 = field_lines ? j / 2 : (!frame && r == 1 ? j + 8 : j);
        const int ax = 2 * i + vx, ay = 2 * y0 + cy;
        EXPECT_GE(ax, 0);
        EXPECT_GE(ay, 0);
        EXPECT_LE(ax, 2 * (W - 16));
        EXPECT_LE(ay, 2 * (ph - h));
      }
    }
  }
}

void expect_vector(const macroblock_info &mb, int s, int x, int y) {
  EXPECT_TRUE(mb.macroblock_type & (s ? MB_BACKWARD : MB_FORWARD)) << mb.macroblock_type;
  EXPECT_EQ(mb.vectors[0][s][0], x);
  EXPECT_EQ(mb.vectors[0][s][1], y);
}

}  // namespace

// A scene moved by whole and by half samples: the interior macroblocks find
// the move exactly, and the f_codes are the smallest that code it.
TEST(Analyse, FindsKnownShifts) {
  struct Case {
    double dx, dy;
    int vx, vy;  // half samples
    int fh, fv;
  };
  for (const Case c :
       {Case{3, -2, 6, -4, 1, 1}, Case{13, 5, 26, 10, 2, 1}, Case{-6, 3, -12, 6, 1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy);
    Scene s(FRAME_PICTURE, P_TYPE);
    s.oldref = texture(0, 0);
    s.cur = texture(c.dx, c.dy);
    const PictureFCodes f = s.run();
    expect_valid(s, f);
    expect_vector(s.mb(2, 1), 0, c.vx, c.vy);
    expect_vector(s.mb(3, 2), 0, c.vx, c.vy);
    EXPECT_EQ(f.forw_hor, c.fh);
    EXPECT_EQ(f.forw_vert, c.fv);
    EXPECT_EQ(f.back_hor, 15);
  }
  Scene s(FRAME_PICTURE, P_TYPE);
  s.oldref = texture(0, 0);
  s.cur = half_right(texture(4, 1));  // between x + 4 and x + 5
  const PictureFCodes f = s.run();
  expect_valid(s, f);
  expect_vector(s.mb(2, 1), 0, 9, 2);
}

// Constructed macroblocks of a B picture: flat content no reference holds is
// intra, content of the future reference only is backward predicted, and
// the whole picture's records stay valid.
TEST(Analyse, ChoosesModesByContent) {
  Scene s(FRAME_PICTURE, B_TYPE);
  s.oldref = texture(0, 0, 0);
  s.newref = texture(0, 0, 2);
  s.cur = texture(0, 0, 1);
  for (int y = 16; y < 32; y++)
    for (int x = 0; x < 16; x++) {
      s.cur[y * W + 16 + x] = s.newref[y * W + 16 + x];  // macroblock (1, 1)
      s.cur[y * W + 48 + x] = 200;                       // macroblock (3, 1)
    }
  const PictureFCodes f = s.run();
  expect_valid(s, f);
  EXPECT_EQ(s.mb(1, 1).macroblock_type, MB_BACKWARD);
  EXPECT_EQ(s.mb(1, 1).vectors[0][1][0], 0);
  EXPECT_EQ(s.mb(1, 1).vectors[0][1][1], 0);
  EXPECT_EQ(s.mb(3, 1).macroblock_type, MB_INTRA);
}

// A still scene in a P picture: no motion compensation anywhere, so that
// putpic may skip every macroblock, and the smallest f_code.
TEST(Analyse, StillPPictureNeedsNoMotion) {
  for (int structure : {FRAME_PICTURE, TOP_FIELD}) {
    Scene s(structure, P_TYPE);
    s.oldref = s.cur = texture(0, 0);
    const PictureFCodes f = s.run();
    expect_valid(s, f);
    for (const macroblock_info &mb : s.e.stores.mbinfo) {
      EXPECT_EQ(mb.macroblock_type, 0);
      EXPECT_EQ(mb.vectors[0][0][0], 0);
      EXPECT_EQ(mb.vectors[0][0][1], 0);
    }
    EXPECT_EQ(f.forw_hor, 1);
    EXPECT_EQ(f.forw_vert, 1);
  }
}

// Field pictures (both fields of P and B frames, the second field of an I
// frame) and interlaced frame pictures with field prediction on a moving
// interlaced scene: valid records everywhere; the moving interior of a
// field is found with its shift in field lines.
TEST(Analyse, FieldAndInterlacedPicturesGiveValidRecords) {
  struct Case {
    int structure, type, secondfield, ipflag, M;
  };
  for (const Case c :
       {Case{TOP_FIELD, P_TYPE, 0, 0, 3}, Case{BOTTOM_FIELD, P_TYPE, 1, 0, 3},
        Case{TOP_FIELD, P_TYPE, 0, 0, 1}, Case{BOTTOM_FIELD, P_TYPE, 1, 0, 1},
        Case{BOTTOM_FIELD, P_TYPE, 1, 1, 1}, Case{TOP_FIELD, B_TYPE, 0, 0, 3},
        Case{BOTTOM_FIELD, B_TYPE, 1, 0, 3}, Case{FRAME_PICTURE, P_TYPE, 0, 0, 3},
        Case{FRAME_PICTURE, P_TYPE, 0, 0, 1}, Case{FRAME_PICTURE, B_TYPE, 0, 0, 3}}) {
    SCOPED_TRACE(::testing::Message()
                 << "structure " << c.structure << " type " << c.type << " ipflag " << c.ipflag);
    Scene s(c.structure, c.type);
    s.e.pic.frame_pred_dct = 0;
    s.e.param.M = c.M;  // 1: dual prime allowed in P frame pictures
    // Each field its own instant: the bottom lines from a later position.
    auto interlaced = [](double dx, double dy) {
      std::vector<uint8_t> top = texture(dx, dy), bottom = texture(dx + 2, dy);
      for (int y = 1; y < H; y += 2) std::copy_n(&bottom[y * W], W, &top[y * W]);
      return top;
    };
    s.oldref = interlaced(0, 0);
    s.newref = interlaced(8, 0);
    s.cur = interlaced(4, 2);
    s.curref = s.cur;
    std::mt19937 rng(7);
    for (int k = 0; k < W; k++) s.cur[(H / 2) * W + k] = static_cast<uint8_t>(rng());
    const PictureFCodes f = s.run(c.secondfield, c.ipflag);
    expect_valid(s, f, c.ipflag);
    if (c.structure != FRAME_PICTURE && c.type == P_TYPE && !c.secondfield)
      expect_vector(s.mb(2, 0), 0, 8, 2);
  }
}

// A frame whose fields are exactly the dual-prime prediction of the zero
// vector from a noisy reference (each field the average of the reference
// field of its parity and the other one half a line away): P macroblocks
// away from the picture's top and bottom take dual prime with the zero
// vector and differential, where every other mode leaves an error.
TEST(Analyse, ChoosesDualPrimeWhereItPredictsExactly) {
  Scene s(FRAME_PICTURE, P_TYPE);
  s.e.pic.frame_pred_dct = 0;
  s.e.param.M = 1;
  std::mt19937 rng(3);
  for (auto &v : s.oldref) v = static_cast<uint8_t>(rng());
  auto ref = [&](int parity, int y, int x) { return s.oldref[(2 * y + parity) * W + x]; };
  for (int y = 1; y + 1 < H / 2; y++)
    for (int x = 0; x < W; x++) {
      const int above = (ref(1, y - 1, x) + ref(1, y, x) + 1) >> 1;  // bottom field, half up
      const int below = (ref(0, y, x) + ref(0, y + 1, x) + 1) >> 1;  // top field, half down
      s.cur[2 * y * W + x] = static_cast<uint8_t>((ref(0, y, x) + above + 1) >> 1);
      s.cur[(2 * y + 1) * W + x] = static_cast<uint8_t>((ref(1, y, x) + below + 1) >> 1);
    }
  const PictureFCodes f = s.run();
  expect_valid(s, f);
  for (int col = 1; col + 1 < W / 16; col++) {
    const macroblock_info &mb = s.mb(col, 1);
    SCOPED_TRACE(::testing::Message() << "column " << col);
    EXPECT_EQ(mb.macroblock_type, MB_FORWARD);
    EXPECT_EQ(mb.motion_type, MC_DMV);
    EXPECT_EQ(mb.vectors[0][0][0], 0);
    EXPECT_EQ(mb.vectors[0][0][1], 0);
    EXPECT_EQ(mb.dmvector[0], 0);
    EXPECT_EQ(mb.dmvector[1], 0);
  }
}

// MPEG-1 carries one f_code per direction for both components: the larger
// of the two the vectors need, in P and B pictures alike.
TEST(Analyse, Mpeg1GivesOneFCodePerDirection) {
  for (int type : {P_TYPE, B_TYPE}) {
    SCOPED_TRACE(::testing::Message() << "type " << type);
    Scene s(FRAME_PICTURE, type);
    s.e.param.mpeg1 = 1;
    s.oldref = texture(0, 0);
    s.newref = texture(26, 10);
    s.cur = texture(13, 5);  // 26 half samples across from each reference
    const PictureFCodes f = s.run();
    expect_valid(s, f);
    EXPECT_EQ(f.forw_hor, 2);
    EXPECT_EQ(f.forw_vert, 2);
    const int back = type == B_TYPE ? 2 : 15;  // 15: no backward vectors in P pictures
    EXPECT_EQ(f.back_hor, back);
    EXPECT_EQ(f.back_vert, back);
  }
}
