// The initialisers of the shared kernel tables: flags 0 give exactly the C
// entries, whatever the table held before; so does any flag in a build
// without SIMD kernels.
#include <gtest/gtest.h>

#include <cstring>

#include "common/idct.h"
#include "common/mc.h"

namespace {

using namespace quell;

// The C table, entry by entry.
McDsp mc_c() {
  McDsp c;
  c.pred[0][0][0] = pred_c<0, 0, false, 8>, c.pred[0][0][1] = pred_c<0, 0, false, 16>;
  c.pred[0][1][0] = pred_c<0, 0, true, 8>, c.pred[0][1][1] = pred_c<0, 0, true, 16>;
  c.pred[1][0][0] = pred_c<0, 1, false, 8>, c.pred[1][0][1] = pred_c<0, 1, false, 16>;
  c.pred[1][1][0] = pred_c<0, 1, true, 8>, c.pred[1][1][1] = pred_c<0, 1, true, 16>;
  c.pred[2][0][0] = pred_c<1, 0, false, 8>, c.pred[2][0][1] = pred_c<1, 0, false, 16>;
  c.pred[2][1][0] = pred_c<1, 0, true, 8>, c.pred[2][1][1] = pred_c<1, 0, true, 16>;
  c.pred[3][0][0] = pred_c<1, 1, false, 8>, c.pred[3][0][1] = pred_c<1, 1, false, 16>;
  c.pred[3][1][0] = pred_c<1, 1, true, 8>, c.pred[3][1][1] = pred_c<1, 1, true, 16>;
  return c;
}

void expect_mc_c(const McDsp &dsp, const char *what) {
  const McDsp c = mc_c();
  for (int k = 0; k < 4; k++)
    for (int avg = 0; avg < 2; avg++)
      for (int wide = 0; wide < 2; wide++)
        EXPECT_EQ(dsp.pred[k][avg][wide], c.pred[k][avg][wide])
            << what << ": pred[" << k << "][" << avg << "][" << wide << "]";
}

TEST(DspInit, FlagsZeroGiveOnlyTheCEntries) {
  IdctDsp idct;
  McDsp mc;
  std::memset(&idct, 0xff, sizeof idct);  // no entry may keep a stale value
  std::memset(&mc, 0xff, sizeof mc);
  idct_dsp_init(idct, 0);
  mc_dsp_init(mc, 0);
  EXPECT_EQ(idct.idct, Fast_IDCT_c);
  expect_mc_c(mc, "flags 0");

  // From a table filled for every level back down to C.
  idct_dsp_init(idct, ~0u);
  mc_dsp_init(mc, ~0u);
  idct_dsp_init(idct, 0);
  mc_dsp_init(mc, 0);
  EXPECT_EQ(idct.idct, Fast_IDCT_c);
  expect_mc_c(mc, "refilled with flags 0");
}

TEST(DspInit, WithoutSimdKernelsEveryFlagGivesC) {
  if (QUELL_HAVE_X86_SIMD) GTEST_SKIP() << "this build has SIMD kernels";
  IdctDsp idct;
  McDsp mc;
  idct_dsp_init(idct, ~0u);
  mc_dsp_init(mc, ~0u);
  EXPECT_EQ(idct.idct, Fast_IDCT_c);
  expect_mc_c(mc, "all flags");
}

}  // namespace
