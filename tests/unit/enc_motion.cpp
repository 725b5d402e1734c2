#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "enc_motion_fixture.h"
#include "encoder/motion.h"

using namespace quell::enc;
using quell::enc::testing::make_encoder;
using quell::enc::testing::Picture;

namespace {

// The six luminance inputs of motion estimation.
struct Inputs {
  Picture oldorg, neworg, oldref, newref, cur, curref;
  Inputs(int w, int h)
      : oldorg(w, h), neworg(w, h), oldref(w, h), newref(w, h), cur(w, h), curref(w, h) {}
  // Source and reconstruction of each reference are the same picture here.
  void refs_are_sources() {
    oldorg = oldref;
    neworg = newref;
  }
};

std::string run(Encoder &e, Inputs &in, int sx, int sy, int secondfield = 0, int ipflag = 0) {
  ::testing::internal::CaptureStderr();
  const MotionPlanes planes{in.oldorg.y.data(), in.neworg.y.data(), in.oldref.y.data(),
                            in.newref.y.data(), in.cur.y.data(),    in.curref.y.data()};
  motion_estimation(e, planes, SearchRanges{sx, sy, sx, sy}, e.stores.mbinfo.data(), secondfield,
                    ipflag);
  return ::testing::internal::GetCapturedStderr();
}

// 256 times the variance of a 16x16 block, by the textbook formula
// sum(p^2) - floor(sum(p)^2 / 256).
int block_variance(const uint8_t *p, int lx) {
  long long s = 0, s2 = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      s += p[y * lx + x];
      s2 += p[y * lx + x] * p[y * lx + x];
    }
  return static_cast<int>(s2 - (s * s) / 256);
}

const macroblock_info &mb_at(const Encoder &e, int i, int j) {
  return e.stores.mbinfo[(j / 16) * e.geom.mb_width + i / 16];
}

}  // namespace

TEST(MotionEstimation, IntraPicturesAndProgressDots) {
  std::mt19937 rng(10);
  Inputs in(64, 48);
  in.cur.noise(rng);
  Encoder e = make_encoder(64, 48, FRAME_PICTURE, I_TYPE);
  EXPECT_EQ(run(e, in, 3, 3), "...\n");
  for (int j = 0; j < 48; j += 16)
    for (int i = 0; i < 64; i += 16) {
      EXPECT_EQ(mb_at(e, i, j).macroblock_type, MB_INTRA);
      EXPECT_EQ(mb_at(e, i, j).distortion, block_variance(&in.cur.Y(i, j), 64));
    }
  // A field picture has half as many macroblock rows; bottom field rows
  // start one frame row down.
  Inputs f(64, 64);
  f.cur.noise(rng);
  Encoder ef = make_encoder(64, 64, BOTTOM_FIELD, I_TYPE);
  EXPECT_EQ(run(ef, f, 3, 3), "..\n");
  EXPECT_EQ(mb_at(ef, 16, 16).distortion, block_variance(&f.cur.Y(16, 2 * 16 + 1), 128));
}

TEST(MotionEstimation, FramePictureFollowsAnIntegerShift) {
  // cur(x, y) = ref(x + 2, y - 3): an odd vertical shift, so the field
  // searches match exactly too (across parities); the tie gives frame
  // prediction when field prediction is allowed.
  for (int fpd : {1, 0}) {
    SCOPED_TRACE(fpd);
    std::mt19937 rng(11);
    Inputs in(64, 64);
    in.oldref.noise(rng);
    in.cur.noise(rng);
    for (int y = 3; y < 64; y++)
      for (int x = 0; x < 62; x++) in.cur.Y(x, y) = in.oldref.Y(x + 2, y - 3);
    in.refs_are_sources();
    Encoder e = make_encoder(64, 64, FRAME_PICTURE, P_TYPE);
    e.pic.frame_pred_dct = fpd;
    run(e, in, 4, 4);
    for (int j : {16, 32, 48})
      for (int i : {0, 16, 32}) {
        const auto &m = mb_at(e, i, j);
        EXPECT_EQ(m.macroblock_type, MB_FORWARD);
        EXPECT_EQ(m.motion_type, MC_FRAME);
        EXPECT_EQ(m.vectors[0][0][0], 4);
        EXPECT_EQ(m.vectors[0][0][1], -6);
        EXPECT_EQ(m.distortion, 0);
      }
  }
}

