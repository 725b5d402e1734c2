// Trellis quantisation against the plain quantisers, with the rate measured
// by the encoder's own block writers and the error by the reconstruction
// rules a decoder applies; and the bit lengths the trellis counts with
// against what putAC / putACfirst write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/cpu.h"
#include "common/iquant.h"
#include "common/tables.h"
#include "encoder/putmpg.h"
#include "encoder/putvlc.h"
#include "encoder/quality.h"
#include "encoder/quantize.h"
#include "encoder/trellis.h"
#include "encoder/vlclen.h"
#include "writer_bits.h"

namespace {

using namespace quell::enc;

struct Coefs {
  std::string name;
  int16_t c[64];
};

// Blocks of DCT coefficients (raster order) of the kinds the encoder sees:
// decaying random spectra from flat to busy, a sparse one, a lone high
// frequency, values around the first decision levels, and the extremes
// (MPEG-1's level limit, escapes).
std::vector<Coefs> coefficient_blocks() {
  std::vector<Coefs> out;
  std::mt19937 rng(7);
  auto add = [&](const std::string &name, auto value) {
    Coefs b{name, {}};
    for (int i = 0; i < 64; i++) b.c[i] = static_cast<int16_t>(std::clamp(value(i), -2047, 2047));
    b.c[0] = static_cast<int16_t>(std::min(std::abs(b.c[0]), 2040));  // an intra DC's range
    out.push_back(b);
  };
  for (double scale : {4.0, 20.0, 80.0, 400.0}) {
    for (int k = 0; k < 3; k++) {
      add("laplacian " + std::to_string(int(scale)) + "/" + std::to_string(k), [&](int i) {
        const int u = i % 8, v = i / 8;
        std::exponential_distribution<double> mag(1.0 / (scale / (1.0 + 0.6 * (u + v))));
        const double m = mag(rng);
        return static_cast<int>(std::lround(rng() & 1 ? m : -m));
      });
    }
  }
  add("sparse", [](int i) {
    return i == 0 ? 900 : i == 1 ? -120 : i == 9 ? 60 : i == 40 ? 35 : 0;
  });
  add("lone high frequency", [](int i) { return i == 63 ? 300 : 0; });
  add("near decisions", [&](int i) { return static_cast<int>(rng() % 25) - 12 + (i & 1) * 6; });
  add("extreme", [](int i) { return (i * 37 % 5 == 0 ? -1 : 1) * (2047 - 9 * i); });
  add("dead zone", [](int i) { return i % 3 == 0 ? 1 : -1; });
  return out;
}

struct Rules {
  int mpeg1, intra, altscan, intravlc;
};

std::vector<Rules> all_rules() {
  std::vector<Rules> r;
  for (int mpeg1 : {0, 1})
    for (int intra : {0, 1})
      for (int altscan : {0, 1})
        for (int intravlc : {0, 1}) {
          // MPEG-1 knows neither alternate_scan nor table one; non-intra
          // blocks never use table one.
          if (mpeg1 && (altscan || intravlc)) continue;
          if (!intra && intravlc) continue;
          r.push_back({mpeg1, intra, altscan, intravlc});
        }
  return r;
}

std::vector<int> quantisers(int mpeg1) {
  return mpeg1 ? std::vector<int>{2, 8, 30, 62} : std::vector<int>{1, 2, 9, 31, 62, 112};
}

struct Coder {
  std::unique_ptr<Encoder> e = quell::test::make_encoder();
  uint8_t flat[64], non_flat[64];
  explicit Coder(const Rules &r) {
    e->param.mpeg1 = r.mpeg1;
    e->pic.altscan = r.altscan;
    e->pic.intravlc = r.intravlc;
    encoder_dsp_init(e->dsp, quell::cpu_flags());
    for (int i = 0; i < 64; i++) {
      flat[i] = 16;
      non_flat[i] = static_cast<uint8_t>(16 + (i % 8 + i / 8) * 3);
    }
  }
  const uint8_t *matrix(const Rules &r) const {
    return r.intra ? quell::default_intra_quantizer_matrix
                   : (r.altscan || r.mpeg1 ? non_flat : flat);
  }
};

constexpr int kDcPrec = 1;  // MPEG-1 blocks use 0

// Squared error of the reconstruction of `levels` against `coef`, by the
// decoder's rules per coefficient (mismatch control left out).
int64_t block_error(const Rules &r, const uint8_t *mat, int mquant, const int16_t *coef,
                    const int16_t *levels) {
  int64_t d = 0;
  for (int i = 0; i < 64; i++) {
    const int64_t ws = int64_t{mat[i]} * mquant;
    int64_t v;
    if (r.intra && i == 0)
      v = quell::iquant_intra_dc(levels[0], r.mpeg1 ? 0 : kDcPrec);
    else if (r.intra)
      v = quell::iquant_intra_value<int64_t>(levels[i], ws);
    else
      v = quell::iquant_non_intra_value<int64_t>(levels[i], ws);
    if (r.mpeg1 && !(r.intra && i == 0)) v = quell::iquant_mpeg1_odd_value(v);
    const int64_t err = coef[i] - quell::iquant_saturate(v);
    d += err * err;
  }
  return d;
}

// Bits the block writer puts for the block; an all-zero non-intra block is
// not coded at all.
int64_t written_bits(Encoder &e, const Rules &r, const int16_t *levels, bool coded) {
  const int64_t before = e.bits.bitcount();
  e.pic.dc_dct_pred[0] = 0;
  if (r.intra)
    putintrablk(e, levels, 0);
  else if (coded)
    putnonintrablk(e, levels);
  return e.bits.bitcount() - before;
}

struct Outcome {
  int16_t levels[64];
  int ret;
};

Outcome plain(const Coder &s, const Rules &r, const int16_t *coef, int mquant) {
  Outcome o;
  const int dc_prec = r.mpeg1 ? 0 : kDcPrec;
  o.ret = r.intra ? quant_intra(*s.e, coef, o.levels, dc_prec, s.matrix(r), mquant)
                  : quant_non_intra(*s.e, coef, o.levels, s.matrix(r), mquant);
  return o;
}

Outcome trellis(const Coder &s, const Rules &r, const int16_t *coef, int mquant, double lambda) {
  Outcome o;
  const int dc_prec = r.mpeg1 ? 0 : kDcPrec;
  o.ret = r.intra ? trellis_quant_intra(*s.e, coef, o.levels, dc_prec, s.matrix(r), mquant, lambda)
                  : trellis_quant_non_intra(*s.e, coef, o.levels, s.matrix(r), mquant, lambda);
  return o;
}

std::string describe(const Rules &r, const Coefs &b, int mquant) {
  return std::string(r.mpeg1 ? "MPEG-1" : "MPEG-2") + (r.intra ? " intra" : " non-intra") +
         (r.altscan ? " alternate" : " zigzag") + (r.intravlc ? " table one" : "") + " mquant " +
         std::to_string(mquant) + " " + b.name;
}

// D + lambda R of levels for coef, R as the block writer puts it.
double block_cost(const Coder &s, const Rules &r, int mquant, double lambda, const int16_t *coef,
                  const int16_t *levels, bool coded) {
  return static_cast<double>(block_error(r, s.matrix(r), mquant, coef, levels)) +
         lambda * static_cast<double>(written_bits(*s.e, r, levels, coded));
}

// The levels are ones the stream can carry, the contract of the plain
// quantisers holds (intra: 1 and the same DC; non-intra: whether any level
// is non-zero), and working in place gives the same levels.
void expect_well_formed(const Coder &s, const Rules &r, const Coefs &b, int mquant, double lambda,
                        const Outcome &p, const Outcome &t) {
  const int limit = r.mpeg1 ? 255 : 2047;
  bool any = false;
  for (int i = 0; i < 64; i++) {
    EXPECT_LE(std::abs(t.levels[i]), limit) << i;
    if (t.levels[i] && (!r.intra || i > 0)) {
      any = true;
      EXPECT_EQ(t.levels[i] < 0, b.c[i] < 0) << "sign at " << i;
    }
  }
  if (r.intra) {
    EXPECT_EQ(t.ret, 1);
    EXPECT_EQ(t.levels[0], p.levels[0]);
  } else {
    EXPECT_EQ(t.ret, any ? 1 : 0);
  }
  int16_t in_place[64];
  std::memcpy(in_place, b.c, sizeof in_place);
  const int dc_prec = r.mpeg1 ? 0 : kDcPrec;
  const int ret =
      r.intra ? trellis_quant_intra(*s.e, in_place, in_place, dc_prec, s.matrix(r), mquant, lambda)
              : trellis_quant_non_intra(*s.e, in_place, in_place, s.matrix(r), mquant, lambda);
  EXPECT_EQ(ret, t.ret);
  EXPECT_TRUE(std::equal(in_place, in_place + 64, t.levels));
}

// Over every block, rule set and quantiser: D + lambda R of the trellis's
// levels never exceeds the plain quantiser's, and for a good part of the
// table it is lower (the trellis does something).
TEST(Trellis, CostNeverAbovePlainQuantisation) {
  for (const Rules &r : all_rules()) {
    Coder s(r);
    double sum_ratio = 0;
    int cases = 0, better = 0;
    for (const Coefs &b : coefficient_blocks()) {
      for (int mquant : quantisers(r.mpeg1)) {
        SCOPED_TRACE(describe(r, b, mquant));
        const double lambda = lambda_ssd(mquant);
        const Outcome p = plain(s, r, b.c, mquant);
        const Outcome t = trellis(s, r, b.c, mquant, lambda);
        expect_well_formed(s, r, b, mquant, lambda, p, t);
        const double cost_p = block_cost(s, r, mquant, lambda, b.c, p.levels, p.ret);
        const double cost_t = block_cost(s, r, mquant, lambda, b.c, t.levels, t.ret);
        EXPECT_LE(cost_t, cost_p * (1 + 1e-12));
        sum_ratio += cost_p > 0 ? cost_t / cost_p : 1.0;
        cases++;
        better += cost_t < cost_p * (1 - 1e-9);
      }
    }
    EXPECT_LT(sum_ratio / cases, 1.0);
    EXPECT_GE(better, cases / 8) << (r.mpeg1 ? "MPEG-1" : "MPEG-2")
                                 << (r.intra ? " intra" : " non-intra");
  }
}

// Sparse blocks, small enough to try every choice: at each position the
// plain quantiser codes, zero or its level, and non-intra also the level
// below (always a candidate there). No combination is cheaper than the
// trellis's levels, wherever the runs fall (escapes included).
TEST(Trellis, NoChoiceCheaperOnSparseBlocks) {
  std::mt19937 rng(11);
  for (const Rules &r : all_rules()) {
    Coder s(r);
    const std::vector<int> qs = quantisers(r.mpeg1);
    for (int trial = 0; trial < 60; trial++) {
      const int mquant = qs[rng() % qs.size()];
      int16_t coef[64] = {};
      coef[0] = static_cast<int16_t>(r.intra ? rng() % 2041 : 0);
      for (int k = 1 + static_cast<int>(rng() % 5); k > 0; k--) {
        const int t = static_cast<int>(mquant * (2 + rng() % 40) / 2);
        coef[1 + rng() % 63] = static_cast<int16_t>(std::min(t, 2047) * (rng() & 1 ? 1 : -1));
      }
      SCOPED_TRACE(describe(r, Coefs{"trial " + std::to_string(trial), {}}, mquant));
      const double lambda = lambda_ssd(mquant);
      const Outcome p = plain(s, r, coef, mquant);
      std::vector<std::vector<int16_t>> choices(64);
      size_t combinations = 1;
      for (int i = r.intra ? 1 : 0; i < 64; i++) {
        const int v = p.levels[i];
        if (v == 0) continue;
        choices[i] = {0, static_cast<int16_t>(v)};
        if (!r.intra && std::abs(v) > 1)
          choices[i].push_back(static_cast<int16_t>(v - (v > 0) + (v < 0)));
        combinations *= choices[i].size();
      }
      double cheapest = std::numeric_limits<double>::infinity();
      for (size_t c = 0; c < combinations; c++) {
        int16_t levels[64];
        std::memcpy(levels, p.levels, sizeof levels);
        size_t rest = c;
        for (int i = 0; i < 64; i++) {
          if (choices[i].empty()) continue;
          levels[i] = choices[i][rest % choices[i].size()];
          rest /= choices[i].size();
        }
        const bool coded = std::any_of(levels, levels + 64, [](int16_t v) { return v != 0; });
        cheapest = std::min(cheapest, block_cost(s, r, mquant, lambda, coef, levels, coded));
      }
      const Outcome t = trellis(s, r, coef, mquant, lambda);
      EXPECT_LE(block_cost(s, r, mquant, lambda, coef, t.levels, t.ret), cheapest * (1 + 1e-12));
    }
  }
}

// With lambda 0 only the error counts: never more than the plain levels'.
TEST(Trellis, NoRateTermMeansNoMoreError) {
  for (const Rules &r : all_rules()) {
    Coder s(r);
    for (const Coefs &b : coefficient_blocks()) {
      for (int mquant : quantisers(r.mpeg1)) {
        SCOPED_TRACE(describe(r, b, mquant));
        const Outcome p = plain(s, r, b.c, mquant);
        const Outcome t = trellis(s, r, b.c, mquant, 0.0);
        EXPECT_LE(block_error(r, s.matrix(r), mquant, b.c, t.levels),
                  block_error(r, s.matrix(r), mquant, b.c, p.levels));
      }
    }
  }
}

// A block of a few small levels is not worth its bits at a large lambda:
// non-intra it is not coded, intra only its DC stays.
TEST(Trellis, LargeLambdaZeroesSmallBlocks) {
  int16_t coef[64] = {};
  coef[1] = -50;
  coef[8] = 40;
  coef[17] = 33;
  const int mquant = 8;
  for (const Rules &r : all_rules()) {
    SCOPED_TRACE(describe(r, Coefs{"small", {}}, mquant));
    Coder s(r);
    coef[0] = static_cast<int16_t>(r.intra ? 700 : 45);
    const Outcome p = plain(s, r, coef, mquant);
    ASSERT_TRUE(std::any_of(p.levels + 1, p.levels + 64, [](int16_t v) { return v != 0; }));
    const Outcome t = trellis(s, r, coef, mquant, 1000.0 * lambda_ssd(mquant));
    if (r.intra) {
      EXPECT_EQ(t.ret, 1);
      EXPECT_EQ(t.levels[0], p.levels[0]);
      EXPECT_TRUE(std::all_of(t.levels + 1, t.levels + 64, [](int16_t v) { return v == 0; }));
    } else {
      EXPECT_EQ(t.ret, 0);
      EXPECT_TRUE(std::all_of(t.levels, t.levels + 64, [](int16_t v) { return v == 0; }));
    }
  }
}

// Every run 0 .. 63 and level of either sign, in both tables and under
// both escape formats: the lengths agree with the bits putAC writes, and
// those of the first coefficient with putACfirst's; end_of_block with its
// code.
TEST(Trellis, BitLengthsMatchTheWriter) {
  for (int mpeg1 : {0, 1}) {
    auto e = quell::test::make_encoder(mpeg1);
    const int limit = mpeg1 ? 255 : 2047;
    for (int run = 0; run < 64; run++) {
      for (int level = 1; level <= limit; level++) {
        for (int sign : {1, -1}) {
          for (int fmt : {0, 1}) {
            const int64_t before = e->bits.bitcount();
            putAC(*e, run, sign * level, fmt);
            ASSERT_EQ(ac_bits(run, level, fmt, mpeg1), e->bits.bitcount() - before)
                << "run " << run << " level " << sign * level << " table " << fmt;
          }
          const int64_t before = e->bits.bitcount();
          putACfirst(*e, run, sign * level);
          ASSERT_EQ(first_ac_bits(run, level, mpeg1), e->bits.bitcount() - before)
              << "first run " << run << " level " << sign * level;
        }
      }
      e->bits.initbits();  // keep the memory small
    }
  }
  EXPECT_EQ(eob_bits(0), 2);
  EXPECT_EQ(eob_bits(1), 4);
}

}  // namespace
