// Lengths in bits of the block codes the writers of encoder/putvlc.h emit
// (sign bits and escapes included), for rate estimates that must match what
// the stream will carry. Built at compile time from the writer's tables.
#pragma once

#include <cstdint>

#include "encoder/vlctab.h"

namespace quell::enc {

namespace vlc_length {

// [vlcformat][run][level], run 0 .. 31, level 1 .. 40: code word plus sign,
// 0 where the pair has no code word.
struct RunLevelLengths {
  uint8_t len[2][32][41];
  constexpr RunLevelLengths() : len() {
    for (int f = 0; f < 2; f++)
      for (int run = 0; run < 32; run++)
        for (int level = 1; level <= 40; level++) {
          vlc_code c{0, 0};
          if (run < 2)
            c = f ? dct_code_tab1a[run][level - 1] : dct_code_tab1[run][level - 1];
          else if (level < 6)
            c = f ? dct_code_tab2a[run - 2][level - 1] : dct_code_tab2[run - 2][level - 1];
          len[f][run][level] = static_cast<uint8_t>(c.len ? c.len + 1 : 0);
        }
  }
};
inline constexpr RunLevelLengths run_level_lengths;

}  // namespace vlc_length

// An escape for a level of magnitude `level`: code, run, then 12 bits
// (MPEG-2) or 8 bits, 16 beyond 127 (MPEG-1).
constexpr int escape_bits(int level, int mpeg1) {
  const int fixed = dct_escape.len + vlc::escape_run_bits;
  if (!mpeg1) return fixed + vlc::escape_level_bits_mpeg2;
  return fixed + (level > 127 ? 2 : 1) * vlc::escape_level_bits_mpeg1;
}

// One run/level pair as putAC writes it, for 0 <= run <= 63 and a level of
// magnitude 1 .. 2047 (255 in MPEG-1).
inline int ac_bits(int run, int level, int vlcformat, int mpeg1) {
  if (run < 32 && level <= 40) {
    const int n = vlc_length::run_level_lengths.len[vlcformat][run][level];
    if (n) return n;
  }
  return escape_bits(level, mpeg1);
}

// The first pair of a non-intra block, as putACfirst writes it.
inline int first_ac_bits(int run, int level, int mpeg1) {
  return run == 0 && level == 1 ? dct_first.len + 1 : ac_bits(run, level, 0, mpeg1);
}

// end_of_block of table zero or one.
constexpr int eob_bits(int vlcformat) { return dct_eob[vlcformat ? 1 : 0].len; }

}  // namespace quell::enc
