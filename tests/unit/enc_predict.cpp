#include <gtest/gtest.h>

#include <random>
#include <string>

#include "enc_motion_fixture.h"
#include "encoder/predict.h"

using namespace quell::enc;
using quell::enc::testing::make_encoder;
using quell::enc::testing::Picture;

namespace {

// Value of a plane at absolute half-sample position (X, Y), rows counted
// with the given stride and first-row offset (for fields).
int half_sample(const std::vector<uint8_t> &p, int lx, int off, int X, int Y) {
  auto s = [&](int x, int y) { return static_cast<int>(p[off + y * lx + x]); };
  const int x = X >> 1, y = Y >> 1;
  if (!(X & 1) && !(Y & 1)) return s(x, y);
  if (!(Y & 1)) return (s(x, y) + s(x + 1, y) + 1) >> 1;
  if (!(X & 1)) return (s(x, y) + s(x, y + 1) + 1) >> 1;
  return (s(x, y) + s(x + 1, y) + s(x, y + 1) + s(x + 1, y + 1) + 2) >> 2;
}

std::string predict_capture(const Encoder &e, Picture &reff, Picture &refb, Picture &cur,
                            int secondfield) {
  ::testing::internal::CaptureStderr();
  predict(e, reff.store(), refb.store(), cur.store(), secondfield, e.stores.mbinfo.data());
  return ::testing::internal::GetCapturedStderr();
}

macroblock_info &mb_at(Encoder &e, int i, int j) {
  return e.stores.mbinfo[(j / 16) * e.geom.mb_width + i / 16];
}

}  // namespace

TEST(CalcDMV, HandWorkedVectors) {
  // r(v, m) = m * v / 2 rounded away from zero; e = -1 for the top field
  // (predicted from a bottom field), +1 for the bottom field.
  struct Case {
    int structure, topfirst, mvx, mvy, dmx, dmy;
    int v0x, v0y, v1x, v1y;  // v1 only for frame pictures
  } cases[] = {
      // r(5,1) = 3, r(3,1) = 2; r(5,3) = 8, r(3,3) = 5
      {FRAME_PICTURE, 1, 5, 3, 1, -1, 4, 0, 9, 5},
      // r(-5,1) = -3, r(-3,1) = -2; r(-5,3) = -8, r(-3,3) = -5
      {FRAME_PICTURE, 1, -5, -3, 0, 0, -3, -3, -8, -4},
      // top field second: the factors swap
      {FRAME_PICTURE, 0, 5, 3, 1, -1, 9, 3, 4, 2},
      {FRAME_PICTURE, 0, 0, 0, -1, 1, -1, 0, -1, 2},
      // r(4,1) = 2, r(2,3) = 3 (6/2 exactly)
      {FRAME_PICTURE, 1, 4, 2, 0, 0, 2, 0, 6, 4},
      {TOP_FIELD, 1, 5, 3, 1, -1, 4, 0, 0, 0},
      {BOTTOM_FIELD, 1, 5, 3, 1, -1, 4, 2, 0, 0},
      {TOP_FIELD, 0, -1, -1, 0, 1, -1, -1, 0, 0},   // r(-1,1) = -1
      {BOTTOM_FIELD, 0, 1, -2, -1, 0, 0, 0, 0, 0},  // r(1,1) = 1, r(-2,1) = -1
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.structure << " tf" << c.topfirst << " mv " << c.mvx << "," << c.mvy);
    Encoder e = make_encoder(64, 64, c.structure, P_TYPE);
    e.param.topfirst = c.topfirst;
    int DMV[2][2] = {{0, 0}, {0, 0}};
    const int dmv[2] = {c.dmx, c.dmy};
    calc_DMV(e, DMV, dmv, c.mvx, c.mvy);
    EXPECT_EQ(DMV[0][0], c.v0x);
    EXPECT_EQ(DMV[0][1], c.v0y);
    if (c.structure == FRAME_PICTURE) {
      EXPECT_EQ(DMV[1][0], c.v1x);
      EXPECT_EQ(DMV[1][1], c.v1y);
    }
  }
}

