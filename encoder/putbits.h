// Bit writer: packs fields most significant bit first and hands whole bytes
// to the output stream (or keeps them in memory when no stream is attached).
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

  // Bytes kept in memory when no stream is attached (tests).
  const std::vector<uint8_t> &bytes() const { return mem; }

 private:
  void emit(uint8_t byte);
  std::FILE *outfile = nullptr;
  std::vector<uint8_t> mem;
  unsigned outbfr = 0;
  int outcnt = 8;
  int64_t bytecnt = 0;
};

}  // namespace quell::enc
