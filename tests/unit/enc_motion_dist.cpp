#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "common/cpu.h"
#include "encoder/dist.h"

using namespace quell::enc;

namespace {

// The table of each instruction-set level this processor has, C first.
struct Level {
  const char *name;
  MotionDsp dsp;
};

std::vector<Level> motion_levels() {
  constexpr struct {
    const char *name;
    unsigned mask;
  } masks[] = {{"c", 0},
               {"sse2", quell::QUELL_CPU_SSE2},
               {"sse41", quell::QUELL_CPU_SSE2 | quell::QUELL_CPU_SSE41},
               {"avx2", quell::QUELL_CPU_SSE2 | quell::QUELL_CPU_SSE41 | quell::QUELL_CPU_AVX2}};
  const unsigned have = quell::cpu_detect();
  std::vector<Level> v;
  for (const auto &m : masks) {
    if ((have & m.mask) != m.mask) continue;
    v.push_back({m.name, {}});
    motion_dsp_init(v.back().dsp, m.mask);
  }
  return v;
}

// A 17 x 17 reference (one extra column and row for the half-sample
// neighbours) and a 16 x 16 current block, both at stride 32.
struct Blocks {
  static constexpr int lx = 32;
  std::vector<uint8_t> ref = std::vector<uint8_t>(lx * 17), cur = std::vector<uint8_t>(lx * 16);
};

}  // namespace

TEST(DistKernels, HalfSamplePredictionsOfARamp) {
  for (const Level &m : motion_levels()) {
    SCOPED_TRACE(m.name);
    // ref = x + 3y: the right neighbour adds 1, the one below adds 3, so the
    // predictions are ref + 0, +1 ((2a+1+1)>>1), +2 ((2a+3+1)>>1) and +2
    // ((4a+1+3+4+2)>>2 = a + 2.5 truncated). With cur = ref + 2 the per-sample
    // errors are 2, 1, 0, 0.
    Blocks b;
    for (int y = 0; y < 17; y++)
      for (int x = 0; x < 17; x++) b.ref[y * b.lx + x] = static_cast<uint8_t>(x + 3 * y);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) b.cur[y * b.lx + x] = static_cast<uint8_t>(x + 3 * y + 2);
    struct Case {
      int hx, hy, err;
    } cases[] = {{0, 0, 2}, {1, 0, 1}, {0, 1, 0}, {1, 1, 0}};
    for (const auto &c : cases) {
      for (int h : {8, 16}) {
        SCOPED_TRACE(::testing::Message() << "hx=" << c.hx << " hy=" << c.hy << " h=" << h);
        EXPECT_EQ(m.dsp.dist1(b.ref.data(), b.cur.data(), b.lx, c.hx, c.hy, h, DIST_UNLIMITED),
                  16 * h * c.err);
        EXPECT_EQ(m.dsp.dist2(b.ref.data(), b.cur.data(), b.lx, c.hx, c.hy, h),
                  16 * h * c.err * c.err);
      }
    }
  }
}

TEST(DistKernels, RoundingOfTheFourPointAverage) {
  for (const Level &m : motion_levels()) {
    SCOPED_TRACE(m.name);
    // A single row (h = 1) of zeros except for a few ones. Sample 0 uses
    // ref[0], ref[1], ref[lx], ref[lx+1]; sample 1 uses ref[1], ref[2],
    // ref[lx+1], ref[lx+2]; all other samples see only zeros.
    Blocks b;
    std::vector<uint8_t> cur(b.cur.size(), 0);
    b.ref[1] = 1, b.ref[b.lx] = 1, b.ref[b.lx + 1] = 1;
    // (0+1+1+1+2)>>2 = 1 and (1+0+1+0+2)>>2 = 1.
    EXPECT_EQ(m.dsp.dist1(b.ref.data(), cur.data(), b.lx, 1, 1, 1, DIST_UNLIMITED), 2);
    // (0+1+1)>>1 = 1 and (1+0+1)>>1 = 1.
    EXPECT_EQ(m.dsp.dist1(b.ref.data(), cur.data(), b.lx, 1, 0, 1, DIST_UNLIMITED), 2);
    b.ref[1] = 0, b.ref[b.lx] = 0;
    // Only ref[lx+1] = 1: (1+2)>>2 = 0 for both samples, so a quarter rounds down.
    EXPECT_EQ(m.dsp.dist1(b.ref.data(), cur.data(), b.lx, 1, 1, 1, DIST_UNLIMITED), 0);
    // Vertically: sample 0 (0+0+1)>>1 = 0, sample 1 (0+1+1)>>1 = 1.
    EXPECT_EQ(m.dsp.dist1(b.ref.data(), cur.data(), b.lx, 0, 1, 1, DIST_UNLIMITED), 1);
    EXPECT_EQ(m.dsp.dist2(b.ref.data(), cur.data(), b.lx, 0, 1, 1), 1);
  }
}

