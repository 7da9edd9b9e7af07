#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

using tamsel::text::is_utf8;

// ASCII is skipped eight bytes at a time: a sequence must be checked wherever it falls, at
// the start, across an eight-byte step or in the tail after the last step.
TEST(Text, Utf8IsCheckedAtEveryOffset) {
  struct Case {
    const char* name;
    std::string sequence;
    bool valid;
  };
  const Case cases[] = {
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"stray continuation", "\x80", false},
      {"lead without continuation", "\xC3" "A", false},
      {"overlong", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut off at the end", "\xE2\x82", false},
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      std::string text = std::string(before, 'a') + c.sequence;
      EXPECT_EQ(is_utf8(text), c.valid) << c.name << " after " << before;
      EXPECT_EQ(is_utf8(text + std::string(9, 'z')), c.valid) << c.name << " after " << before;
    }
  }
  EXPECT_TRUE(is_utf8(std::string(64, 'x')));
  EXPECT_TRUE(is_utf8(std::string("a\0b", 3))) << "NUL is well-formed";
}
