// Placeholder until the frame writers land.
#include "decoder/store.h"

namespace quell::dec {
void Write_Frame(Decoder &, uint8_t *[], int) {}
void store_one(Decoder &, const std::string &, uint8_t *[], int, int, int) {}
void conv422to444(const Decoder &, const uint8_t *, uint8_t *) {}
void conv420to422(const Decoder &, const uint8_t *, uint8_t *) {}
}  // namespace quell::dec