TEST(MotionEstimation, FramePictureChoosesFieldPredictionForSeparateFieldMotion) {
  // Top field of cur = bottom reference field moved by (3, 1 field row);
  // bottom field of cur = bottom reference field moved by (-2, -1 field row).
  std::mt19937 rng(12);
  Inputs in(64, 64);
  in.oldref.noise(rng);
  in.cur.noise(rng);
  for (int fy = 0; fy < 32; fy++)
    for (int x = 0; x < 64; x++) {
      if (x + 3 < 64 && fy + 1 < 32) in.cur.Y(x, 2 * fy) = in.oldref.Y(x + 3, 2 * (fy + 1) + 1);
      if (x >= 2 && fy >= 1) in.cur.Y(x, 2 * fy + 1) = in.oldref.Y(x - 2, 2 * (fy - 1) + 1);
    }
  in.refs_are_sources();
  Encoder e = make_encoder(64, 64, FRAME_PICTURE, P_TYPE);
  run(e, in, 4, 4);
  for (int j : {16, 32})
    for (int i : {16, 32}) {
      const auto &m = mb_at(e, i, j);
      EXPECT_EQ(m.macroblock_type, MB_FORWARD);
      EXPECT_EQ(m.motion_type, MC_FIELD);
      // vertical components at frame scale: twice the field vector
      EXPECT_EQ(m.vectors[0][0][0], 6);
      EXPECT_EQ(m.vectors[0][0][1], 4);
      EXPECT_EQ(m.field_select[0][0], 1);
      EXPECT_EQ(m.vectors[1][0][0], -4);
      EXPECT_EQ(m.vectors[1][0][1], -4);
      EXPECT_EQ(m.field_select[1][0], 1);
      EXPECT_EQ(m.distortion, 0);
    }
}

TEST(MotionEstimation, PFrameIntraAndZeroVectorRules) {
  struct Case {
    int ref, cur;  // flat values
    int type, distortion;
  } cases[] = {
      // every candidate and the zero vector have E = Z = 256 * d^2; V = 0
      {100, 102, 0, 1024},      // Z <= 2303: no motion compensation
      {100, 103, MB_INTRA, 0},  // E = 2304 > 2303 and > V: intra, distortion V
      {0, 1, 0, 256},           // bottom of the range
  };
  for (const auto &c : cases) {
    for (int fpd : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << c.ref << "->" << c.cur << " fpd " << fpd);
      Inputs in(48, 32);
      in.oldref.fill(static_cast<uint8_t>(c.ref));
      in.cur.fill(static_cast<uint8_t>(c.cur));
      in.refs_are_sources();
      Encoder e = make_encoder(48, 32, FRAME_PICTURE, P_TYPE);
      e.pic.frame_pred_dct = fpd;
      for (auto &m : e.stores.mbinfo) m.vectors[0][0][0] = m.vectors[0][0][1] = 99;
      run(e, in, 3, 3);
      for (const auto &m : e.stores.mbinfo) {
        EXPECT_EQ(m.macroblock_type, c.type);
        EXPECT_EQ(m.distortion, c.distortion);
        if (c.type == 0) {
          EXPECT_EQ(m.motion_type, MC_FRAME);
          EXPECT_EQ(m.vectors[0][0][0], 0);
          EXPECT_EQ(m.vectors[0][0][1], 0);
        }
      }
    }
  }
}

TEST(MotionEstimation, MotionCompensationNeedsFourZAboveFiveE) {
  // ref = texture + 3: the zero vector gives Z = 9 * 256 = 2304 > 2303 and,
  // with a random texture, no other position comes close, so E = Z and
  // 4Z > 5E fails: coded without motion compensation, distortion Z.
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> d(0, 200);
  Inputs in(64, 48);
  for (size_t k = 0; k < in.cur.y.size(); k++) {
    in.cur.y[k] = static_cast<uint8_t>(d(rng));
    in.oldref.y[k] = static_cast<uint8_t>(in.cur.y[k] + 3);
  }
  in.refs_are_sources();
  Encoder e = make_encoder(64, 48, FRAME_PICTURE, P_TYPE);
  run(e, in, 2, 2);
  for (const auto &m : e.stores.mbinfo) {
    EXPECT_EQ(m.macroblock_type, 0);
    EXPECT_EQ(m.distortion, 2304);
  }
}

TEST(MotionEstimation, SceneCutIsCodedIntra) {
  // From black to texture: every prediction is 0, so E = sum(p^2), which
  // exceeds V = sum(p^2) - (sum(p)^2 >> 8) and 2303.
  std::mt19937 rng(14);
  for (int structure : {FRAME_PICTURE, TOP_FIELD}) {
    for (int type : {P_TYPE, B_TYPE}) {
      Inputs in(64, 64);
      in.oldref.fill(0);
      in.newref.fill(0);
      in.cur.noise(rng);
      in.refs_are_sources();
      Encoder e = make_encoder(64, 64, structure, type);
      run(e, in, 3, 3);
      const int lx = structure == FRAME_PICTURE ? 64 : 128;
      for (int j = 0; j < e.geom.height2; j += 16)
        for (int i = 0; i < 64; i += 16) {
          EXPECT_EQ(mb_at(e, i, j).macroblock_type, MB_INTRA);
          EXPECT_EQ(mb_at(e, i, j).distortion, block_variance(&in.cur.Y(i, 0) + lx * j, lx));
        }
    }
  }
}

