#include "encoder/putbits.h"

#include <cstdio>

#include "common/fatal.h"

namespace quell::enc {

void BitWriter::initbits(std::FILE *out) {
  outfile = out;
  mem.clear();
  held.clear();
  held_from = -1;
  held_lead = 0;
  outbfr = 0;
  outcnt = 8;
  bytecnt = 0;
}

// Only the thread that codes the pictures writes the stream, so the byte
// needs no lock of the stream.
void BitWriter::send(uint8_t byte) {
  if (outfile)
    putc_unlocked(byte, outfile);
  else
    mem.push_back(byte);
}

void BitWriter::emit(uint8_t byte) {
  if (holding())
    held.push_back(byte);
  else
    send(byte);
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

void BitWriter::append(const BitWriter &w) {
  if (outcnt == 8 && !holding() && outfile) {
    if (!w.mem.empty()) std::fwrite(w.mem.data(), 1, w.mem.size(), outfile);
    bytecnt += static_cast<int64_t>(w.mem.size());
  } else if (outcnt == 8) {
    for (uint8_t byte : w.mem) emit(byte);
  } else {
    for (uint8_t byte : w.mem) putbits(byte, 8);
  }
  if (w.outcnt != 8) putbits(static_cast<int>(w.outbfr), 8 - w.outcnt);
}

void BitWriter::alignbits() {
  if (outcnt != 8) putbits(0, outcnt);
}

void BitWriter::hold() {
  if (holding()) return;
  held_from = bytecnt;
  held_lead = outcnt != 8 ? 1 : 0;
}

void BitWriter::release(int64_t zero_bytes) {
  if (zero_bytes > 0 && held.size() < static_cast<size_t>(held_lead))
    throw FatalError("bit writer: stuffing inside a partial byte", 1);
  size_t i = 0;
  for (; i < static_cast<size_t>(held_lead) && i < held.size(); i++) send(held[i]);
  for (int64_t z = 0; z < zero_bytes; z++) send(0);
  bytecnt += zero_bytes;
  for (; i < held.size(); i++) send(held[i]);
  held.clear();
  held_from = -1;
}

void BitWriter::rollback(const Mark &m) {
  if (!holding() || m.bytes < held_from)
    throw FatalError("bit writer: rollback past held bytes", 1);
  held.resize(static_cast<size_t>(m.bytes - held_from));
  bytecnt = m.bytes;
  outbfr = m.bfr;
  outcnt = m.cnt;
}

}  // namespace quell::enc