TEST(Predict, FrameVectorOnRamps) {
  // Y = x + 2y with vector (3, -5) (1.5 right, 2.5 up): the four-point
  // average at (x+1, y-3) is a + (0+1+2+3+2)/4 = a + 2 = x + 2y - 3.
  // Chrominance vector (3/2, -5/2) = (1, -2): half right, one row up:
  // U = 3x + 5y gives (U(x, y-1) + U(x+1, y-1) + 1) >> 1 = 3x + 5y - 3.
  Picture ref(64, 64), out(64, 64);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) ref.Y(x, y) = static_cast<uint8_t>(x + 2 * y);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) ref.U(x, y) = ref.V(x, y) = static_cast<uint8_t>(3 * x + 5 * y);
  out.fill(7);
  Encoder e = make_encoder(64, 64, FRAME_PICTURE, P_TYPE);
  auto &m = mb_at(e, 16, 32);
  m.macroblock_type = MB_FORWARD;
  m.motion_type = MC_FRAME;
  m.vectors[0][0][0] = 3;
  m.vectors[0][0][1] = -5;
  for (auto &o : e.stores.mbinfo) o.macroblock_type |= (&o == &m) ? 0 : MB_INTRA;
  EXPECT_EQ(predict_capture(e, ref, ref, out, 0), "");
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) EXPECT_EQ(out.Y(16 + x, 32 + y), 16 + x + 2 * (32 + y) - 3);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) {
      EXPECT_EQ(out.U(8 + x, 16 + y), 3 * (8 + x) + 5 * (16 + y) - 3);
      EXPECT_EQ(out.V(8 + x, 16 + y), 3 * (8 + x) + 5 * (16 + y) - 3);
    }
  // Intra neighbours are predicted by 128.
  EXPECT_EQ(out.Y(0, 0), 128);
  EXPECT_EQ(out.U(7, 7), 128);
}

TEST(Predict, ChromaVectorTruncatesTowardZero) {
  // dx = -3: the chrominance vector is -1, half a sample to the left:
  // U = 5x gives (5(x-1) + 5x + 1) >> 1 = 5x - 2. Luminance: -1.5.
  Picture ref(64, 32), out(64, 32);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 64; x++) ref.Y(x, y) = static_cast<uint8_t>(4 * x);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 32; x++) ref.U(x, y) = ref.V(x, y) = static_cast<uint8_t>(5 * x);
  Encoder e = make_encoder(64, 32, FRAME_PICTURE, P_TYPE);
  for (auto &m : e.stores.mbinfo) {
    m.macroblock_type = MB_FORWARD;
    m.motion_type = MC_FRAME;
    m.vectors[0][0][0] = -3;
    m.vectors[0][0][1] = 0;
  }
  e.stores.mbinfo[0].macroblock_type = MB_INTRA;  // column 0 would reach outside
  e.stores.mbinfo[4].macroblock_type = MB_INTRA;
  predict_capture(e, ref, ref, out, 0);
  for (int x = 16; x < 64; x++) {
    // (4(x-2) + 4(x-1) + 1) >> 1 = 4x - 6
    EXPECT_EQ(out.Y(x, 5), 4 * x - 6);
  }
  for (int x = 8; x < 32; x++) EXPECT_EQ(out.U(x, 3), 5 * x - 2);
}

TEST(Predict, PMacroblockWithoutMotionCompensationCopiesTheReference) {
  std::mt19937 rng(20);
  Picture ref(48, 32), other(48, 32), out(48, 32);
  ref.noise(rng);
  other.noise(rng);
  Encoder e = make_encoder(48, 32, FRAME_PICTURE, P_TYPE);
  for (auto &m : e.stores.mbinfo) {
    m.macroblock_type = 0;
    m.motion_type = MC_FRAME;
  }
  predict_capture(e, ref, other, out, 0);
  EXPECT_EQ(out.y, ref.y);
  EXPECT_EQ(out.u, ref.u);
  EXPECT_EQ(out.v, ref.v);
}

