// Motion estimation and prediction must agree: for every macroblock the
// distortion that estimation records is the squared error of the prediction
// that predict() then forms, and no chosen vector may point outside the
// picture. Checked on a moving interlaced test sequence in every picture
// structure and type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "enc_motion_fixture.h"
#include "encoder/motion.h"
#include "encoder/predict.h"

using namespace quell::enc;
using quell::enc::testing::make_encoder;
using quell::enc::testing::Picture;

namespace {

constexpr int W = 80, H = 64;

// An interlaced frame of smooth moving texture at time t (the bottom field
// half a frame later), plus a little noise.
Picture scene(double t, std::mt19937 &rng) {
  Picture p(W, H);
  std::uniform_int_distribution<int> n(-2, 2);
  auto f = [](double x, double y) {
    return 128 + 55 * std::sin(0.33 * x) * std::cos(0.29 * y) + 35 * std::sin(0.12 * x + 0.21 * y);
  };
  for (int y = 0; y < H; y++) {
    const double tt = t + 0.5 * (y & 1);
    for (int x = 0; x < W; x++) {
      const double v = f(x - 1.3 * tt, y - 1.7 * tt) + n(rng);
      p.Y(x, y) = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
    }
  }
  for (auto *c : {&p.u, &p.v})
    for (size_t k = 0; k < c->size(); k++) (*c)[k] = static_cast<uint8_t>(p.y[k * 2 % p.y.size()]);
  return p;
}

// A reconstruction: the source with small coding noise.
Picture recon(const Picture &src, std::mt19937 &rng) {
  Picture r = src;
  std::uniform_int_distribution<int> n(-1, 1);
  for (auto *c : {&r.y, &r.u, &r.v})
    for (auto &s : *c) s = static_cast<uint8_t>(std::clamp(s + n(rng), 0, 255));
  return r;
}

struct Config {
  int structure, type, fpd, M, topfirst, secondfield, ipflag;
};

int variance_of(const uint8_t *p, int lx) {
  long long s = 0, s2 = 0;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) s += p[y * lx + x], s2 += p[y * lx + x] * p[y * lx + x];
  return static_cast<int>(s2 - s * s / 256);
}

// Absolute half-sample position inside the plane of 16 x h blocks?
bool inside(int X, int Y, int xmax, int ymax, int h) {
  return X >= 0 && X <= 2 * (xmax - 16) && Y >= 0 && Y <= 2 * (ymax - h);
}

}  // namespace

