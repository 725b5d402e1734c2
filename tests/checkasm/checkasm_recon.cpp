// The decoder's reconstruction variants against C: adding a block into the
// picture at the strides of frame and field blocks, and saturation with
// mismatch control on dense, sparse and extreme blocks.
#include <vector>

#include "decoder/dsp.h"
#include "tests/checkasm/checkasm.h"
#include "tests/checkasm/checkasm_samples.h"

namespace {

using quell::AddBlockFunction;

void fill_block(int16_t b[64], int kind, bool sparse) {
  for (int i = 0; i < 64; i++)
    b[i] = sparse && checkasm::rnd() % 8 ? 0 : checkasm::coefficient(kind);
}

void check_add(AddBlockFunction ref, AddBlockFunction fn, const char *what) {
  for (int stride : {8, 9, 16, 720, 1440})
    for (int kind = 0; kind < checkasm::kCoefficientKinds; kind++)
      for (int rep = 0; rep < 40 && !checkasm::failed(); rep++) {
        int16_t b[64], b_copy[64];
        fill_block(b, kind, false);
        std::memcpy(b_copy, b, sizeof b);
        const size_t len = size_t(8 * stride);
        const int misalign = rep % 16;
        checkasm::Guarded<uint8_t> before(len, misalign), want(len, misalign), got(len, misalign);
        checkasm::fill_samples(before.data(), len, rep % checkasm::kSampleKinds);
        std::memcpy(want.data(), before.data(), len);
        std::memcpy(got.data(), before.data(), len);
        ref(b, want.data(), stride);
        fn(b, got.data(), stride);
        checkasm::check_area(before.data(), want.data(), got.data(), stride, 8, 0, 0, 8, 8, what) &&
            checkasm::check_guards(got, what) &&
            checkasm::check_equal(b_copy, b, 64, "the block (read only)");
      }
  int16_t b[64];
  fill_block(b, 1, false);
  std::vector<uint8_t> p(size_t(8 * 720)), q(p.size());
  checkasm::bench([&] { ref(b, p.data(), 720); }, [&] { fn(b, q.data(), 720); });
}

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
        std::memcpy(a, src, sizeof a);
        ref(a);
      },
      [&] {
        std::memcpy(b, src, sizeof b);
        fn(b);
      });
}

}  // namespace

CHECKASM_FAMILY(recon) {
  quell::ReconDsp ref, dsp;
  quell::recon_dsp_init(ref, 0);
  quell::recon_dsp_init(dsp, checkasm::cpu_flags());
  if (checkasm::check_func(dsp.add_intra, "add_intra"))
    check_add(ref.add_intra, dsp.add_intra, "add_intra");
  if (checkasm::check_func(dsp.add_inter, "add_inter"))
    check_add(ref.add_inter, dsp.add_inter, "add_inter");
  if (checkasm::check_func(dsp.saturate, "saturate")) check_saturate(ref.saturate, dsp.saturate);
}
