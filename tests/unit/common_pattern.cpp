/*
 * Checks that a printf-style name pattern is screened before it is expanded: these cases let
 * through at most one integer conversion, plus one %c after it where the caller allows it, and
 * refuse the rest.
 */
#include <gtest/gtest.h>

#include "common/fatal.h"
#include "common/pattern.h"

using quell::NamePattern;

TEST(NamePattern, ExpandsAcceptedPatterns) {
  struct Case {
    const char *pattern;
    bool allow_char;
    int number;
    char ch;
    const char *expect;
  } cases[] = {
      {"rec%d", false, 5, 'f', "rec5"},
      {"src/frame%03d.yuv", false, 7, 'f', "src/frame007.yuv"},
      {"%-4dx", false, 12, 'f', "12  x"},
      {"%+.3i", false, 9, 'f', "+009"},
      {"100%% %x", false, 255, 'f', "100% ff"},
      {"plain", false, 3, 'f', "plain"},
      {"rec%d%c", true, 5, 'a', "rec5a"},
      {"rec%d", true, 5, 'b', "rec5"},
      {"%%%d%%", false, 1, 'f', "%1%"},
  };
  for (const Case &c : cases) {
    // Allowing a character does not require one: "rec%d" with 'b' gives "rec5", the 'b' unused.
    NamePattern p(c.pattern, c.allow_char);
    EXPECT_EQ(p.expand(c.number, c.ch), c.expect) << c.pattern;
  }
}

TEST(NamePattern, RefusesHostilePatterns) {
  struct Case {
    const char *pattern;
    bool allow_char;
  } cases[] = {
      {"%s", false},   {"%n", false},     {"%d%d", false},  {"%99999d", false},
      {"%65d", false}, {"%.100d", false}, {"%*d", false},   {"%ld", false},
      {"%c", false},   {"%c%d", true},    {"%d%c%c", true}, {"abc%", false},
      {"%f", false},   {"%p", false},     {"%d%s", true},   {"%1$d", false},
  };
  for (const Case &c : cases) {
    // Both ways in must agree: check() returns a non-empty string for each pattern the constructor
    // throws on.
    EXPECT_NE(NamePattern::check(c.pattern, c.allow_char), "") << c.pattern;
    EXPECT_THROW(NamePattern(c.pattern, c.allow_char), quell::FatalError) << c.pattern;
  }
}

TEST(NamePattern, LongNamesDoNotOverflow) {
  std::string dir(5000, 'a');
  NamePattern p(dir + "/f%064d", false);
  std::string s = p.expand(-1);
  // The sign counts towards the zero-padded width: -1 becomes '-', 62 zeros and '1', so 64
  // characters follow the 5000 of the directory and the 2 of "/f".
  EXPECT_EQ(s.size(), 5000u + 2 + 64);
  EXPECT_EQ(s.substr(5000, 4), "/f-0");
  EXPECT_EQ(s.back(), '1');
}
