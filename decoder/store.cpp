// Placeholder until the frame writers land.
#include "decoder/store.h"

namespace quell::dec {
void Write_Frame(Decoder &, uint8_t *[], int) {}
}  // namespace quell::dec