TEST(Predict, FrameFieldAndDualPrimePredictions) {
  std::mt19937 rng(21);
  Picture ref(64, 64), out(64, 64);
  ref.noise(rng);
  auto T = [&](int X, int Y) { return half_sample(ref.y, 128, 0, X, Y); };   // top field
  auto B = [&](int X, int Y) { return half_sample(ref.y, 128, 64, X, Y); };  // bottom field
  const int i = 16, j = 16, fj = j / 2;

  // Field prediction: top field from the bottom field with field vector
  // (2, 2) (stored as (2, 4)), bottom field from the top field with (0, -1).
  Encoder e = make_encoder(64, 64, FRAME_PICTURE, P_TYPE);
  for (auto &m : e.stores.mbinfo) m.macroblock_type = MB_INTRA;
  auto &m = mb_at(e, i, j);
  m.macroblock_type = MB_FORWARD;
  m.motion_type = MC_FIELD;
  m.vectors[0][0][0] = 2, m.vectors[0][0][1] = 4, m.field_select[0][0] = 1;
  m.vectors[1][0][0] = 0, m.vectors[1][0][1] = -2, m.field_select[1][0] = 0;
  predict_capture(e, ref, ref, out, 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) {
      EXPECT_EQ(out.Y(i + x, j + 2 * y), B(2 * (i + x) + 2, 2 * (fj + y) + 2));
      EXPECT_EQ(out.Y(i + x, j + 2 * y + 1), T(2 * (i + x), 2 * (fj + y) - 1));
    }

  // Dual prime, top field first, base field vector (4, 2), differential 0:
  // derived vectors (2, 0) for the top field and (6, 4) for the bottom field.
  e.param.topfirst = 1;
  m.motion_type = MC_DMV;
  m.vectors[0][0][0] = 4, m.vectors[0][0][1] = 4;  // frame scale
  m.dmvector[0] = m.dmvector[1] = 0;
  predict_capture(e, ref, ref, out, 0);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 16; x++) {
      const int X = 2 * (i + x), Y = 2 * (fj + y);
      EXPECT_EQ(out.Y(i + x, j + 2 * y), (T(X + 4, Y + 2) + B(X + 2, Y) + 1) >> 1);
      EXPECT_EQ(out.Y(i + x, j + 2 * y + 1), (B(X + 4, Y + 2) + T(X + 6, Y + 4) + 1) >> 1);
    }
}

TEST(Predict, InterpolatedAndBackwardFramePrediction) {
  std::mt19937 rng(22);
  Picture fwd(48, 48), bwd(48, 48), out(48, 48);
  fwd.noise(rng);
  bwd.noise(rng);
  Encoder e = make_encoder(48, 48, FRAME_PICTURE, B_TYPE);
  for (auto &m : e.stores.mbinfo) m.macroblock_type = MB_INTRA;
  auto &m = mb_at(e, 16, 16);
  m.motion_type = MC_FRAME;
  m.vectors[0][0][0] = 1, m.vectors[0][0][1] = 0;   // forward: half right
  m.vectors[0][1][0] = -2, m.vectors[0][1][1] = 3;  // backward: 1 left, 1.5 down
  for (int type : {int(MB_FORWARD | MB_BACKWARD), int(MB_BACKWARD)}) {
    m.macroblock_type = type;
    predict_capture(e, fwd, bwd, out, 0);
    for (int y = 16; y < 32; y++)
      for (int x = 16; x < 32; x++) {
        const int f = (fwd.Y(x, y) + fwd.Y(x + 1, y) + 1) >> 1;
        const int b = (bwd.Y(x - 1, y + 1) + bwd.Y(x - 1, y + 2) + 1) >> 1;
        EXPECT_EQ(out.Y(x, y), type == MB_BACKWARD ? b : (f + b + 1) >> 1);
      }
  }
}

