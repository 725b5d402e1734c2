/*
 * Splits a user's file name pattern into literal and conversion pieces, then builds names by
 * handing snprintf one conversion at a time. One parser serves both entry points: check passes no
 * output list and gets only the reason for a refusal, while the constructor keeps the pieces and
 * throws. Since expand needs a constructed object, it formats only specs the parser has accepted.
 */
#include "common/pattern.h"

#include <cstdio>

#include "common/fatal.h"

namespace quell {

namespace {
constexpr int kMaxField = 64;  // widest width or precision we accept
}

std::string NamePattern::parse(const std::string &p, bool allow_char, std::vector<Piece> *out) {
  bool have_int = false, have_char = false;
  std::string lit;
  // Ends the pending literal before a conversion is stored, so pieces stay in pattern order:
  // "rec%03d" gives "rec", then "%03d". An empty literal adds no piece.
  auto flush = [&] {
    if (!lit.empty() && out) out->push_back({Piece::Literal, lit});
    lit.clear();
  };
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] != '%') {
      lit += p[i];
      continue;
    }
    size_t start = i++;
    if (i < p.size() && p[i] == '%') {
      lit += '%';
      continue;
    }
    while (i < p.size() && std::string("-+ #0").find(p[i]) != std::string::npos) i++;
    auto number = [&](const char *what) -> std::string {
      size_t d0 = i;
      while (i < p.size() && p[i] >= '0' && p[i] <= '9') i++;
      // The digit count is tested first, so stoi sees at most two digits and cannot overflow. No
      // digits at all is accepted.
      if (i - d0 > 2 || (i > d0 && std::stoi(p.substr(d0, i - d0)) > kMaxField))
        return std::string(what) + " wider than 64";
      return "";
    };
    if (i < p.size() && p[i] == '*') return "'*' width is not supported";
    if (auto why = number("field width"); !why.empty()) return why;
    if (i < p.size() && p[i] == '.') {
      i++;
      if (i < p.size() && p[i] == '*') return "'*' precision is not supported";
      if (auto why = number("precision"); !why.empty()) return why;
    }
    if (i >= p.size()) return "incomplete conversion at the end";
    char c = p[i];
    std::string spec = p.substr(start, i - start + 1);
    if (std::string("diouxX").find(c) != std::string::npos) {
      if (have_int) return "more than one number conversion";
      if (have_char) return "the number conversion must come before %c";
      have_int = true;
      flush();
      if (out) out->push_back({Piece::Integer, spec});
    } else if (c == 'c' && allow_char) {
      if (have_char) return "more than one %c conversion";
      if (!have_int) return "%c must follow the number conversion";
      // A '-', a '0' or a width may stand before the c; a precision, '+', space or '#' is refused.
      if (spec != "%c" && spec.find_first_not_of("%-0123456789c") != std::string::npos)
        return "unsupported flags on %c";
      have_char = true;
      flush();
      if (out) out->push_back({Piece::Char, spec});
    } else {
      return "unsupported conversion '" + spec + "'";
    }
  }
  flush();
  return "";
}

std::string NamePattern::check(const std::string &pattern, bool allow_char) {
  return parse(pattern, allow_char, nullptr);
}

NamePattern::NamePattern(const std::string &pattern, bool allow_char) : text_(pattern) {
  std::string why = parse(pattern, allow_char, &pieces_);
  if (!why.empty()) throw FatalError("invalid file name pattern \"" + pattern + "\": " + why);
}

std::string NamePattern::expand(int number, char ch) const {
  std::string s;
  // Holds one conversion only: width and precision stop at 64, and literals of any length bypass
  // it.
  char buf[160];
  for (const Piece &p : pieces_) {
    switch (p.kind) {
      case Piece::Literal:
        s += p.text;
        break;
      // The conversion texts were validated above: one conversion, bounded width.
      case Piece::Integer:
        std::snprintf(buf, sizeof buf, p.text.c_str(), number);
        s += buf;
        break;
      case Piece::Char:
        std::snprintf(buf, sizeof buf, p.text.c_str(), ch);
        s += buf;
        break;
    }
  }
  return s;
}

}  // namespace quell
