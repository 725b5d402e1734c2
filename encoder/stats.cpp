// Placeholder until the statistics land.
#include "encoder/stats.h"

#include "encoder/global.h"

namespace quell::enc {
void calcSNR1(const uint8_t *, const uint8_t *, int, int, int, double *pv, double *pe) {
  *pv = 0;
  *pe = 0;
}
void calcSNR(const Encoder &, const FrameStore &, const FrameStore &) {}
void stats(const Encoder &) {}
}  // namespace quell::enc