TEST(DistKernels, EarlyTerminationOnlyAtFullSamplePositions) {
  for (const Level &m : motion_levels()) {
    SCOPED_TRACE(m.name);
    // Every row contributes 16 * 3 = 48. With limit 100 the full-sample sum
    // stops after the row at which it reaches the limit: 48, 96, 144 -> 144.
    Blocks b;
    std::fill(b.ref.begin(), b.ref.end(), 10);
    std::fill(b.cur.begin(), b.cur.end(), 13);
    EXPECT_EQ(m.dsp.dist1(b.ref.data(), b.cur.data(), b.lx, 0, 0, 16, 100), 144);
    EXPECT_EQ(m.dsp.dist1(b.ref.data(), b.cur.data(), b.lx, 0, 0, 16, 96), 96);
    EXPECT_EQ(m.dsp.dist1(b.ref.data(), b.cur.data(), b.lx, 0, 0, 16, 97), 144);
    EXPECT_EQ(m.dsp.dist1(b.ref.data(), b.cur.data(), b.lx, 0, 0, 16, DIST_UNLIMITED), 768);
    // Half-sample sums ignore the limit.
    EXPECT_EQ(m.dsp.dist1(b.ref.data(), b.cur.data(), b.lx, 1, 0, 16, 100), 768);
    EXPECT_EQ(m.dsp.dist1(b.ref.data(), b.cur.data(), b.lx, 0, 1, 16, 100), 768);
    EXPECT_EQ(m.dsp.dist1(b.ref.data(), b.cur.data(), b.lx, 1, 1, 16, 1), 768);
  }
}

TEST(DistKernels, BidirectionalAverageRoundsUp) {
  for (const Level &m : motion_levels()) {
    SCOPED_TRACE(m.name);
    // (10 + 13 + 1) >> 1 = 12.
    Blocks f, b;
    std::fill(f.ref.begin(), f.ref.end(), 10);
    std::fill(b.ref.begin(), b.ref.end(), 13);
    std::vector<uint8_t> cur(f.cur.size(), 12);
    for (int hxf : {0, 1})
      for (int hyb : {0, 1}) {
        EXPECT_EQ(m.dsp.bdist1(f.ref.data(), b.ref.data(), cur.data(), f.lx, hxf, 1, 0, hyb, 16),
                  0);
        EXPECT_EQ(m.dsp.bdist2(f.ref.data(), b.ref.data(), cur.data(), f.lx, hxf, 1, 0, hyb, 16),
                  0);
      }
    std::fill(cur.begin(), cur.end(), 0);
    EXPECT_EQ(m.dsp.bdist1(f.ref.data(), b.ref.data(), cur.data(), f.lx, 0, 0, 0, 0, 8), 12 * 128);
    EXPECT_EQ(m.dsp.bdist2(f.ref.data(), b.ref.data(), cur.data(), f.lx, 0, 0, 0, 0, 8), 144 * 128);

    // The forward prediction is rounded before averaging: forward samples
    // alternate 0, 1 horizontally, so the half-sample forward prediction is
    // (0+1+1)>>1 = 1 everywhere; with backward 0 the average is (1+0+1)>>1 = 1.
    for (int y = 0; y < 17; y++)
      for (int x = 0; x < 17; x++) f.ref[y * f.lx + x] = static_cast<uint8_t>(x & 1);
    std::fill(b.ref.begin(), b.ref.end(), 0);
    EXPECT_EQ(m.dsp.bdist1(f.ref.data(), b.ref.data(), cur.data(), f.lx, 1, 0, 0, 0, 16), 256);
  }
}

