// What the packer prints of names and script text, as a table.
#include "tools/shown_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownTextTest, EscapesWhatATerminalWouldActOn) {
  const struct {
    std::string text, shown;
  } kCases[] = {
      {"UPDATE t SET a = 'caf\xC3\xA9'", "UPDATE t SET a = 'caf\xC3\xA9'"},
      // A backslash is doubled: a literal "\x1B" cannot pass for an ESC.
      {"C:\\data\\x1B", "C:\\\\data\\\\x1B"},
      {"a\tb\r\nc", "a\\tb\\r\\nc"},
      {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7F", "\\x7F"},
      {"\xC2\x9B" "31m", "\\xC2\\x9B31m"},          // C1 CSI in UTF-8
      {"caf\xE9 \x9B", "caf\\xE9 \\x9B"},           // no UTF-8: byte by byte
      {"a\xE2\x80\xAE" "cba", "a\\xE2\\x80\\xAEcba"},  // right-to-left override
      {"one\xE2\x80\xA8two", "one\\xE2\\x80\\xA8two"},  // line separator
      {"\xE6\x97\xA5\xF0\x9F\x98\x80", "\xE6\x97\xA5\xF0\x9F\x98\x80"},
      // What shows as nothing or a plain space: names that differ only in
      // these would look the same.
      {"a\xC2\xA0" "b", "a\\xC2\\xA0b"},           // no-break space
      {"a\xC2\xAD" "b", "a\\xC2\\xADb"},           // soft hyphen
      {"a\xE2\x80\x8B" "b", "a\\xE2\\x80\\x8Bb"},  // zero-width space
      {"a\xE2\x80\x8D" "b", "a\\xE2\\x80\\x8Db"},  // zero-width joiner
      {"a\xEF\xBB\xBF" "b", "a\\xEF\\xBB\\xBFb"},  // zero-width no-break space
      {"a\xE2\x81\xA0" "b", "a\\xE2\\x81\\xA0b"},  // word joiner
      {"\xC2\xA1\xE2\x80\x90", "\xC2\xA1\xE2\x80\x90"},  // ¡ and a hyphen show
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ShownText(c.text), c.shown);
  }
}

TEST(ShownTextTest, CutsBetweenCharacters) {
  const struct {
    std::string text;
    size_t max_bytes;
    std::string cut;
  } kCases[] = {
      {"abcdef", 3, "abc"},
      {"ab", 3, "ab"},
      {"ab\xC3\xA9", 3, "ab"},               // é would be cut in two
      {"a\xF0\x9F\x98\x80z", 4, "a"},        // so would an emoji
      {"a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80"},
      {"\xA9\xA9\xA9\xA9\xA9\xA9", 5, "\xA9\xA9"},  // no UTF-8: at most 3 back
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CutAtCharacter(c.text, c.max_bytes), c.cut);
  }
}

}  // namespace
