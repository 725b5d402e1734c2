// Placeholder until the picture writer lands.
#include "encoder/writepic.h"

#include "encoder/global.h"

namespace quell::enc {
void writeframe(const Encoder &, const std::string &, const FrameStore &) {}
}  // namespace quell::enc
