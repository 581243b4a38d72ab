// UTF-8 to Latin-1 and back, including what cannot survive the trip.
#include "payload/latin1_text.h"

#include <gtest/gtest.h>

namespace {

TEST(Latin1TextTest, Utf8ToLatin1) {
  const struct {
    const char* utf8;
    const char* latin1;
  } kCases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xE9"},                // e acute
      {"\xC3\xBF", "\xFF"},                      // U+00FF, the last that fits
      {"\xC4\x80", "?"},                         // U+0100
      {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},        // two CJK characters
      {"\xF0\x9F\x98\x80!", "?!"},               // outside the BMP
      {"a\xE9z", "a?z"},                         // a bare Latin-1 byte
      {"\xC0\xA9", "??"},                        // overlong form of U+0029
      {"\xED\xA0\x80", "???"},                   // a surrogate
      {"\xC3", "?"},                             // cut short
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToLatin1(c.utf8), c.latin1);
  }
}

TEST(Latin1TextTest, EveryLatin1ByteRoundTrips) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all += char(byte);
  EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(all)), all);
  EXPECT_EQ(Latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
}

}  // namespace
