// Forward DCT (double precision).
#pragma once

#include <cstdint>

namespace quell::enc {

void init_fdct();
void fdct(int16_t *block);

}  // namespace quell::enc
