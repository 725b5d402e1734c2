// Placeholder until the forward DCT lands.
#include "encoder/fdctref.h"

namespace quell::enc {
void init_fdct() {}
void fdct(int16_t *) {}
}  // namespace quell::enc
