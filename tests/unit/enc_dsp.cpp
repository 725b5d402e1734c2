// The encoder's kernel tables as its context holds them: a fresh table is
// all C, flags 0 bring a table filled for every level back to C, and a
// build without SIMD kernels gives C for any flags.
#include <gtest/gtest.h>

#include "encoder/dsp.h"

namespace {

using namespace quell::enc;

void expect_c(const EncoderDsp &d, const char *what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(d.motion.dist1, &dist1_c);
  EXPECT_EQ(d.motion.dist2, &dist2_c);
  EXPECT_EQ(d.motion.bdist1, &bdist1_c);
  EXPECT_EQ(d.motion.bdist2, &bdist2_c);
  EXPECT_EQ(d.motion.variance, &variance_c);
  EXPECT_EQ(d.motion.sblk_sums, &sblk_sums_c);
  EXPECT_EQ(d.motion.half_sad9, &half_sad9_c);
  EXPECT_EQ(d.motion.sad_row, &sad_row_c);
  EXPECT_EQ(d.motion.add_rows, &add_rows_c);
  EXPECT_EQ(d.motion.equal_mask, &equal_mask_c);
  EXPECT_EQ(d.fdct.fdct, &fdct_c);
  EXPECT_EQ(d.quant.quant_intra, &quant_intra_c);
  EXPECT_EQ(d.quant.quant_non_intra, &quant_non_intra_c);
  EXPECT_EQ(d.quant.iquant_intra, &iquant_intra_c);
  EXPECT_EQ(d.quant.iquant_non_intra, &iquant_non_intra_c);
  // the shared families (their whole tables are checked in common_dsp_init)
  EXPECT_EQ(d.idct.idct, &quell::Fast_IDCT_c);
  EXPECT_EQ(d.mc.pred[0][0][0], (&quell::pred_c<0, 0, false, 8>));
  EXPECT_EQ(d.mc.pred[1][1][0], (&quell::pred_c<0, 1, true, 8>));
  EXPECT_EQ(d.mc.pred[2][0][1], (&quell::pred_c<1, 0, false, 16>));
  EXPECT_EQ(d.mc.pred[3][1][1], (&quell::pred_c<1, 1, true, 16>));
  EXPECT_EQ(d.recon.add_inter, &quell::add_inter_c);
}

TEST(EncoderDsp, FreshAndFlagsZeroGiveOnlyTheCEntries) {
  EncoderDsp d;
  expect_c(d, "fresh");
  encoder_dsp_init(d, ~0u);
  encoder_dsp_init(d, 0);
  expect_c(d, "refilled with flags 0");
}

TEST(EncoderDsp, WithoutSimdKernelsEveryFlagGivesC) {
  if (QUELL_HAVE_X86_SIMD) GTEST_SKIP() << "this build has SIMD kernels";
  EncoderDsp d;
  encoder_dsp_init(d, ~0u);
  expect_c(d, "all flags");
}

}  // namespace