TEST(DistKernels, Variance) {
  for (const Level &m : motion_levels()) {
    SCOPED_TRACE(m.name);
    Blocks b;
    std::fill(b.cur.begin(), b.cur.end(), 77);
    EXPECT_EQ(m.dsp.variance(b.cur.data(), b.lx), 0);
    // 128 samples 0 and 128 samples 255: 8323200 - (32640^2 >> 8).
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) b.cur[y * b.lx + x] = y < 8 ? 0 : 255;
    EXPECT_EQ(m.dsp.variance(b.cur.data(), b.lx), 4161600);
    // Every value 0..255 once: sum of squares 255*256*511/6 = 5559680.
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) b.cur[y * b.lx + x] = static_cast<uint8_t>(16 * y + x);
    EXPECT_EQ(m.dsp.variance(b.cur.data(), b.lx), 5559680 - 4161600);
    // The truncating shift rounds the result up: one sample 1, the rest 0 gives
    // 1 - (1 >> 8) = 1 where the exact value is 255/256.
    std::fill(b.cur.begin(), b.cur.end(), 0);
    b.cur[0] = 1;
    EXPECT_EQ(m.dsp.variance(b.cur.data(), b.lx), 1);
  }
}

// Every level's table must agree with the scalar reference bit for bit.
TEST(DistKernels, EveryLevelMatchesReference) {
  MotionDsp ref;
  motion_dsp_init(ref, 0);
  for (const Level &level : motion_levels()) {
    SCOPED_TRACE(level.name);
    const MotionDsp &fast = level.dsp;
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> any(0, 255);
    constexpr int lx = 48, rows = 40;
    std::vector<uint8_t> a(lx * rows), b(lx * rows), c(lx * rows);
    for (int trial = 0; trial < 400; trial++) {
      const int kind = trial % 4;
      for (auto *v : {&a, &b, &c})
        for (auto &s : *v) {
          // random, all extremes, and mixtures of 0 and 255
          s = kind == 0 ? any(rng) : kind == 1 ? 255 : kind == 2 ? 0 : (any(rng) & 1) * 255;
        }
      if (kind == 1) std::fill(c.begin(), c.end(), 0);
      if (kind == 2) std::fill(c.begin(), c.end(), 255);
      const int stride = trial % 3 == 0 ? 16 : trial % 3 == 1 ? 24 : 2 * 24;
      const int off = trial % 7;
      for (int h : {8, 16}) {
        for (int hx = 0; hx < 2; hx++)
          for (int hy = 0; hy < 2; hy++) {
            for (int lim : {DIST_UNLIMITED, 0, 1, 500, 4000, any(rng) * 64}) {
              ASSERT_EQ(fast.dist1(a.data() + off, c.data(), stride, hx, hy, h, lim),
                        ref.dist1(a.data() + off, c.data(), stride, hx, hy, h, lim));
            }
            ASSERT_EQ(fast.dist2(a.data() + off, c.data(), stride, hx, hy, h),
                      ref.dist2(a.data() + off, c.data(), stride, hx, hy, h));
            const int hxb = (trial >> 1) & 1, hyb = (trial >> 2) & 1;
            ASSERT_EQ(fast.bdist1(a.data() + off, b.data(), c.data(), stride, hx, hy, hxb, hyb, h),
                      ref.bdist1(a.data() + off, b.data(), c.data(), stride, hx, hy, hxb, hyb, h));
            ASSERT_EQ(fast.bdist2(a.data() + off, b.data(), c.data(), stride, hx, hy, hxb, hyb, h),
                      ref.bdist2(a.data() + off, b.data(), c.data(), stride, hx, hy, hxb, hyb, h));
          }
      }
      ASSERT_EQ(fast.variance(a.data() + off, stride), ref.variance(a.data() + off, stride));
      ASSERT_EQ(fast.variance(c.data(), stride), ref.variance(c.data(), stride));
      unsigned fs[2], fs2[2], rs[2], rs2[2];
      fast.sblk_sums(a.data() + off, stride, fs, fs2);
      ref.sblk_sums(a.data() + off, stride, rs, rs2);
      ASSERT_EQ(fs[0], rs[0]);
      ASSERT_EQ(fs[1], rs[1]);
      ASSERT_EQ(fs2[0], rs2[0]);
      ASSERT_EQ(fs2[1], rs2[1]);
    }
  }
}

