// Frame layout shared by the tools: chrominance named by its option value
// 420, 422 or 444, components Y, U, V in that order.
#pragma once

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

}  // namespace quell::tools
