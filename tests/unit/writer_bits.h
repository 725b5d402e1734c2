// Test helpers for the bitstream writers: the bits an encoder context has
// written, as a string of '0' and '1', and a bit-by-bit prefix-code reader
// built from code words given as strings ("0000 0011 01").
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "encoder/global.h"

namespace quell::test {

// Code word text with the spaces removed.
inline std::string bits(const std::string &text) {
  std::string s;
  for (char c : text)
    if (c == '0' || c == '1') s += c;
  return s;
}

// A fresh encoder context whose bit writer keeps its bytes in memory.
inline std::unique_ptr<enc::Encoder> make_encoder(int mpeg1 = 0) {
  auto e = std::make_unique<enc::Encoder>();
  e->bits.initbits();
  e->param.mpeg1 = mpeg1;
  return e;
}

// Every bit written so far (pending bits included). Completes the last byte.
inline std::string written(enc::BitWriter &w) {
  const int64_t n = w.bitcount();
  w.alignbits();
  std::string s;
  for (uint8_t b : w.bytes())
    for (int i = 7; i >= 0; i--) s += ((b >> i) & 1) ? '1' : '0';
  s.resize(static_cast<size_t>(n));
  return s;
}

inline std::string code_string(unsigned code, int len) {
  std::string s;
  for (int i = len - 1; i >= 0; i--) s += ((code >> i) & 1) ? '1' : '0';
  return s;
}

// Reads a stream of bits one at a time.
struct BitReader {
  std::string s;
  size_t pos = 0;
  int get(int n) {
    int v = 0;
    for (int i = 0; i < n; i++) {
      if (pos >= s.size()) {
        ADD_FAILURE() << "read past the end of " << s;
        return v;
      }
      v = (v << 1) | (s[pos++] == '1');
    }
    return v;
  }
  bool at_end() const { return pos == s.size(); }
};

// A prefix code given by its code words; decode() reads bit by bit until the
// bits read so far form a code word and returns that word's value.
template <typename Value>
class PrefixCode {
 public:
  PrefixCode(std::initializer_list<std::pair<const char *, Value>> words) {
    for (const auto &[text, value] : words) {
      std::string c = bits(text);
      EXPECT_TRUE(table_.emplace(c, value).second) << "duplicate code word " << c;
    }
  }
  const std::map<std::string, Value> &words() const { return table_; }

  // Fails (and returns false) when no code word matches within 32 bits.
  bool decode(BitReader &r, Value *out) const {
    std::string prefix;
    while (prefix.size() < 32 && r.pos < r.s.size()) {
      prefix += r.s[r.pos++];
      auto it = table_.find(prefix);
      if (it != table_.end()) {
        *out = it->second;
        return true;
      }
    }
    ADD_FAILURE() << "no code word matches " << prefix;
    return false;
  }

 private:
  std::map<std::string, Value> table_;
};

// No code word of the list is a prefix of another.
inline void expect_prefix_free(const std::vector<std::string> &codes, const char *what) {
  for (size_t a = 0; a < codes.size(); a++)
    for (size_t b = 0; b < codes.size(); b++)
      if (a != b && codes[b].compare(0, codes[a].size(), codes[a]) == 0)
        ADD_FAILURE() << what << ": " << codes[a] << " is a prefix of " << codes[b];
}

}  // namespace quell::test
