// Implementations behind Fast_IDCT. All give identical results for every
// input block; Initialize_Fast_IDCT picks the fastest this machine runs.
#pragma once

#include <cstdint>
#include <vector>

namespace quell {

using IdctFunction = void (*)(int16_t *block);

struct IdctVariant {
  const char *name;
  IdctFunction run;
};

// Plain scalar reference.
void Fast_IDCT_c(int16_t *block);
// Eight rows (then eight columns) at once in 32-bit lanes; x86-64 only.
void Fast_IDCT_avx2(int16_t *block);

// The reference first, then every variant this machine can run.
std::vector<IdctVariant> Fast_IDCT_variants();

}  // namespace quell
