// The quantiser variants against the C versions, under both rule sets:
// random, saturating and sparse coefficients, flat, random and extreme
// matrices, every linear and non-linear scale and one beyond 128 (the wide
// inverse path), every DC precision, in place and at every alignment.
#include <cstring>

#include "common/mquant.h"
#include "encoder/quant_dsp.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/checkasm_samples.h"

using quell::enc::QuantDsp;

namespace {

// Case n: a block, a matrix, a scale, a DC precision and a rule set.
struct Case {
  int16_t src[64];
  uint8_t mat[64];
  int mquant, dc_prec, mpeg1;
  explicit Case(int n) : mquant(0), dc_prec(n / 2 % 4), mpeg1(n % 2) {
    for (auto &c : src) c = checkasm::coefficient(n / 8 % checkasm::kCoefficientKinds);
    if (n % 11 == 0)  // sparse, as most blocks are
      for (int k = 0; k < 64; k++)
        if (checkasm::rnd() % 4) src[k] = 0;
    const int w = n % 5 == 0 ? 1 : n % 5 == 1 ? 255 : n % 5 == 2 ? 16 : 0;
    for (auto &m : mat) m = uint8_t(w ? w : checkasm::rnd_range(1, 255));
    const int code = checkasm::rnd_range(1, 31);
    mquant = n % 13 == 0 ? 200 : n % 3 ? 2 * code : quell::non_linear_mquant_table[code];
  }
};

// Runs both on copies of src at `misalign` elements past an aligned start,
// in place (as the encoder calls them); returns false on a difference.
template <typename Ref, typename Fn>
bool compare(const int16_t *src, int misalign, const char *what, Ref &&ref, Fn &&fn) {
  checkasm::Guarded<int16_t> want(64, misalign), got(64, misalign);
  std::memcpy(want.data(), src, 64 * sizeof(int16_t));
  std::memcpy(got.data(), src, 64 * sizeof(int16_t));
  const int rw = ref(want.data()), rg = fn(got.data());
  if (rw != rg) {
    checkasm::fail("%s: returns %d, C gives %d", what, rg, rw);
    return false;
  }
  return checkasm::check_equal(want.data(), got.data(), 64, what) &&
         checkasm::check_guards(got, what);
}

constexpr int kCases = 20000;

}  // namespace

CHECKASM_FAMILY(quant) {
  QuantDsp ref, dsp;
  quell::enc::quant_dsp_init(ref, 0);
  quell::enc::quant_dsp_init(dsp, checkasm::cpu_flags());
  const Case typical(2);
  int16_t blk[64];
  if (checkasm::check_func(dsp.quant_intra, "quant_intra")) {
    auto run = [](quell::enc::quant_intra_fn f, const Case &c) {
      return [f, &c](int16_t *b) { return f(b, b, c.dc_prec, c.mat, c.mquant, c.mpeg1); };
    };
    for (int n = 0; n < kCases && !checkasm::failed(); n++) {
      const Case c(n);
      compare(c.src, n % 8, "quant_intra", run(ref.quant_intra, c), run(dsp.quant_intra, c));
    }
    const auto &t = typical;
    checkasm::bench([&] { ref.quant_intra(t.src, blk, t.dc_prec, t.mat, t.mquant, t.mpeg1); },
                    [&] { dsp.quant_intra(t.src, blk, t.dc_prec, t.mat, t.mquant, t.mpeg1); });
  }
  if (checkasm::check_func(dsp.quant_non_intra, "quant_non_intra")) {
    auto run = [](quell::enc::quant_non_intra_fn f, const Case &c) {
      return [f, &c](int16_t *b) { return f(b, b, c.mat, c.mquant, c.mpeg1); };
    };
    for (int n = 0; n < kCases && !checkasm::failed(); n++) {
      const Case c(n);
      compare(c.src, n % 8, "quant_non_intra", run(ref.quant_non_intra, c),
              run(dsp.quant_non_intra, c));
    }
    const auto &t = typical;
    checkasm::bench([&] { ref.quant_non_intra(t.src, blk, t.mat, t.mquant, t.mpeg1); },
                    [&] { dsp.quant_non_intra(t.src, blk, t.mat, t.mquant, t.mpeg1); });
  }
  if (checkasm::check_func(dsp.iquant_intra, "iquant_intra")) {
    auto run = [](quell::enc::iquant_intra_fn f, const Case &c) {
      return [f, &c](int16_t *b) {
        f(b, b, c.dc_prec, c.mat, c.mquant, c.mpeg1);
        return 0;
      };
    };
    for (int n = 0; n < kCases && !checkasm::failed(); n++) {
      const Case c(n);
      compare(c.src, n % 8, "iquant_intra", run(ref.iquant_intra, c), run(dsp.iquant_intra, c));
    }
    const auto &t = typical;
    checkasm::bench([&] { ref.iquant_intra(t.src, blk, t.dc_prec, t.mat, t.mquant, t.mpeg1); },
                    [&] { dsp.iquant_intra(t.src, blk, t.dc_prec, t.mat, t.mquant, t.mpeg1); });
  }
  if (checkasm::check_func(dsp.iquant_non_intra, "iquant_non_intra")) {
    auto run = [](quell::enc::iquant_non_intra_fn f, const Case &c) {
      return [f, &c](int16_t *b) {
        f(b, b, c.mat, c.mquant, c.mpeg1);
        return 0;
      };
    };
    for (int n = 0; n < kCases && !checkasm::failed(); n++) {
      const Case c(n);
      compare(c.src, n % 8, "iquant_non_intra", run(ref.iquant_non_intra, c),
              run(dsp.iquant_non_intra, c));
    }
    const auto &t = typical;
    checkasm::bench([&] { ref.iquant_non_intra(t.src, blk, t.mat, t.mquant, t.mpeg1); },
                    [&] { dsp.iquant_non_intra(t.src, blk, t.mat, t.mquant, t.mpeg1); });
  }
}