TEST(DistKernels, SubBlockSums) {
  for (const Level &m : motion_levels()) {
    SCOPED_TRACE(m.name);
    // Left block: every sample 3; right block: row r holds r. Sums 192 and
    // 8 * (0 + 1 + ... + 7) = 224; squares 576 and 8 * 140 = 1120.
    Blocks b;
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 16; x++) b.cur[y * b.lx + x] = static_cast<uint8_t>(x < 8 ? 3 : y);
    unsigned s[2], s2[2];
    m.dsp.sblk_sums(b.cur.data(), b.lx, s, s2);
    EXPECT_EQ(s[0], 192u);
    EXPECT_EQ(s[1], 224u);
    EXPECT_EQ(s2[0], 576u);
    EXPECT_EQ(s2[1], 1120u);
    // All 255: 64 * 255 and 64 * 65025 in each.
    std::fill(b.cur.begin(), b.cur.end(), 255);
    m.dsp.sblk_sums(b.cur.data(), b.lx, s, s2);
    EXPECT_EQ(s[1], 16320u);
    EXPECT_EQ(s2[0], 4161600u);
  }
}

TEST(SadRow, RampAgainstAFlatBlock) {
  // ref = column index, block = 3 everywhere: position k sees the columns
  // k .. k + 15, so its sum is h times the sum of |k + i - 3| over i < 16.
  // k = 0: 3+2+1+0+1+...+12 = 6 + 78 = 84; k = 3: 0+1+...+15 = 120;
  // k = 10: 7+8+...+22 = 232. The sums grow with k (k = 1: 94), so the
  // smallest is the first.
  constexpr int lx = 40, h = 5, n = 11;
  std::vector<uint8_t> ref(lx * h), cur(lx * h, 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < lx; x++) ref[y * lx + x] = static_cast<uint8_t>(x);
  for (const Level &v : motion_levels()) {
    SCOPED_TRACE(v.name);
    uint16_t out[n];
    EXPECT_EQ(v.dsp.sad_row(ref.data(), cur.data(), lx, h, n, out), h * 84);
    EXPECT_EQ(out[1], h * 94);
    EXPECT_EQ(out[0], h * 84);
    EXPECT_EQ(out[3], h * 120);
    EXPECT_EQ(out[10], h * 232);
  }
}

// Each variant must return what the reference returns, on buffers that end
// right after the last sample the positions cover (so an overread shows under
// the address sanitizer), for every row length across the group boundaries.
TEST(SadRow, VariantsMatchReference) {
  std::mt19937 rng(777);
  std::uniform_int_distribution<int> any(0, 255);
  const auto variants = motion_levels();
  for (int trial = 0; trial < 120; trial++) {
    const int kind = trial % 4;
    const int h = trial % 3 == 0 ? 16 : trial % 3 == 1 ? 8 : 1 + trial % 16;
    const int n = 1 + trial % 41;
    const int lx = n + 15 + trial % 5;
    std::vector<uint8_t> ref((h - 1) * lx + n + 15), cur((h - 1) * lx + 16);
    for (auto &s : ref)
      s = kind == 0 ? any(rng) : kind == 1 ? 255 : kind == 2 ? 0 : (any(rng) & 1) * 255;
    for (auto &s : cur)
      s = kind == 0 ? any(rng) : kind == 1 ? 0 : kind == 2 ? 255 : (any(rng) & 1) * 255;
    std::vector<uint16_t> want(n), got(n);
    const int wmin = sad_row_c(ref.data(), cur.data(), lx, h, n, want.data());
    for (const auto &v : variants) {
      SCOPED_TRACE(::testing::Message() << v.name << " n=" << n << " h=" << h << " kind=" << kind);
      std::fill(got.begin(), got.end(), 0xdead);
      ASSERT_EQ(v.dsp.sad_row(ref.data(), cur.data(), lx, h, n, got.data()), wmin);
      ASSERT_EQ(got, want);
    }
  }
  // The extreme sum 16 * 16 * 255 = 65280 must not wrap.
  std::vector<uint8_t> ref(16 * 40, 255), cur(16 * 40, 0);
  for (const auto &v : variants) {
    std::vector<uint16_t> out(20);
    EXPECT_EQ(v.dsp.sad_row(ref.data(), cur.data(), 40, 16, 20, out.data()), 65280) << v.name;
    EXPECT_EQ(out[19], 65280) << v.name;
  }
}

