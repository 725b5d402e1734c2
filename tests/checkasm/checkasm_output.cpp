// The output writers' kernel variants against C: the filters with the
// writers' own taps and arbitrary 16-bit ones, the SIF interleave and the
// colour conversion with every coefficient row of the writers, the largest
// allowed coefficients and random ones; rows of every length around the
// vector widths, each row its own exactly sized buffer.
#include <vector>

#include "decoder/dsp.h"
#include "decoder/store.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/checkasm_samples.h"

namespace {

using quell::dec::HFilter7x2Function;
using quell::dec::RgbRowFunction;
using quell::dec::SifRowFunction;
using quell::dec::VFilter6Function;
using Row = std::vector<uint8_t>;

// Three input rows of n samples, of the kinds kind, kind + 1, kind + 2.
void fill_rows(Row rows[3], const size_t n[3], int kind) {
  // Each row is sized from its own n[c], so a kernel whose inputs differ in length still gets
  // three exactly sized buffers. The kinds wrap: with five kinds, kind 4 would give the rows kinds
  // 4, 0 and 1.
  for (int c = 0; c < 3; c++) {
    rows[c].assign(n[c], 0);
    checkasm::fill_samples(rows[c].data(), n[c], (kind + c) % checkasm::kSampleKinds);
  }
}

// Each row sums to 256, a gain of one in 8-bit fixed point. The last two rows are the third and
// second reversed.
constexpr int16_t kVerticalTaps[5][6] = {{3, -16, 67, 227, -32, 7},
                                         {1, -7, 30, 248, -21, 5},
                                         {4, -24, 110, 194, -35, 7},
                                         {7, -35, 194, 110, -24, 4},
                                         {5, -21, 248, 30, -7, 1}};
// Rows 0 and 1 form one even / odd pair and mirror each other; rows 2 and 3 form the other, where
// the even output is the centre sample alone (256) and the odd one a symmetric filter. Each row
// sums to 256.
constexpr int16_t kHorizontalTaps[4][7] = {{5, -21, 70, 228, -37, 11, 0},
                                           {0, 11, -37, 228, 70, -21, 5},
                                           {0, 0, 0, 256, 0, 0, 0},
                                           {0, 21, -52, 159, 159, -52, 21}};

// The writers' taps (t < 5), the largest alternating ones, then random.
void vertical_taps(int t, int16_t taps[6]) {
  // For t = 5 the taps run 32767, -32768, 32767 and so on, since 32767 - 65535 = -32768. This
  // stretches the intermediate sums towards both ends. The random taps keep the low 16 bits of
  // rnd().
  for (int k = 0; k < 6; k++)
    taps[k] = t < 5    ? kVerticalTaps[t][k]
              : t == 5 ? int16_t(32767 - 65535 * (k & 1))
                       : int16_t(checkasm::rnd());
}

// Sweeps widths on both sides of 8, 16 and 32, so that full vectors and leftover tails are both
// reached. A failure ends the inner loop at once, and the outer loops then run out without further
// calls.
void check_vfilter6(VFilter6Function ref, VFilter6Function fn) {
  for (int w : {1, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 360})
    for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
      for (int t = 0; t < 8 && !checkasm::failed(); t++) {
        int16_t taps[6];
        vertical_taps(t, taps);
        // Six separate allocations of exactly w bytes let a memory checker see a read past the end
        // of any one row.
        std::vector<std::vector<uint8_t>> rows(6, std::vector<uint8_t>(size_t(w)));
        const uint8_t *l[6];
        for (int k = 0; k < 6; k++) {
          checkasm::fill_samples(rows[k].data(), size_t(w), (kind + k) % checkasm::kSampleKinds);
          l[k] = rows[k].data();
        }
        // t also serves as the misalignment, so the eight tap sets run at eight different output
        // offsets.
        checkasm::Guarded<uint8_t> want(size_t(w), t), got(size_t(w), t);
        ref(l, taps, want.data(), w);
        fn(l, taps, got.data(), w);
        // Guards are examined only when the samples agree, and only around the variant's output,
        // as the C result is the yardstick.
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
// random ones; from t = 5 on with a zero last (even) and first (odd) tap, as
// the writers' filters have them.
void horizontal_taps(int t, int16_t ce[7], int16_t co[7]) {
  // At t = 2 the even taps run -32768, 32767, -32768 and so on, the opposite phase to the vertical
  // case, while the odd taps are already random.
  for (int k = 0; k < 7; k++) {
    ce[k] = t < 2    ? kHorizontalTaps[2 * t][k]
            : t == 2 ? int16_t(-32768 + 65535 * (k & 1))
                     : int16_t(checkasm::rnd());
    co[k] = t < 2 ? kHorizontalTaps[2 * t + 1][k] : int16_t(checkasm::rnd());
  }
  // Sets 3 and 4 keep all seven taps random, so a variant that ignores the outer taps is caught
  // there.
  if (t >= 5) ce[6] = co[0] = 0;
}

// Each of the n input positions gives two output samples, one from ce and one from co, hence 2 * n
// output bytes.
void check_hfilter7x2(HFilter7x2Function ref, HFilter7x2Function fn) {
  for (int n : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 354})
    for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
      for (int t = 0; t < 8 && !checkasm::failed(); t++) {
        int16_t ce[7], co[7];
        horizontal_taps(t, ce, co);
        // Exactly the samples s[-3 .. n + 2].
        std::vector<uint8_t> row(size_t(n) + 6);
        checkasm::fill_samples(row.data(), row.size(), kind);
        const size_t out = 2 * size_t(n);
        checkasm::Guarded<uint8_t> want(out, t), got(out, t);
        // The pointer skips the three leading samples, so s[-3] is the first byte of the buffer.
        // With n = 1 the row holds 7 samples, exactly one filter window.
        ref(row.data() + 3, ce, co, want.data(), n);
        fn(row.data() + 3, ce, co, got.data(), n);
        checkasm::check_equal(want.data(), got.data(), out, "hfilter7x2") &&
            checkasm::check_guards(got, "hfilter7x2");
      }
  // 354 positions plus the 6 border samples make 360; the output is 2 * 354 = 708 bytes.
  std::vector<uint8_t> row(360);
  checkasm::fill_samples(row.data(), row.size(), 0);
  uint8_t a[708], b[708];
  const int16_t *ce = kHorizontalTaps[0], *co = kHorizontalTaps[1];
  checkasm::bench([&] { ref(row.data() + 3, ce, co, a, 354); },
                  [&] { fn(row.data() + 3, ce, co, b, 354); });
}

// One pair takes two luma samples and one of each chroma, and yields four bytes; 360 pairs thus
// read 720 + 360 + 360 samples and write 1440.
void check_sif_row(SifRowFunction ref, SifRowFunction fn) {
  for (int pairs : {1, 15, 16, 17, 31, 32, 33, 360})
    for (int kind = 0; kind < checkasm::kSampleKinds && !checkasm::failed(); kind++) {
      Row in[3];
      const size_t n[3] = {2 * size_t(pairs), size_t(pairs), size_t(pairs)};
      fill_rows(in, n, kind);
      const size_t out = 4 * size_t(pairs);
      checkasm::Guarded<uint8_t> want(out, kind), got(out, kind);
      ref(in[0].data(), in[1].data(), in[2].data(), want.data(), pairs);
      fn(in[0].data(), in[1].data(), in[2].data(), got.data(), pairs);
      checkasm::check_equal(want.data(), got.data(), out, "sif_row") &&
          checkasm::check_guards(got, "sif_row");
    }
  // Only the luma row is filled for timing; both chroma rows stay zero.
  Row y(720), u(360), v(360);
  checkasm::fill_samples(y.data(), y.size(), 0);
  uint8_t a[1440], b[1440];
  checkasm::bench([&] { ref(y.data(), u.data(), v.data(), a, 360); },
                  [&] { fn(y.data(), u.data(), v.data(), b, 360); });
}

// The writers' eight rows (t < 8), the largest allowed and zero
// coefficients, then random ones.
void rgb_coefficients(int t, int32_t c[4]) {
  // The coefficients stay within 18 bits, 0 to 262143, in the random sets too.
  for (int k = 0; k < 4; k++)
    c[k] = t < 8    ? quell::dec::rgb_conversion_coefficients[t][k]
           : t == 8 ? (1 << 18) - 1
           : t == 9 ? 0
                    : checkasm::rnd_range(0, (1 << 18) - 1);
}

// t picks the coefficients, the bgr flag and the output misalignment together, so changing the
// loop bound or the order of the sets also changes which combinations are covered.
void check_rgb_row(RgbRowFunction ref, RgbRowFunction fn) {
  for (int n : {1, 15, 16, 17, 31, 32, 33, 720, 721})
    for (int kind = 0; kind < checkasm::kSampleKinds; kind++)
      for (int t = 0; t < 14 && !checkasm::failed(); t++) {
        int32_t c[4];
        rgb_coefficients(t, c);
        Row in[3];
        const size_t sizes[3] = {size_t(n), size_t(n), size_t(n)};
        fill_rows(in, sizes, kind);
        // The flag alternates with t: the largest coefficients (t = 8) run with 0, the zero ones
        // (t = 9) with 1, and the random sets 10 to 13 with both.
        const int bgr = t & 1;
        const size_t out = 3 * size_t(n);
        checkasm::Guarded<uint8_t> want(out, t), got(out, t);
        ref(in[0].data(), in[1].data(), in[2].data(), c, bgr, want.data(), n);
        fn(in[0].data(), in[1].data(), in[2].data(), c, bgr, got.data(), n);
        checkasm::check_equal(want.data(), got.data(), out, "rgb_row") &&
            checkasm::check_guards(got, "rgb_row");
      }
  Row y(720), u(720), v(720);
  checkasm::fill_samples(y.data(), y.size(), 0);
  checkasm::fill_samples(u.data(), u.size(), 0);
  checkasm::fill_samples(v.data(), v.size(), 0);
  uint8_t a[2160], b[2160];
  const int32_t *c = quell::dec::rgb_conversion_coefficients[5];
  checkasm::bench([&] { ref(y.data(), u.data(), v.data(), c, 0, a, 720); },
                  [&] { fn(y.data(), u.data(), v.data(), c, 0, b, 720); });
}

}  // namespace

// Each kernel is gated by its own check_func, so skipping one leaves the others to run.
CHECKASM_FAMILY(output) {
  quell::dec::OutputDsp ref, dsp;
  // Flags of 0 select the C functions, which every comparison and timing here takes as its
  // reference.
  quell::dec::output_dsp_init(ref, 0);
  quell::dec::output_dsp_init(dsp, checkasm::cpu_flags());
  if (checkasm::check_func(dsp.vfilter6, "vfilter6")) check_vfilter6(ref.vfilter6, dsp.vfilter6);
  if (checkasm::check_func(dsp.hfilter7x2, "hfilter7x2"))
    check_hfilter7x2(ref.hfilter7x2, dsp.hfilter7x2);
  if (checkasm::check_func(dsp.sif_row, "sif_row")) check_sif_row(ref.sif_row, dsp.sif_row);
  if (checkasm::check_func(dsp.rgb_row, "rgb_row")) check_rgb_row(ref.rgb_row, dsp.rgb_row);
}
