// Frame layout and file writing shared by the tools: chrominance named by
// its option value 420, 422 or 444, components Y, U, V in that order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/chroma.h"

namespace quell::tools {

// Suffixes of the component files the encoder reads and the decoder writes.
inline constexpr const char *kComponentSuffix[3] = {".Y", ".U", ".V"};

inline constexpr int chroma_format_of(int chroma) {
  return chroma == 444 ? CHROMA444 : chroma == 422 ? CHROMA422 : CHROMA420;
}

// Width and height of component c (0 is luminance) of a w x h frame.
inline constexpr int plane_width(int c, int w, int chroma) {
  return c ? chroma_width(w, chroma_format_of(chroma)) : w;
}
inline constexpr int plane_height(int c, int h, int chroma) {
  return c ? chroma_height(h, chroma_format_of(chroma)) : h;
}

inline bool write_all(std::FILE *f, const std::vector<uint8_t> &v) {
  return v.empty() || std::fwrite(v.data(), 1, v.size(), f) == v.size();
}

// Creates `name` and lets body(FILE *) fill it; false when either fails.
template <class Body>
bool write_file(const std::string &name, Body &&body) {
  std::FILE *f = std::fopen(name.c_str(), "wb");
  if (!f) return false;
  bool ok = body(f);
  return std::fclose(f) == 0 && ok;
}

}  // namespace quell::tools
