// How 8-bit log text becomes one row of UTF-8.
#include "platform/display_text.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayLineTextTest, Cases) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {" ", " "},  // the blank line above the progress line stays one space
      {"Update at 5 %", "Update at 5 %"},
      // Valid UTF-8 is kept, Latin-1 converted.
      {"Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC", "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC"},
      {"Gr\xF6\xDF" "e", "Gr\xC3\xB6\xC3\x9F" "e"},
      // One stray byte makes the whole line Latin-1.
      {"\xC3\xB6 \xF6", "\xC3\x83\xC2\xB6 \xC3\xB6"},
      // Overlong forms and surrogates are not UTF-8.
      {"\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0 "},  // 0x80 is a C1 control
      // A sequence cut at the end of the text.
      {"ab\xE2\x82", "ab\xC3\xA2 "},
      // Whatever would break the row becomes a space.
      {"UPDATE t\r\nSET a = 1;\n\tgo", "UPDATE t  SET a = 1;  go"},
      {std::string("a\0b", 3), "a b"},
      {"a\x7F" "b", "a b"},
      {"a\xC2\x85" "b", "a b"},          // NEL in UTF-8
      {"a\x85" "b", "a b"},              // NEL in Latin-1
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", "a b "},  // line, paragraph separators
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},   // four-byte sequence
  };
  for (const Case& c : cases)
    EXPECT_EQ(DisplayLineText(c.bytes), c.shown) << testing::PrintToString(c.bytes);
}

}  // namespace
