// Forward DCT (double precision).
#pragma once

#include <cstdint>
#include <vector>

namespace quell::enc {

// Fills the basis tables and chooses the fastest variant; call once first.
void init_fdct();
void fdct(int16_t *block);

// The scalar reference, and every variant this machine can run (the
// reference first, the one in use last); all give identical coefficients.
void fdct_c(int16_t *block);
struct FdctVariant {
  const char *name;
  void (*run)(int16_t *block);
};
std::vector<FdctVariant> fdct_variants();

}  // namespace quell::enc