namespace {

void expect_reference(const MotionDsp &d) {
  EXPECT_EQ(d.dist1, &dist1_c);
  EXPECT_EQ(d.dist2, &dist2_c);
  EXPECT_EQ(d.bdist1, &bdist1_c);
  EXPECT_EQ(d.bdist2, &bdist2_c);
  EXPECT_EQ(d.variance, &variance_c);
  EXPECT_EQ(d.sblk_sums, &sblk_sums_c);
  EXPECT_EQ(d.half_sad9, &half_sad9_c);
  EXPECT_EQ(d.sad_row, &sad_row_c);
  EXPECT_EQ(d.add_rows, &add_rows_c);
  EXPECT_EQ(d.equal_mask, &equal_mask_c);
}

}  // namespace

TEST(MotionDspInit, NoFlagsGiveOnlyTheReferenceKernels) {
  // Start from a table of foreign pointers and from one filled for every
  // level, so an entry the init forgets shows up too.
  MotionDsp foreign, filled;
  std::memset(&foreign, 0xff, sizeof foreign);
  motion_dsp_init(filled, ~0u);
  for (MotionDsp d : {foreign, filled}) {
    motion_dsp_init(d, 0);
    expect_reference(d);
  }
}

TEST(MotionDspInit, EachLevelKeepsWhatItDoesNotReplace) {
  // A level that the processor lacks changes nothing, and a build without
  // SIMD kernels never leaves the reference.
  MotionDsp c, all;
  motion_dsp_init(c, 0);
  motion_dsp_init(all, ~0u & ~quell::QUELL_CPU_SSE2);
  EXPECT_EQ(std::memcmp(&c, &all, sizeof c), 0) << "higher levels without SSE2";
#if !QUELL_HAVE_X86_SIMD
  motion_dsp_init(all, ~0u);
  EXPECT_EQ(std::memcmp(&c, &all, sizeof c), 0) << "SIMD kernels in a build without them";
#endif
}

// Every dist1 variant against the reference, odd row counts included, on
// buffers that end at the last sample a half-sample prediction reads.
TEST(Dist1Variants, MatchReference) {
  std::mt19937 rng(4242);
  std::uniform_int_distribution<int> any(0, 255);
  const auto variants = motion_levels();
  for (int trial = 0; trial < 200; trial++) {
    const int kind = trial % 4;
    const int h = 1 + trial % 16, lx = 17 + trial % 3 * 16;
    std::vector<uint8_t> ref(h * lx + 17), cur((h - 1) * lx + 16);
    for (auto &s : ref)
      s = kind == 0 ? any(rng) : kind == 1 ? 255 : kind == 2 ? 0 : (any(rng) & 1) * 255;
    for (auto &s : cur)
      s = kind == 0 ? any(rng) : kind == 1 ? 0 : kind == 2 ? 255 : (any(rng) & 1) * 255;
    for (int hx = 0; hx < 2; hx++)
      for (int hy = 0; hy < 2; hy++)
        for (int lim : {DIST_UNLIMITED, 0, 1, 500, 4000, any(rng) * 64}) {
          const int want = dist1_c(ref.data(), cur.data(), lx, hx, hy, h, lim);
          for (const auto &v : variants)
            ASSERT_EQ(v.dsp.dist1(ref.data(), cur.data(), lx, hx, hy, h, lim), want)
                << v.name << " h=" << h << " hx=" << hx << " hy=" << hy << " lim=" << lim;
        }
  }
}

