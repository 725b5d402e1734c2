// File-name patterns given by users ("rec%d", "frame%03d%c") are data, never
// printf formats. NamePattern accepts at most one integer conversion (flags,
// width and precision allowed), optionally followed by one %c when the caller
// supplies a character, plus any number of %%; anything else is refused.
#pragma once

#include <string>
#include <vector>

namespace quell {

class NamePattern {
 public:
  // Throws FatalError(why) for a pattern this class cannot expand safely.
  // `allow_char`: the caller passes a character after the integer.
  NamePattern(const std::string &pattern, bool allow_char);

  // Returns the reason a pattern is refused, or the empty string when valid.
  static std::string check(const std::string &pattern, bool allow_char);

  std::string expand(int number, char ch = 'f') const;
  const std::string &text() const { return text_; }

 private:
  struct Piece {
    enum Kind { Literal, Integer, Char } kind;
    std::string text;  // literal text, or the validated conversion spec
  };
  static std::string parse(const std::string &pattern, bool allow_char, std::vector<Piece> *out);
  std::string text_;
  std::vector<Piece> pieces_;
};

}  // namespace quell
