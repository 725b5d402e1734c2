#include "encoder/putbits.h"

namespace quell::enc {

void BitWriter::initbits(std::FILE *out) {
  outfile = out;
  mem.clear();
  outbfr = 0;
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

// The pending bits (fewer than eight, in the low bits of outbfr) and the new
// field are joined in one word and whole bytes are taken from its top.
void BitWriter::putbits(int val, int n) {
  if (n <= 0) return;
  uint64_t v = static_cast<unsigned>(val);
  if (n < 32) v &= (uint64_t{1} << n) - 1;
  int pending = 8 - outcnt + n;  // at most 7 + 32 bits
  const uint64_t acc = (uint64_t{outbfr} << n) | v;
  while (pending >= 8) {
    pending -= 8;
    emit(static_cast<uint8_t>(acc >> pending));
  }
  outbfr = static_cast<unsigned>(acc & ((1u << pending) - 1));
  outcnt = 8 - pending;
}

void BitWriter::alignbits() {
  if (outcnt != 8) putbits(0, outcnt);
}

}  // namespace quell::enc
