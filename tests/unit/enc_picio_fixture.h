// Helpers for the picture input/output and statistics tests: an encoder
// context with coded sizes and frame stores, and scratch files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "encoder/global.h"

namespace quell::enc::test {

using Bytes = std::vector<uint8_t>;

// An encoder sized for one picture, with one frame store pre-filled with
// `fill`.
struct PicEncoder {
  std::unique_ptr<Encoder> ctx = std::make_unique<Encoder>();
  Encoder &e = *ctx;
  std::vector<Bytes> planes;

  PicEncoder(int w, int h, int chroma_format, bool interlaced = false) {
    e.param.horizontal_size = w;
    e.param.vertical_size = h;
    e.param.chroma_format = chroma_format;
    e.param.prog_frame = interlaced ? 0 : 1;
    e.param.prog_seq = e.param.prog_frame;
    e.geom = make_geometry(e.param);
    e.param.matrix_coefficients = 5;
  }

  // A new frame store whose samples all hold `fill`.
  FrameStore frame(uint8_t fill = 0xAA) {
    FrameStore f;
    for (int c = 0; c < 3; c++) {
      size_t n = c ? static_cast<size_t>(e.geom.chrom_width) * e.geom.chrom_height
                   : static_cast<size_t>(e.geom.width) * e.geom.height;
      planes.emplace_back(n, fill);
      f[c] = planes.back().data();
    }
    return f;
  }
  int stride(int c) const { return c ? e.geom.chrom_width : e.geom.width; }
  int active_w(int c) const {
    return c == 0 || e.param.chroma_format == CHROMA444 ? e.param.horizontal_size
                                                        : e.param.horizontal_size >> 1;
  }
  int active_h(int c) const {
    return c && e.param.chroma_format == CHROMA420 ? e.param.vertical_size >> 1
                                                   : e.param.vertical_size;
  }
};

// A scratch directory removed with its files at the end of the test.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    char tmpl[] = "/tmp/quell_picio_XXXXXX";
    const char *p = mkdtemp(tmpl);
    EXPECT_NE(p, nullptr);
    path = p ? p : "/tmp";
  }
  ~ScratchDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << path;
  }
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

inline void write_file(const std::string &name, const Bytes &data) {
  std::FILE *f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr) << name;
  if (!data.empty()) {
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  }
  std::fclose(f);
}

inline void write_file(const std::string &name, const std::string &data) {
  write_file(name, Bytes(data.begin(), data.end()));
}

inline Bytes read_file(const std::string &name) {
  Bytes out;
  std::FILE *f = std::fopen(name.c_str(), "rb");
  if (!f) return out;
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return out;
}

inline bool file_exists(const std::string &name) {
  std::FILE *f = std::fopen(name.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

}  // namespace quell::enc::test
