// The forward DCT variants against the C version: residuals, intra
// samples, blocks whose coefficients wrap in 16 bits, blocks with zero rows,
// lone coefficients (exact halves among them), at every alignment a block
// array can have.
#include <cstring>

#include "encoder/fdctref.h"
#include "tests/checkasm/checkasm.h"

using quell::enc::FdctDsp;

namespace {

void random_block(int n, int16_t blk[64]) {
  std::memset(blk, 0, 64 * sizeof(int16_t));
  switch (n % 6) {
    case 0:  // prediction residuals
      checkasm::fill_random(blk, 64, -255, 255);
      break;
    case 1:  // intra samples
      checkasm::fill_random(blk, 64, 0, 255);
      break;
    case 2:  // anything at all: coefficients far outside 16 bits
      checkasm::fill_random(blk, 64, -32768, 32767);
      break;
    case 3:  // the extremes only
      for (int k = 0; k < 64; k++) blk[k] = checkasm::rnd() & 1 ? 32767 : -32768;
      break;
    case 4:  // every other row zero, the rest sparse
      for (int k = 0; k < 64; k++)
        if ((k / 8) % 2 == n / 6 % 2 && checkasm::rnd() % 3 == 0)
          blk[k] = int16_t(checkasm::rnd_range(-255, 255));
      break;
    default:  // a lone sample: multiples of 4 give exact halves
      blk[checkasm::rnd_range(0, 63)] = int16_t(4 * checkasm::rnd_range(-64, 64));
      break;
  }
}

bool compare(const FdctDsp &ref, const FdctDsp &dsp, const int16_t src[64], int misalign) {
  checkasm::Guarded<int16_t> want(64, misalign), got(64, misalign);
  std::memcpy(want.data(), src, 64 * sizeof(int16_t));
  std::memcpy(got.data(), src, 64 * sizeof(int16_t));
  quell::enc::fdct(ref, want.data());
  quell::enc::fdct(dsp, got.data());
  return checkasm::check_equal(want.data(), got.data(), 64, "block") &&
         checkasm::check_guards(got, "block");
}

}  // namespace

CHECKASM_FAMILY(fdct) {
  FdctDsp ref, dsp;
  quell::enc::fdct_dsp_init(ref, 0);
  quell::enc::fdct_dsp_init(dsp, checkasm::cpu_flags());
  if (!checkasm::check_func(dsp.fdct, "fdct")) return;
  int16_t src[64];
  for (int n = 0; n < 20000 && !checkasm::failed(); n++) {
    random_block(n, src);
    compare(ref, dsp, src, n % 8);
  }
  random_block(0, src);
  int16_t a[64], b[64];
  checkasm::bench(
      [&] {
        std::memcpy(a, src, sizeof a);
        quell::enc::fdct(ref, a);
      },
      [&] {
        std::memcpy(b, src, sizeof b);
        quell::enc::fdct(dsp, b);
      });
}