TEST(HalfSad9, RampGivesEachPositionItsOffset) {
  // ref = 4x + 16y is linear, so every half-sample prediction is exact: the
  // position (dx, dy) half samples away predicts ref + 2 dx + 8 dy, and
  // against the block at p itself each sample errs by |2 dx + 8 dy|.
  constexpr int lx = 20, h = 8;
  std::vector<uint8_t> ref(lx * (h + 2));
  for (int y = 0; y < h + 2; y++)
    for (int x = 0; x < lx; x++) ref[y * lx + x] = static_cast<uint8_t>(4 * x + 16 * y);
  const uint8_t *p = ref.data() + lx + 1;
  const int want[9] = {10, 8, 6, 2, 0, 2, 6, 8, 10};
  for (const Level &f : motion_levels()) {
    int out[9];
    f.dsp.half_sad9(p, p, lx, h, out);
    for (int k = 0; k < 9; k++) EXPECT_EQ(out[k], 16 * h * want[k]) << f.name << " " << k;
  }
}

// Every level against the reference, on buffers holding exactly the rows
// -1 .. h and columns -1 .. 16 that the kernel may read.
TEST(HalfSad9, EveryLevelMatchesReference) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> any(0, 255);
  const auto levels = motion_levels();
  for (int trial = 0; trial < 300; trial++) {
    const int kind = trial % 4, h = trial % 2 ? 16 : 8, lx = 18 + trial % 3 * 8;
    std::vector<uint8_t> pic((h + 1) * lx + 18), cur((h - 1) * lx + 16);
    for (auto &s : pic)
      s = kind == 0 ? any(rng) : kind == 1 ? 255 : kind == 2 ? 0 : (any(rng) & 1) * 255;
    for (auto &s : cur)
      s = kind == 0 ? any(rng) : kind == 1 ? 0 : kind == 2 ? 255 : (any(rng) & 1) * 255;
    int want[9];
    half_sad9_c(pic.data() + lx + 1, cur.data(), lx, h, want);
    for (const Level &f : levels) {
      int got[9];
      f.dsp.half_sad9(pic.data() + lx + 1, cur.data(), lx, h, got);
      for (int k = 0; k < 9; k++)
        ASSERT_EQ(got[k], want[k]) << f.name << " trial " << trial << " k " << k;
    }
  }
}

TEST(AddRows, SumsAndTheirMinimum) {
  // a = k, b = 100 - 2k: sums 100 - k fall with k, so the last is the
  // smallest; the extreme 32640 + 32640 = 65280 must not wrap.
  for (const Level &v : motion_levels()) {
    SCOPED_TRACE(v.name);
    for (int n : {1, 7, 16, 17, 33}) {
      std::vector<uint16_t> a(n), b(n), out(n + 1, 0xbeef);
      for (int k = 0; k < n; k++) {
        a[k] = static_cast<uint16_t>(k);
        b[k] = static_cast<uint16_t>(100 - 2 * k);
      }
      EXPECT_EQ(v.dsp.add_rows(a.data(), b.data(), out.data(), n), 100 - (n - 1)) << n;
      for (int k = 0; k < n; k++) ASSERT_EQ(out[k], 100 - k) << n << " " << k;
      EXPECT_EQ(out[n], 0xbeef) << "written past the end, n=" << n;
    }
    std::vector<uint16_t> a(40, 32640), out(40);
    a[23] = 10;
    EXPECT_EQ(v.dsp.add_rows(a.data(), a.data(), out.data(), 40), 20);
    EXPECT_EQ(out[0], 65280);
    uint16_t none = 0;
    EXPECT_EQ(v.dsp.add_rows(a.data(), a.data(), &none, 0), UINT16_MAX);
    EXPECT_EQ(none, 0);
  }
}
