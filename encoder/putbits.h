// Bit writer: packs fields most significant bit first and hands whole bytes
// to the output stream (or keeps them in memory when no stream is attached).
// Bytes can be held back: the VBV model decides only at the next picture
// header how many zero bytes of stuffing belong before the held bytes, and
// a held macroblock can be taken back and coded again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace quell::enc {

class BitWriter {
 public:
  void initbits(std::FILE *out = nullptr);
  void putbits(int val, int n);
  void alignbits();
  int64_t bitcount() const { return 8 * bytecnt + 8 - outcnt; }

  // From hold() on, bytes are kept back until release(), which puts
  // zero_bytes zero bytes where hold() was called (after the byte that was
  // being filled then) and sends what was kept.
  void hold();
  void release(int64_t zero_bytes = 0);
  bool holding() const { return held_from >= 0; }

  // A position to come back to while holding: rollback() forgets every bit
  // written after mark().
  struct Mark {
    int64_t bytes = 0;
    unsigned bfr = 0;
    int cnt = 8;
  };
  Mark mark() const { return {bytecnt, outbfr, outcnt}; }
  void rollback(const Mark &m);

  // Appends every bit that w (a writer kept in memory) holds, its last
  // partial byte included: a slice coded apart joins the stream.
  void append(const BitWriter &w);

  // Bytes kept in memory when no stream is attached (tests).
  const std::vector<uint8_t> &bytes() const { return mem; }

 private:
  void emit(uint8_t byte);
  void send(uint8_t byte);
  std::FILE *outfile = nullptr;
  std::vector<uint8_t> mem;
  std::vector<uint8_t> held;
  int64_t held_from = -1;  // byte count where holding began; -1 when not holding
  int held_lead = 0;       // held bytes before the stuffing point: the partial byte
  unsigned outbfr = 0;
  int outcnt = 8;
  int64_t bytecnt = 0;
};

}  // namespace quell::enc