TEST(MotionEstimation, BFrameDecisionsOnFlatPictures) {
  struct Case {
    int fwd, bwd, cur, fpd;
    int type, motion_type, distortion;
  } cases[] = {
      // fpd 1 compares energies: Ef = Ei = Eb -> forward
      {100, 100, 101, 1, MB_FORWARD, MC_FRAME, 256},
      // Ei = Eb < Ef: (99 + 100 + 1) >> 1 = 100 -> backward
      {99, 100, 100, 1, MB_BACKWARD, MC_FRAME, 0},
      // Ei < Eb < Ef: (98 + 102 + 1) >> 1 = 100 -> interpolated
      {98, 102, 100, 1, MB_FORWARD | MB_BACKWARD, MC_FRAME, 0},
      // six equal distances: the last candidate, backward field prediction
      {100, 100, 101, 0, MB_BACKWARD, MC_FIELD, 256},
      // interpolated frame and field tie at 0: the later, field, wins
      {98, 102, 100, 0, MB_FORWARD | MB_BACKWARD, MC_FIELD, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.fwd << "," << c.bwd << "->" << c.cur << " fpd " << c.fpd);
    Inputs in(48, 48);
    in.oldref.fill(static_cast<uint8_t>(c.fwd));
    in.newref.fill(static_cast<uint8_t>(c.bwd));
    in.cur.fill(static_cast<uint8_t>(c.cur));
    in.refs_are_sources();
    Encoder e = make_encoder(48, 48, FRAME_PICTURE, B_TYPE);
    e.pic.frame_pred_dct = c.fpd;
    run(e, in, 2, 2);
    for (const auto &m : e.stores.mbinfo) {
      EXPECT_EQ(m.macroblock_type, c.type);
      EXPECT_EQ(m.motion_type, c.motion_type);
      EXPECT_EQ(m.distortion, c.distortion);
    }
    // All positions tie, so every search ends at its upper-left half-sample
    // neighbour; both directions are stored whatever the chosen type.
    const auto &m = mb_at(e, 16, 16);
    for (int s = 0; s < 2; s++) {
      EXPECT_EQ(m.vectors[0][s][0], -1);
      if (c.motion_type == MC_FRAME) {
        EXPECT_EQ(m.vectors[0][s][1], -1);
      } else {
        // field row 8 -> position 15: (15 - 16) at frame scale
        EXPECT_EQ(m.vectors[0][s][1], -2);
        EXPECT_EQ(m.vectors[1][s][0], -1);
        EXPECT_EQ(m.vectors[1][s][1], -2);
        EXPECT_EQ(m.field_select[0][s], 0);  // ties keep the same parity
        EXPECT_EQ(m.field_select[1][s], 1);
      }
    }
    // At the corner there is nothing up or left.
    const auto &c0 = mb_at(e, 0, 0);
    EXPECT_EQ(c0.vectors[0][1][0], 0);
    EXPECT_EQ(c0.vectors[0][1][1], 0);
  }
}

TEST(MotionEstimation, BFrameFollowsTheMatchingDirection) {
  // cur = one reference moved by (2, 2); the other reference is unrelated.
  // Frame and field prediction of that direction both match exactly; the
  // later candidate in the list (field) wins.
  for (int dir = 0; dir < 2; dir++) {
    SCOPED_TRACE(dir);
    std::mt19937 rng(15);
    Inputs in(64, 64);
    in.oldref.noise(rng);
    in.newref.noise(rng);
    in.cur.noise(rng);
    const Picture &src = dir == 0 ? in.oldref : in.newref;
    for (int y = 0; y < 62; y++)
      for (int x = 0; x < 62; x++) in.cur.Y(x, y) = src.y[(y + 2) * 64 + x + 2];
    in.refs_are_sources();
    Encoder e = make_encoder(64, 64, FRAME_PICTURE, B_TYPE);
    run(e, in, 3, 3);
    for (int j : {0, 16, 32})
      for (int i : {0, 16, 32}) {
        const auto &m = mb_at(e, i, j);
        EXPECT_EQ(m.macroblock_type, dir == 0 ? MB_FORWARD : MB_BACKWARD);
        EXPECT_EQ(m.motion_type, MC_FIELD);
        EXPECT_EQ(m.distortion, 0);
        for (int r = 0; r < 2; r++) {
          EXPECT_EQ(m.vectors[r][dir][0], 4);
          EXPECT_EQ(m.vectors[r][dir][1], 4);
          EXPECT_EQ(m.field_select[r][dir], r);
        }
      }
  }
}

