// Placeholder until the picture reader lands.
#include "encoder/readpic.h"

#include "encoder/global.h"

namespace quell::enc {
void readframe(Encoder &, const std::string &, const FrameStore &) {}
void border_extend(uint8_t *, int, int, int, int) {}
void conv444to422(const Encoder &, const uint8_t *, uint8_t *) {}
void conv422to420(const Encoder &, const uint8_t *, uint8_t *) {}
int pbm_getc(std::FILE *) { return EOF; }
int pbm_getint(std::FILE *) { return 0; }
}  // namespace quell::enc