TEST(Predict, IntraMacroblocksOfEachChromaFormatAndField) {
  struct Case {
    int cf, structure;
    int cx0, cy0, cw, chh, cstep;  // chroma block of macroblock (16, 16), row step
  } cases[] = {
      {CHROMA420, FRAME_PICTURE, 8, 8, 8, 8, 1},
      {CHROMA422, FRAME_PICTURE, 8, 16, 8, 16, 1},
      {CHROMA444, FRAME_PICTURE, 16, 16, 16, 16, 1},
      // bottom field picture, macroblock at field row 16: chroma field row
      // 8 (4:2:0) is frame row 17, every other row
      {CHROMA420, BOTTOM_FIELD, 8, 17, 8, 8, 2},
      {CHROMA420, TOP_FIELD, 8, 16, 8, 8, 2},
      {CHROMA422, BOTTOM_FIELD, 8, 33, 8, 16, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << "cf " << c.cf << " structure " << c.structure);
    Picture out(48, 64, c.cf), ref(48, 64, c.cf);
    out.fill(7);
    Encoder e = make_encoder(48, 64, c.structure, I_TYPE, c.cf);
    mb_at(e, 16, 16).macroblock_type = MB_INTRA;
    // the others predicted from a reference of zeros with a zero vector
    ref.fill(0);
    for (auto &m : e.stores.mbinfo)
      if (!m.macroblock_type)
        m.macroblock_type = MB_FORWARD, m.motion_type = 1 + (c.structure == 3);
    e.pic.pict_type = P_TYPE;
    predict_capture(e, ref, ref, out, 0);
    const int ystep = c.structure == FRAME_PICTURE ? 1 : 2;
    const int y0 = c.structure == FRAME_PICTURE ? 16 : 32 + (c.structure == BOTTOM_FIELD);
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 48; x++) {
        const bool in_mb =
            x >= 16 && x < 32 && y >= y0 && y < y0 + 16 * ystep && (y - y0) % ystep == 0;
        const bool other_field = c.structure != FRAME_PICTURE && (y - y0) % 2 != 0;
        const int want = in_mb ? 128 : other_field ? 7 : 0;
        ASSERT_EQ(out.Y(x, y), want) << x << "," << y;
      }
    for (int y = 0; y < out.ch; y++)
      for (int x = 0; x < out.cw; x++) {
        const bool in_mb = x >= c.cx0 && x < c.cx0 + c.cw && y >= c.cy0 &&
                           y < c.cy0 + c.chh * c.cstep && (y - c.cy0) % c.cstep == 0;
        const bool other_field = c.structure != FRAME_PICTURE && (y - c.cy0) % 2 != 0;
        const int want = in_mb ? 128 : other_field ? 7 : 0;
        ASSERT_EQ(out.U(x, y), want) << x << "," << y;
        ASSERT_EQ(out.V(x, y), want) << x << "," << y;
      }
  }
}

TEST(Predict, ChromaGeometryOf422And444) {
  // Vector (-3, -3): 4:2:2 halves only the horizontal component (-1, -3),
  // 4:4:4 keeps both.
  std::mt19937 rng(23);
  for (int cf : {CHROMA422, CHROMA444}) {
    Picture ref(48, 48, cf), out(48, 48, cf);
    ref.noise(rng);
    Encoder e = make_encoder(48, 48, FRAME_PICTURE, P_TYPE, cf);
    for (auto &m : e.stores.mbinfo) m.macroblock_type = MB_INTRA;
    auto &m = mb_at(e, 16, 16);
    m.macroblock_type = MB_FORWARD;
    m.motion_type = MC_FRAME;
    m.vectors[0][0][0] = -3, m.vectors[0][0][1] = -3;
    predict_capture(e, ref, ref, out, 0);
    const int cx = cf == CHROMA444 ? 16 : 8, cw = cf == CHROMA444 ? 16 : 8;
    const int dxc = cf == CHROMA444 ? -3 : -1;
    for (int y = 16; y < 32; y++)
      for (int x = cx; x < cx + cw; x++)
        EXPECT_EQ(out.U(x, y), half_sample(ref.u, ref.cw, 0, 2 * x + dxc, 2 * y - 3));
  }
}