TEST(MotionEstimation, DualPrimeNeedsACandidateInsideThePicture) {
  // In a 16-row frame the derived opposite-parity vectors of every
  // candidate leave the picture, so dual prime can never be chosen.
  std::mt19937 rng(16);
  for (int topfirst : {0, 1}) {
    Inputs in(48, 16);
    in.oldref.noise(rng);
    in.cur.noise(rng);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 47; x++)
        in.cur.Y(x, y) = static_cast<uint8_t>((in.oldref.Y(x, y) + in.oldref.Y(x + 1, y) + 1) / 2);
    in.refs_are_sources();
    Encoder e = make_encoder(48, 16, FRAME_PICTURE, P_TYPE);
    e.param.M = 1;
    e.param.topfirst = topfirst;
    run(e, in, 4, 4);
    for (const auto &m : e.stores.mbinfo) EXPECT_NE(m.motion_type, MC_DMV);
    // The half-sample match is good where it lies inside the picture.
    for (int i : {0, 16}) {
      EXPECT_EQ(mb_at(e, i, 0).macroblock_type, MB_FORWARD);
      EXPECT_EQ(mb_at(e, i, 0).vectors[0][0][0], 1);
      EXPECT_EQ(mb_at(e, i, 0).distortion, 0);
    }
  }
}

TEST(MotionEstimation, FieldPictureFieldAnd16x8Prediction) {
  std::mt19937 rng(17);
  Inputs in(64, 64);
  in.oldref.noise(rng);
  in.cur.noise(rng);
  auto ref_field = [&](int parity, int x, int fy) { return in.oldref.Y(x, 2 * fy + parity); };
  // Top-field picture. Macroblock rows at field rows 0 and 16: the upper
  // half of each comes from the top reference field moved by (1, 2), the
  // lower half from the bottom reference field moved by (-3, -1).
  for (int fy = 0; fy < 32; fy++)
    for (int x = 0; x < 64; x++) {
      const bool upper = (fy % 16) < 8;
      const int sx = upper ? x + 1 : x - 3, sy = upper ? fy + 2 : fy - 1;
      if (sx >= 0 && sx < 64 && sy >= 0 && sy < 32)
        in.cur.Y(x, 2 * fy) = ref_field(upper ? 0 : 1, sx, sy);
    }
  in.refs_are_sources();
  Encoder e = make_encoder(64, 64, TOP_FIELD, P_TYPE);
  run(e, in, 4, 4);
  for (int i : {16, 32}) {
    const auto &m = mb_at(e, i, 0);
    EXPECT_EQ(m.macroblock_type, MB_FORWARD);
    EXPECT_EQ(m.motion_type, MC_16X8);
    EXPECT_EQ(m.vectors[0][0][0], 2);
    EXPECT_EQ(m.vectors[0][0][1], 4);  // field units: no doubling
    EXPECT_EQ(m.field_select[0][0], 0);
    EXPECT_EQ(m.vectors[1][0][0], -6);
    EXPECT_EQ(m.vectors[1][0][1], -2);
    EXPECT_EQ(m.field_select[1][0], 1);
    EXPECT_EQ(m.distortion, 0);
  }

  // Whole macroblock from the bottom field: field and 16x8 prediction tie at
  // zero and the tie gives field prediction.
  for (int fy = 0; fy < 31; fy++)
    for (int x = 0; x < 62; x++) in.cur.Y(x, 2 * fy) = ref_field(1, x + 2, fy + 1);
  run(e, in, 4, 4);
  for (int i : {0, 16, 32}) {
    const auto &m = mb_at(e, i, 0);
    EXPECT_EQ(m.macroblock_type, MB_FORWARD);
    EXPECT_EQ(m.motion_type, MC_FIELD);
    EXPECT_EQ(m.vectors[0][0][0], 4);
    EXPECT_EQ(m.vectors[0][0][1], 2);
    EXPECT_EQ(m.field_select[0][0], 1);
  }
}

