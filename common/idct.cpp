// Placeholder until the integer inverse DCT lands.
#include "common/idct.h"

namespace quell {
void Initialize_Fast_IDCT() {}
void Fast_IDCT(int16_t *) {}
}  // namespace quell
