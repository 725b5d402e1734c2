// Placeholder until the macroblock transform lands.
#include "encoder/transfrm.h"

namespace quell::enc {
BlockPlace block_place(const Encoder &, int, int, int, int) { return {0, 0, 0}; }
void dct_type_estimation(const Encoder &, const uint8_t *, const uint8_t *, macroblock_info *) {}
void transform(const Encoder &, const FrameStore &, const FrameStore &, const macroblock_info *,
               Block *) {}
void itransform(const Encoder &, const FrameStore &, const FrameStore &, const macroblock_info *,
                Block *) {}
}  // namespace quell::enc