TEST(MotionEstimation, SecondFieldOfAPFrameUsesTheFirstField) {
  // Bottom field coded second: its top reference field is the first field of
  // the current frame (source and reconstruction), its bottom one the past
  // reference's.
  std::mt19937 rng(18);
  Inputs in(64, 64);
  in.oldref.noise(rng);
  in.cur.noise(rng);
  in.curref = in.cur;  // first (top) field already reconstructed
  for (int fy = 0; fy < 32; fy++)
    for (int x = 0; x < 63; x++) in.cur.Y(x, 2 * fy + 1) = in.cur.Y(x + 1, 2 * fy);
  in.refs_are_sources();
  Encoder e = make_encoder(64, 64, BOTTOM_FIELD, P_TYPE);
  run(e, in, 3, 3, /*secondfield=*/1);
  for (int i : {0, 16, 32})
    for (int j : {0, 16}) {
      const auto &m = mb_at(e, i, j);
      EXPECT_EQ(m.macroblock_type, MB_FORWARD);
      EXPECT_EQ(m.motion_type, MC_FIELD);
      EXPECT_EQ(m.field_select[0][0], 0);
      EXPECT_EQ(m.vectors[0][0][0], 2);
      EXPECT_EQ(m.vectors[0][0][1], 0);
    }

  // The zero-vector test still measures against the past reference's field
  // of the same parity: when that equals the current field, no motion
  // compensation, even though the first field is also a candidate.
  for (int fy = 0; fy < 32; fy++)
    for (int x = 0; x < 64; x++) in.oldref.Y(x, 2 * fy + 1) = in.cur.Y(x, 2 * fy + 1);
  in.refs_are_sources();
  run(e, in, 3, 3, 1);
  for (const auto &m : e.stores.mbinfo) {
    EXPECT_EQ(m.macroblock_type, 0);
    EXPECT_EQ(m.motion_type, MC_FIELD);
    EXPECT_EQ(m.field_select[0][0], 1);
    EXPECT_EQ(m.vectors[0][0][0], 0);
    EXPECT_EQ(m.vectors[0][0][1], 0);
    EXPECT_EQ(m.distortion, 0);
  }
}

TEST(MotionEstimation, SecondFieldOfAnIFrameOnlyUsesTheFirstField) {
  // The past reference's bottom field equals the current bottom field, but
  // it must not be used: the second field of an I frame refers only to the
  // first field, is never left without motion compensation, and never uses
  // dual prime.
  std::mt19937 rng(19);
  for (int M : {1, 3}) {
    Inputs in(64, 64);
    in.cur.noise(rng);
    for (int fy = 0; fy < 32; fy++)
      for (int x = 0; x < 62; x++) in.cur.Y(x, 2 * fy + 1) = in.cur.Y(x + 2, 2 * fy);
    in.curref = in.cur;
    in.oldref = in.cur;
    in.refs_are_sources();
    Encoder e = make_encoder(64, 64, BOTTOM_FIELD, P_TYPE);
    e.param.M = M;
    run(e, in, 3, 3, 1, /*ipflag=*/1);
    for (int i : {0, 16, 32, 48})
      for (int j : {0, 16}) {
        const auto &m = mb_at(e, i, j);
        ASSERT_NE(m.macroblock_type, 0);
        EXPECT_NE(m.motion_type, MC_DMV);
        if (m.macroblock_type == MB_INTRA) continue;
        EXPECT_EQ(m.macroblock_type, MB_FORWARD);
        EXPECT_EQ(m.field_select[0][0], 0);
        if (m.motion_type == MC_16X8) {
          EXPECT_EQ(m.field_select[1][0], 0);
        }
        if (i < 48) {
          EXPECT_EQ(m.motion_type, MC_FIELD);
          EXPECT_EQ(m.vectors[0][0][0], 4);
          EXPECT_EQ(m.vectors[0][0][1], 0);
          EXPECT_EQ(m.distortion, 0);
        }
      }
  }
}

TEST(MotionEstimation, BFieldPictureWithEqualDistancesTakesBackward16x8) {
  Inputs in(48, 64);
  in.oldref.fill(100);
  in.newref.fill(100);
  in.cur.fill(101);
  in.refs_are_sources();
  for (int structure : {TOP_FIELD, BOTTOM_FIELD}) {
    Encoder e = make_encoder(48, 64, structure, B_TYPE);
    run(e, in, 2, 2);
    for (const auto &m : e.stores.mbinfo) {
      EXPECT_EQ(m.macroblock_type, MB_BACKWARD);
      EXPECT_EQ(m.motion_type, MC_16X8);
      EXPECT_EQ(m.distortion, 256);
      // top field selected on a tie, whatever the picture's parity
      EXPECT_EQ(m.field_select[0][1], 0);
      EXPECT_EQ(m.field_select[1][1], 0);
    }
  }
}
