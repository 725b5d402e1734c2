// The QUELL_CPUMASK reader and the masked flags.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/cpu.h"

namespace {

using namespace quell;

TEST(CpuMask, ReadsLevelsNumbersAndRejectsTheRest) {
  // All bits set masks nothing, so unset, empty or unreadable text leaves every detected feature
  // on. Names are case-sensitive and include the lower levels; a number is taken as the mask
  // itself, and a sign, a trailing letter or an overflow rejects it.
  constexpr unsigned all = ~0u;
  const struct {
    const char *text;
    unsigned mask;
  } cases[] = {
      {nullptr, all},
      {"", all},
      {"0", 0},
      {"sse2", QUELL_CPU_SSE2},
      {"sse41", QUELL_CPU_SSE2 | QUELL_CPU_SSE41},
      {"avx2", QUELL_CPU_SSE2 | QUELL_CPU_SSE41 | QUELL_CPU_AVX2},
      {"3", QUELL_CPU_SSE2 | QUELL_CPU_SSE41},
      {"0x4", QUELL_CPU_AVX2},
      {"avx", all},
      {"AVX2", all},
      {"2x", all},
      {"-1", all},
      {"99999999999999999999", all},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cpu_mask_parse(c.text), c.mask) << (c.text ? c.text : "(unset)");
}

TEST(CpuMask, FlagsAreDetectedFlagsMasked) {
  const unsigned detected = cpu_detect();
  // Each level implies the ones below it.
  if (detected & QUELL_CPU_AVX2) {
    EXPECT_TRUE(detected & QUELL_CPU_SSE41);
  }
  if (detected & QUELL_CPU_SSE41) {
    EXPECT_TRUE(detected & QUELL_CPU_SSE2);
  }
  const char *saved = std::getenv("QUELL_CPUMASK");
  // Copied because setenv may invalidate the pointer from getenv; saved is afterwards only tested
  // for null.
  const std::string keep = saved ? saved : "";
  setenv("QUELL_CPUMASK", "0", 1);
  // The differing results expected below require cpu_flags to follow the variable on each call,
  // not keep its first answer.
  EXPECT_EQ(cpu_flags(), 0u);
  setenv("QUELL_CPUMASK", "sse2", 1);
  EXPECT_EQ(cpu_flags(), detected & QUELL_CPU_SSE2);
  unsetenv("QUELL_CPUMASK");
  EXPECT_EQ(cpu_flags(), detected);
  if (saved) setenv("QUELL_CPUMASK", keep.c_str(), 1);
}

}  // namespace
