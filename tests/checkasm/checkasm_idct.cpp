// The inverse DCT variants against the C version: every DC-only block,
// random ordinary, sparse, saturating and hostile blocks, at every alignment
// a caller's block array can have.
#include "common/idct.h"
#include "tests/checkasm/checkasm.h"

namespace {

constexpr int16_t kExtremes[] = {-32768, -32767, -2048, -2047, -256, -1,
                                 0,      1,      255,   2047,  2048, 32767};

int16_t extreme() { return kExtremes[checkasm::rnd_range(0, 11)]; }

// Block n of the random set, in one of several shapes.
void random_block(int n, int16_t blk[64]) {
  for (int k = 0; k < 64; k++) blk[k] = 0;
  switch (n % 6) {
    case 0:  // anything at all
      checkasm::fill_random(blk, 64, -32768, 32767);
      break;
    case 1:  // coefficients a stream can carry
      checkasm::fill_random(blk, 64, -2048, 2047);
      break;
    case 2:  // saturating values everywhere
      for (int k = 0; k < 64; k++) blk[k] = extreme();
      break;
    case 3:  // sparse, as after quantisation
      for (int k = 0, m = checkasm::rnd_range(1, 8); k < m; k++)
        blk[checkasm::rnd_range(0, 63)] = int16_t(checkasm::rnd_range(-40, 40));
      break;
    case 4:  // one row or one column only
      for (int k = 0, line = checkasm::rnd_range(0, 7); k < 8; k++)
        blk[n % 12 < 6 ? 8 * k + line : 8 * line + k] = int16_t(checkasm::rnd_range(-2048, 2047));
      break;
    default:  // a lone coefficient anywhere
      blk[checkasm::rnd_range(0, 63)] = checkasm::rnd_range(0, 2) ? extreme() : 1;
      break;
  }
}

// Runs both on copies of src at `misalign` elements past an aligned start.
bool compare(const quell::IdctDsp &ref, const quell::IdctDsp &dsp, const int16_t src[64],
             int misalign) {
  checkasm::Guarded<int16_t> want(64, misalign), got(64, misalign);
  std::memcpy(want.data(), src, sizeof(int16_t) * 64);
  std::memcpy(got.data(), src, sizeof(int16_t) * 64);
  ref.idct(want.data());
  dsp.idct(got.data());
  return checkasm::check_equal(want.data(), got.data(), 64, "block") &&
         checkasm::check_guards(got, "block");
}

}  // namespace

CHECKASM_FAMILY(idct) {
  quell::IdctDsp ref, dsp;
  quell::idct_dsp_init(ref, 0);
  quell::idct_dsp_init(dsp, checkasm::cpu_flags());
  if (!checkasm::check_func(dsp.idct, "idct")) return;
  int16_t src[64] = {};
  for (int dc = -32768; dc <= 32767 && !checkasm::failed(); dc++) {
    src[0] = int16_t(dc);
    compare(ref, dsp, src, 0);
  }
  for (int n = 0; n < 20000 && !checkasm::failed(); n++) {
    random_block(n, src);
    compare(ref, dsp, src, n % 8);
  }
  random_block(1, src);
  int16_t a[64], b[64];
  checkasm::bench(
      [&] {
        std::memcpy(a, src, sizeof a);
        ref.idct(a);
      },
      [&] {
        std::memcpy(b, src, sizeof b);
        dsp.idct(b);
      });
}
