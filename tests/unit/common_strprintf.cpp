// strprintf: the whole formatted text, however long, and nothing more.
#include <gtest/gtest.h>

#include <string>

#include "common/strprintf.h"

namespace {

TEST(Strprintf, ComposesTheWholeText) {
  EXPECT_EQ(quell::strprintf("Encoding frame %d ", 12), "Encoding frame 12 ");
  EXPECT_EQ(quell::strprintf("%c%%%05.1f", 'x', 2.3), "x%002.3");
  EXPECT_EQ(quell::strprintf("%s", ""), "");
  // Longer than any fixed buffer a caller might have used.
  const std::string name(5000, 'n');
  const std::string text = quell::strprintf("open %s failed", name.c_str());
  EXPECT_EQ(text.size(), 5000u + 12u);
  EXPECT_EQ(text, "open " + name + " failed");
  // A NUL character argument is kept: the length is the formatted count.
  EXPECT_EQ(quell::strprintf("ab%cde", '\0'), std::string("ab\0de", 5));
}

}  // namespace
