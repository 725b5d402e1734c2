// The output writers' filter variants against C: the writers' own taps and
// arbitrary 16-bit ones, on rows of every length around the vector width,
// each row its own exactly sized buffer.
#include <vector>

#include "decoder/dsp.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/checkasm_samples.h"

namespace {

using quell::dec::HFilter7x2Function;
using quell::dec::VFilter6Function;

constexpr int16_t kVerticalTaps[5][6] = {{3, -16, 67, 227, -32, 7},
                                         {1, -7, 30, 248, -21, 5},
                                         {4, -24, 110, 194, -35, 7},
                                         {7, -35, 194, 110, -24, 4},
                                         {5, -21, 248, 30, -7, 1}};
constexpr int16_t kHorizontalTaps[4][7] = {{5, -21, 70, 228, -37, 11, 0},
                                           {0, 11, -37, 228, 70, -21, 5},
                                           {0, 0, 0, 256, 0, 0, 0},
                                           {0, 21, -52, 159, 159, -52, 21}};

// The writers' taps (t < 5), the largest alternating ones, then random.
void vertical_taps(int t, int16_t taps[6]) {
  for (int k = 0; k < 6; k++)
    taps[k] = t < 5    ? kVerticalTaps[t][k]
              : t == 5 ? int16_t(32767 - 65535 * (k & 1))
                       : int16_t(checkasm::rnd());
}

void check_vfilter6(VFilter6Function ref, VFilter6Function fn) {
  for (int w : {1, 7, 8, 9, 15, 16, 23, 360})
    for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
      for (int t = 0; t < 8 && !checkasm::failed(); t++) {
        int16_t taps[6];
        vertical_taps(t, taps);
        std::vector<std::vector<uint8_t>> rows(6, std::vector<uint8_t>(size_t(w)));
        const uint8_t *l[6];
        for (int k = 0; k < 6; k++) {
          checkasm::fill_samples(rows[k].data(), size_t(w), (kind + k) % checkasm::kSampleKinds);
          l[k] = rows[k].data();
        }
        checkasm::Guarded<uint8_t> want(size_t(w), t), got(size_t(w), t);
        ref(l, taps, want.data(), w);
        fn(l, taps, got.data(), w);
        checkasm::check_equal(want.data(), got.data(), size_t(w), "vfilter6") &&
            checkasm::check_guards(got, "vfilter6");
      }
  std::vector<std::vector<uint8_t>> rows(6, std::vector<uint8_t>(360));
  const uint8_t *l[6];
  for (int k = 0; k < 6; k++) {
    checkasm::fill_samples(rows[k].data(), 360, 0);
    l[k] = rows[k].data();
  }
  uint8_t a[360], b[360];
  checkasm::bench([&] { ref(l, kVerticalTaps[0], a, 360); },
                  [&] { fn(l, kVerticalTaps[0], b, 360); });
}

// The writers' even / odd pairs (t < 2), the largest alternating taps, then
// random ones.
void horizontal_taps(int t, int16_t ce[7], int16_t co[7]) {
  for (int k = 0; k < 7; k++) {
    ce[k] = t < 2    ? kHorizontalTaps[2 * t][k]
            : t == 2 ? int16_t(-32768 + 65535 * (k & 1))
                     : int16_t(checkasm::rnd());
    co[k] = t < 2 ? kHorizontalTaps[2 * t + 1][k] : int16_t(checkasm::rnd());
  }
}

void check_hfilter7x2(HFilter7x2Function ref, HFilter7x2Function fn) {
  for (int n : {1, 7, 8, 9, 16, 17, 354})
    for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
      for (int t = 0; t < 5 && !checkasm::failed(); t++) {
        int16_t ce[7], co[7];
        horizontal_taps(t, ce, co);
        // Exactly the samples s[-3 .. n + 2].
        std::vector<uint8_t> row(size_t(n) + 6);
        checkasm::fill_samples(row.data(), row.size(), kind);
        const size_t out = 2 * size_t(n);
        checkasm::Guarded<uint8_t> want(out, t), got(out, t);
        ref(row.data() + 3, ce, co, want.data(), n);
        fn(row.data() + 3, ce, co, got.data(), n);
        checkasm::check_equal(want.data(), got.data(), out, "hfilter7x2") &&
            checkasm::check_guards(got, "hfilter7x2");
      }
  std::vector<uint8_t> row(360);
  checkasm::fill_samples(row.data(), row.size(), 0);
  uint8_t a[708], b[708];
  const int16_t *ce = kHorizontalTaps[0], *co = kHorizontalTaps[1];
  checkasm::bench([&] { ref(row.data() + 3, ce, co, a, 354); },
                  [&] { fn(row.data() + 3, ce, co, b, 354); });
}

}  // namespace

CHECKASM_FAMILY(output) {
  quell::dec::OutputDsp ref, dsp;
  quell::dec::output_dsp_init(ref, 0);
  quell::dec::output_dsp_init(dsp, checkasm::cpu_flags());
  if (checkasm::check_func(dsp.vfilter6, "vfilter6")) check_vfilter6(ref.vfilter6, dsp.vfilter6);
  if (checkasm::check_func(dsp.hfilter7x2, "hfilter7x2"))
    check_hfilter7x2(ref.hfilter7x2, dsp.hfilter7x2);
}