TEST(Predict, FieldPictureReferencesAndSecondField) {
  std::mt19937 rng(24);
  Picture past(64, 64), future(64, 64), out(64, 64);
  past.noise(rng);
  future.noise(rng);
  auto F = [&](const Picture &p, int parity, int X, int Y) {
    return half_sample(p.y, 128, parity ? 64 : 0, X, Y);
  };
  const int i = 16, j = 16;  // field macroblock at field row 16

  for (int secondfield : {0, 1}) {
    SCOPED_TRACE(secondfield);
    // Bottom-field picture. 16x8: upper half from the top field (the first
    // field of this frame when second field), lower half from the bottom.
    Encoder e = make_encoder(64, 64, BOTTOM_FIELD, P_TYPE);
    for (auto &mm : e.stores.mbinfo) mm.macroblock_type = MB_INTRA;
    auto &m = mb_at(e, i, 0);
    auto &n = mb_at(e, i, j);
    m.macroblock_type = MB_FORWARD;
    m.motion_type = MC_16X8;
    m.vectors[0][0][0] = 3, m.vectors[0][0][1] = 1, m.field_select[0][0] = 0;
    m.vectors[1][0][0] = -2, m.vectors[1][0][1] = -4, m.field_select[1][0] = 1;
    // Dual prime: base (2, -3); opposite parity at r(2)=1, r(-3)+1=-1 -> (1, -1).
    n.macroblock_type = MB_FORWARD;
    n.motion_type = MC_DMV;
    n.vectors[0][0][0] = 2, n.vectors[0][0][1] = -3;
    n.dmvector[0] = n.dmvector[1] = 0;
    predict_capture(e, past, future, out, secondfield);
    const Picture &top = secondfield ? future : past;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        const int X = 2 * (i + x);
        const int want = y < 8 ? F(top, 0, X + 3, 2 * y + 1) : F(past, 1, X - 2, 2 * y - 4);
        EXPECT_EQ(out.Y(i + x, 2 * y + 1), want);
        const int Y = 2 * (j + y);
        const int dp = (F(past, 1, X + 2, Y - 3) + F(top, 0, X + 1, Y - 1) + 1) >> 1;
        EXPECT_EQ(out.Y(i + x, 2 * (j + y) + 1), dp);
      }
  }

  // Backward field prediction in a B field comes from the future store.
  Encoder e = make_encoder(64, 64, TOP_FIELD, B_TYPE);
  for (auto &m : e.stores.mbinfo) {
    m.macroblock_type = MB_BACKWARD;
    m.motion_type = MC_FIELD;
    m.field_select[0][1] = 1;
  }
  predict_capture(e, past, future, out, 1);
  for (int fy = 0; fy < 32; fy++)
    for (int x = 0; x < 64; x++) EXPECT_EQ(out.Y(x, 2 * fy), future.Y(x, 2 * fy + 1));
}

TEST(Predict, InvalidMotionTypeLeavesThePredictionAlone) {
  Picture ref(32, 32), out(32, 32);
  ref.fill(50);
  out.fill(9);
  for (int structure : {FRAME_PICTURE, TOP_FIELD}) {
    Encoder e = make_encoder(32, 32, structure, B_TYPE);
    for (auto &m : e.stores.mbinfo) {
      m.macroblock_type = MB_FORWARD;
      m.motion_type = 0;
    }
    const std::string err = predict_capture(e, ref, ref, out, 0);
    std::string want;
    for (size_t k = 0; k < e.stores.mbinfo.size(); k++) want += "invalid motion_type\n";
    EXPECT_EQ(err, want);
    EXPECT_EQ(out.y, std::vector<uint8_t>(out.y.size(), 9));
  }
}

TEST(Predict, VectorsAtThePictureEdgesStayInside) {
  // The largest half-sample vectors motion estimation can produce at the
  // right and bottom edges: the planes are exactly sized, so any read past
  // them is caught by the address sanitizer; the values follow the formula.
  std::mt19937 rng(25);
  Picture ref(48, 48), out(48, 48);
  ref.noise(rng);
  Encoder e = make_encoder(48, 48, FRAME_PICTURE, P_TYPE);
  for (int j = 0; j < 48; j += 16)
    for (int i = 0; i < 48; i += 16) {
      auto &m = mb_at(e, i, j);
      m.macroblock_type = MB_FORWARD;
      m.motion_type = MC_FRAME;
      m.vectors[0][0][0] = 2 * (32 - i) - 1;  // position 2 * 32 - 1
      m.vectors[0][0][1] = 2 * (32 - j) - 1;
    }
  predict_capture(e, ref, ref, out, 0);
  for (int y = 0; y < 48; y++)
    for (int x = 0; x < 48; x++)
      EXPECT_EQ(out.Y(x, y),
                half_sample(ref.y, 48, 0, 2 * (x % 16 + 32) - 1, 2 * (y % 16 + 32) - 1));
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 24; x++) {
      const int mx = x / 8 * 16, my = y / 8 * 16;
      const int dx = (2 * (32 - mx) - 1) / 2, dy = (2 * (32 - my) - 1) / 2;
      EXPECT_EQ(out.U(x, y), half_sample(ref.u, 24, 0, 2 * x + dx, 2 * y + dy));
    }
}
