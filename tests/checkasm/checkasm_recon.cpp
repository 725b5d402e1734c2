// The decoder's reconstruction variants against C: adding a block into the
// picture at the strides of frame and field blocks, saturation with
// mismatch control on dense, sparse and extreme blocks, and the whole
// block's saturation, transform and add in one, on all of these.
#include <cstdio>
#include <vector>

#include "decoder/dsp.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/checkasm_samples.h"

namespace {

using quell::AddBlockFunction;

// Dense blocks draw a coefficient of the given kind for each position; sparse ones keep about one
// in eight and zero the rest, so a sparse block can also come out entirely zero.
void fill_block(int16_t b[64], int kind, bool sparse) {
  for (int i = 0; i < 64; i++)
    b[i] = sparse && checkasm::rnd() % 8 ? 0 : checkasm::coefficient(kind);
}

void check_add(AddBlockFunction ref, AddBlockFunction fn, const char *what) {
  // At stride 8 the rows touch, so a write past column 7 lands in the next row; at stride 9 each
  // row starts one byte further off alignment than the last.
  for (int stride : {8, 9, 16, 720, 1440})
    for (int kind = 0; kind < checkasm::kCoefficientKinds; kind++)
      for (int rep = 0; rep < 40 && !checkasm::failed(); rep++) {
        int16_t b[64], b_copy[64];
        fill_block(b, kind, false);
        // Both functions get the same b, so this copy shows whether either wrote to it; a change
        // made by ref would also alter the input fn sees.
        std::memcpy(b_copy, b, sizeof b);
        const size_t len = size_t(8 * stride);
        // Forty repetitions take each offset 0 to 15 at least twice, and as 16 and 5 share no
        // factor, the sample kinds rotate against the offsets.
        const int misalign = rep % 16;
        checkasm::Guarded<uint8_t> before(len, misalign), want(len, misalign), got(len, misalign);
        checkasm::fill_samples(before.data(), len, rep % checkasm::kSampleKinds);
        std::memcpy(want.data(), before.data(), len);
        std::memcpy(got.data(), before.data(), len);
        ref(b, want.data(), stride);
        fn(b, got.data(), stride);
        // The && chain stops at the first failed check, so one fault is not reported again by the
        // later ones; its value is dropped because the loops consult checkasm::failed().
        checkasm::check_area(before.data(), want.data(), got.data(), stride, 8, 0, 0, 8, 8, what) &&
            checkasm::check_guards(got, what) &&
            checkasm::check_equal(b_copy, b, 64, "the block (read only)");
      }
  int16_t b[64];
  fill_block(b, 1, false);
  std::vector<uint8_t> p(size_t(8 * 720)), q(p.size());
  checkasm::bench([&] { ref(b, p.data(), 720); }, [&] { fn(b, q.data(), 720); });
}

// Saturation works in place, so each function gets its own copy of src and the two results are
// compared whole.
void check_saturate(quell::SaturateFunction ref, quell::SaturateFunction fn) {
  for (int kind = 0; kind < checkasm::kCoefficientKinds; kind++)
    for (int rep = 0; rep < 400 && !checkasm::failed(); rep++) {
      // Sparse blocks too, where one coefficient decides the parity.
      int16_t src[64];
      fill_block(src, kind, rep & 1);
      checkasm::Guarded<int16_t> want(64, rep % 8), got(64, rep % 8);
      std::memcpy(want.data(), src, sizeof src);
      std::memcpy(got.data(), src, sizeof src);
      ref(want.data());
      fn(got.data());
      checkasm::check_equal(want.data(), got.data(), 64, "saturate") &&
          checkasm::check_guards(got, "saturate");
    }
  int16_t src[64], a[64], b[64];
  fill_block(src, 2, false);
  checkasm::bench(
      [&] {
        // Without a fresh copy, every run after the first would time a block already saturated.
        // Both sides pay for the copy alike.
        std::memcpy(a, src, sizeof a);
        ref(a);
      },
      [&] {
        std::memcpy(b, src, sizeof b);
        fn(b);
      });
}

// A block for the one-pass reconstruction: n picks dense, sparse, DC-only
// (where saturation may add the mismatch bit) or one lone coefficient.
void fill_idct_block(int16_t b[64], int n) {
  // The kind changes fastest and the shape every four n, so the pattern repeats after 16: n = 6
  // gives kind 2 and 6 / 4 = 1, a sparse block.
  const int kind = n % checkasm::kCoefficientKinds;
  switch (n / checkasm::kCoefficientKinds % 4) {
    case 0:
      fill_block(b, kind, false);
      break;
    case 1:
      fill_block(b, kind, true);
      break;
    case 2:
      // The sparse draw leaves b[0] zero about seven times in eight, so this case yields all-zero
      // blocks as well.
      fill_block(b, kind, true);
      for (int i = 1; i < 64; i++) b[i] = 0;
      break;
    default:
      for (int i = 0; i < 64; i++) b[i] = 0;
      b[checkasm::rnd_range(0, 63)] = checkasm::coefficient(kind);
      break;
  }
}

void check_idct_add(quell::IdctAddFunction ref, quell::IdctAddFunction fn, const char *what) {
  // The block is consumed: besides adding the right samples, fn must hand it back with all 64
  // coefficients zero.
  const int16_t zero[64] = {};
  for (int stride : {8, 16, 720, 1440})
    for (int n = 0; n < 2000 && !checkasm::failed(); n++) {
      const int misalign = n % 16;
      checkasm::Guarded<int16_t> want_b(64, n % 8), got_b(64, n % 8);
      fill_idct_block(want_b.data(), n);
      // Copy before either call, since both functions work on their block in place.
      std::memcpy(got_b.data(), want_b.data(), sizeof(int16_t) * 64);
      const size_t len = size_t(8 * stride);
      checkasm::Guarded<uint8_t> before(len, misalign), want(len, misalign), got(len, misalign);
      // Sixteen block patterns against five sample kinds repeat after 80, so 2000 passes run each
      // pairing 25 times per stride.
      checkasm::fill_samples(before.data(), len, n % checkasm::kSampleKinds);
      std::memcpy(want.data(), before.data(), len);
      std::memcpy(got.data(), before.data(), len);
      ref(want_b.data(), want.data(), stride);
      fn(got_b.data(), got.data(), stride);
      checkasm::check_area(before.data(), want.data(), got.data(), stride, 8, 0, 0, 8, 8, what) &&
          checkasm::check_guards(got, what) &&
          checkasm::check_equal(zero, got_b.data(), 64, "the block (left zero)") &&
          checkasm::check_guards(got_b, "the block");
    }
  int16_t src[64], a[64], b[64];
  fill_block(src, 1, true);
  std::vector<uint8_t> p(size_t(8 * 720)), q(p.size());
  checkasm::bench(
      [&] {
        std::memcpy(a, src, sizeof a);
        ref(a, p.data(), 720);
      },
      [&] {
        // The call leaves the block zero, so without this copy later runs would time an empty
        // block.
        std::memcpy(b, src, sizeof b);
        fn(b, q.data(), 720);
      });
}

}  // namespace

CHECKASM_FAMILY(recon) {
  quell::ReconDsp ref, dsp;
  // Flags of 0 select the C functions as reference; dsp gets whatever the CPU flags allow.
  quell::recon_dsp_init(ref, 0);
  quell::recon_dsp_init(dsp, checkasm::cpu_flags());
  if (checkasm::check_func(dsp.add_intra, "add_intra"))
    check_add(ref.add_intra, dsp.add_intra, "add_intra");
  if (checkasm::check_func(dsp.add_inter, "add_inter"))
    check_add(ref.add_inter, dsp.add_inter, "add_inter");
  if (checkasm::check_func(dsp.saturate, "saturate")) check_saturate(ref.saturate, dsp.saturate);
  for (int intra : {0, 1})
    for (int sat : {0, 1}) {
      // The longest name, idct_add_intra_sat, takes 19 bytes with its terminator.
      char name[32];
      std::snprintf(name, sizeof name, "idct_add_%s%s", intra ? "intra" : "inter",
                    sat ? "_sat" : "");
      if (checkasm::check_func(dsp.idct_add[intra][sat], "%s", name))
        check_idct_add(ref.idct_add[intra][sat], dsp.idct_add[intra][sat], name);
    }
}
