// Helpers for decoder unit tests: a decoder reading a crafted byte buffer
// through a temporary file, and a bit packer to craft streams with.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "decoder/getbits.h"
#include "decoder/global.h"

namespace quell::dec::test {

using Bytes = std::vector<uint8_t>;

// Writes `data` to a fresh temporary file and returns its name.
inline std::string Temp_File(const Bytes &data) {
  char name[] = "/tmp/quell_dec_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t r = write(fd, data.data() + done, data.size() - done);
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  close(fd);
  return name;
}

// A decoder whose base layer reads `data`; removes its file on destruction.
struct Stream {
  std::unique_ptr<Decoder> d = std::make_unique<Decoder>();
  std::string path;
  explicit Stream(const Bytes &data, bool system = false) {
    path = Temp_File(data);
    d->base.infile = open(path.c_str(), O_RDONLY);
    EXPECT_GE(d->base.infile, 0);
    d->ld = &d->base;
    d->System_Stream_Flag = system ? 1 : 0;
    d->opt.Quiet_Flag = 1;
    Initialize_Buffer(*d);
  }
  ~Stream() {
    close(d->base.infile);
    std::remove(path.c_str());
  }
  Decoder &operator*() { return *d; }
};

// Packs fields most significant bit first.
struct BitPacker {
  Bytes out;
  int free_bits = 0;  // unused low bits of the last byte
  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (free_bits == 0) {
        out.push_back(0);
        free_bits = 8;
      }
      --free_bits;
      if ((value >> i) & 1) out.back() |= static_cast<uint8_t>(1u << free_bits);
    }
  }
  // Appends a code word written as text ("0000 0011 01"); other characters are ignored.
  void put_bits(const std::string &bits) {
    for (char c : bits)
      if (c == '0' || c == '1') put(c == '1', 1);
  }
  void align() { free_bits = 0; }  // zero stuffing to the byte boundary
  void start_code(uint32_t code) {
    align();
    put(0x000001, 24);
    put(code & 0xff, 8);
  }
  void bytes(const Bytes &b) {
    align();
    out.insert(out.end(), b.begin(), b.end());
  }
};

}  // namespace quell::dec::test
