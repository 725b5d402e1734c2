#include "encoder/putbits.h"

namespace quell::enc {

void BitWriter::initbits(std::FILE *out) {
  outfile = out;
  mem.clear();
  outcnt = 8;
  bytecnt = 0;
}

void BitWriter::emit(uint8_t byte) {
  if (outfile)
    std::putc(byte, outfile);
  else
    mem.push_back(byte);
  bytecnt++;
}

void BitWriter::putbits(int val, int n) {
  unsigned v = static_cast<unsigned>(val);
  for (int i = n - 1; i >= 0; i--) {
    outbfr = (outbfr << 1) | ((v >> i) & 1u);
    if (--outcnt == 0) {
      emit(static_cast<uint8_t>(outbfr));
      outcnt = 8;
    }
  }
}

void BitWriter::alignbits() {
  if (outcnt != 8) putbits(0, outcnt);
}

}  // namespace quell::enc
