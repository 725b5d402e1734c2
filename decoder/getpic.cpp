// Placeholder until picture decoding lands.
#include "decoder/getpic.h"

namespace quell::dec {
void Decode_Picture(Decoder &, int, int) {}
void Output_Last_Frame_of_Sequence(Decoder &, int) {}
}  // namespace quell::dec
