// Placeholder until the sequence loop lands.
#include "encoder/putseq.h"

namespace quell::enc {
void putseq(Encoder &) {}
}  // namespace quell::enc