TEST(MotionConsistency, DistortionIsTheErrorOfThePredictionAndVectorsStayInside) {
  const Config configs[] = {
      {FRAME_PICTURE, P_TYPE, 0, 1, 1, 0, 0}, {FRAME_PICTURE, P_TYPE, 0, 1, 0, 0, 0},
      {FRAME_PICTURE, P_TYPE, 0, 3, 1, 0, 0}, {FRAME_PICTURE, P_TYPE, 1, 3, 1, 0, 0},
      {FRAME_PICTURE, B_TYPE, 0, 3, 1, 0, 0}, {FRAME_PICTURE, B_TYPE, 1, 3, 0, 0, 0},
      {TOP_FIELD, P_TYPE, 0, 1, 1, 0, 0},     {BOTTOM_FIELD, P_TYPE, 0, 1, 1, 1, 0},
      {TOP_FIELD, P_TYPE, 0, 1, 0, 1, 0},     {BOTTOM_FIELD, P_TYPE, 0, 1, 0, 0, 0},
      {BOTTOM_FIELD, P_TYPE, 0, 3, 1, 1, 0},  {BOTTOM_FIELD, P_TYPE, 0, 1, 1, 1, 1},
      {TOP_FIELD, P_TYPE, 0, 3, 0, 1, 1},     {TOP_FIELD, B_TYPE, 0, 3, 1, 0, 0},
      {BOTTOM_FIELD, B_TYPE, 0, 3, 1, 1, 0},
  };
  int dual_prime[2] = {0, 0}, modes[4][4] = {};
  for (const auto &c : configs) {
    SCOPED_TRACE(::testing::Message() << "structure " << c.structure << " type " << c.type
                                      << " fpd " << c.fpd << " M " << c.M << " tf " << c.topfirst
                                      << " second " << c.secondfield << " ip " << c.ipflag);
    std::mt19937 rng(100 + c.structure * 10 + c.type);
    Picture oldorg = scene(0, rng), cur = scene(1, rng), neworg = scene(2, rng);
    if (c.ipflag) oldorg.noise(rng);  // an I frame has no past reference in use
    Picture oldref = recon(oldorg, rng), newref = recon(neworg, rng), curref = recon(cur, rng);
    Picture pred(W, H);
    pred.fill(3);

    Encoder e = make_encoder(W, H, c.structure, c.type);
    e.pic.frame_pred_dct = c.fpd;
    e.param.M = c.M;
    e.param.topfirst = c.topfirst;
    ::testing::internal::CaptureStderr();
    const MotionPlanes planes{oldorg.y.data(), neworg.y.data(), oldref.y.data(),
                              newref.y.data(), cur.y.data(),    curref.y.data()};
    motion_estimation(e, planes, SearchRanges{6, 5, 5, 6}, e.stores.mbinfo.data(), c.secondfield,
                      c.ipflag);
    // In the second field of a P frame the future store is the frame being
    // coded; its first field is already reconstructed.
    const bool own_frame = c.secondfield && c.type == P_TYPE;
    predict(e, oldref.store(), own_frame ? curref.store() : newref.store(), pred.store(),
            c.secondfield, e.stores.mbinfo.data());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(e.geom.height2 / 16, '.') + "\n");

    const bool field = c.structure != FRAME_PICTURE;
    const int lx = field ? 2 * W : W, off = c.structure == BOTTOM_FIELD ? W : 0;
    int k = 0;
    for (int j = 0; j < e.geom.height2; j += 16)
      for (int i = 0; i < W; i += 16, k++) {
        const macroblock_info &m = e.stores.mbinfo[k];
        SCOPED_TRACE(::testing::Message() << "mb " << i << "," << j << " type " << m.macroblock_type
                                          << " mt " << m.motion_type);
        const uint8_t *src = cur.y.data() + off + j * lx + i;
        const uint8_t *p = pred.y.data() + off + j * lx + i;
        if (m.macroblock_type == MB_INTRA) {
          EXPECT_EQ(m.distortion, variance_of(src, lx));
          EXPECT_EQ(p[0], 128);
          continue;
        }
        modes[c.type][m.motion_type]++;
        int sse = 0;
        for (int y = 0; y < 16; y++)
          for (int x = 0; x < 16; x++) {
            const int d = p[y * lx + x] - src[y * lx + x];
            sse += d * d;
          }
        EXPECT_EQ(m.distortion, sse);
        if (c.ipflag) {
          EXPECT_EQ(m.macroblock_type, MB_FORWARD);
          EXPECT_NE(m.motion_type, MC_DMV);
        }

        // Every vector in use addresses a block inside the picture.
        for (int s = 0; s < 2; s++) {
          const bool used = s == 0 ? (m.macroblock_type & MB_FORWARD) || c.type == P_TYPE
                                   : (m.macroblock_type & MB_BACKWARD) != 0;
          if (!used) continue;
          const int(*v)[2][2] = m.vectors;
          if (!field && m.motion_type == MC_FRAME) {
            EXPECT_TRUE(inside(2 * i + v[0][s][0], 2 * j + v[0][s][1], W, H, 16));
          } else if (!field) {
            for (int r = 0; r < 2; r++)
              EXPECT_TRUE(inside(2 * i + v[r][s][0], j + (v[r][s][1] >> 1), W, H / 2, 8));
            if (m.motion_type == MC_DMV) {
              int DMV[2][2];
              calc_DMV(e, DMV, m.dmvector, v[0][0][0], v[0][0][1] >> 1);
              for (int r = 0; r < 2; r++)
                EXPECT_TRUE(inside(2 * i + DMV[r][0], j + DMV[r][1], W, H / 2, 8));
            }
          } else if (m.motion_type == MC_16X8) {
            EXPECT_TRUE(inside(2 * i + v[0][s][0], 2 * j + v[0][s][1], W, H / 2, 8));
            EXPECT_TRUE(inside(2 * i + v[1][s][0], 2 * (j + 8) + v[1][s][1], W, H / 2, 8));
          } else {
            EXPECT_TRUE(inside(2 * i + v[0][s][0], 2 * j + v[0][s][1], W, H / 2, 16));
            if (m.motion_type == MC_DMV) {
              int DMV[2][2];
              calc_DMV(e, DMV, m.dmvector, v[0][0][0], v[0][0][1]);
              EXPECT_TRUE(inside(2 * i + DMV[0][0], 2 * j + DMV[0][1], W, H / 2, 16));
            }
          }
        }
        if (m.motion_type == MC_DMV) dual_prime[field]++;
      }
  }
  // The sequence is made so that dual prime wins somewhere in both picture
  // structures; otherwise this test would not reach it.
  EXPECT_GT(dual_prime[0], 0);
  EXPECT_GT(dual_prime[1], 0);
  EXPECT_GT(modes[P_TYPE][MC_FIELD], 0);
  EXPECT_GT(modes[B_TYPE][MC_FIELD], 0);
  EXPECT_GT(modes[B_TYPE][MC_FRAME], 0);
  std::printf("modes P: %d %d %d  B: %d %d %d  dual prime frame %d field %d\n", modes[P_TYPE][1],
              modes[P_TYPE][2], modes[P_TYPE][3], modes[B_TYPE][1], modes[B_TYPE][2],
              modes[B_TYPE][3], dual_prime[0], dual_prime[1]);
}
