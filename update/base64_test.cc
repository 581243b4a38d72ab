// Base64 decoding of stored texts: both alphabets, the whole-groups rule and
// the "=" rules, and encoding that decoding reverses.
#include "update/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DecodeCase {
  const char* text;
  std::string bytes;  ///< "" when the text must be refused
};

const DecodeCase kDecodeCases[] = {
    {"", ""},
    {"TWFu", "Man"},
    {"TWE=", "Ma"},
    {"TQ==", "M"},
    {"+/+/", "\xfb\xff\xbf"},
    {"-_-_", "\xfb\xff\xbf"},  // URL-safe letters read as "+" and "/"
    {"+_-/", "\xfb\xff\xbf"},  // the two alphabets mixed
    {"AAAA", std::string(3, '\0')},
    // Not whole groups: nothing, even though "TWFu" alone would decode.
    {"TWFuT", ""},
    {"TWFuTW", ""},
    {"TWFuTWF", ""},
    // Misplaced or malformed padding.
    {"TQ==TWFu", ""},
    {"TW=u", ""},
    {"T===", ""},
    {"====", ""},
    // Characters the stored texts never hold.
    {"TW u", ""},
    {"TWF\n", ""},
    {"TW.u", ""},
    {"TW\xc3\xa9", ""},
};

TEST(Base64Test, DecodesByTheRulesOfStoredTexts) {
  for (const DecodeCase& c : kDecodeCases)
    EXPECT_EQ(DecodeBase64(c.text), c.bytes) << "text: " << c.text;
}

TEST(Base64Test, EncodingInTheStandardAlphabetDecodesBack) {
  EXPECT_EQ(EncodeBase64("\xfb\xff\xbf"), "+/+/");
  EXPECT_EQ(EncodeBase64("Ma"), "TWE=");
  std::string bytes;
  for (int length = 1; length <= 40; ++length) {
    bytes.push_back(char(length * 37));
    const std::string text = EncodeBase64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(DecodeBase64(text), bytes) << "length " << length;
  }
}

}  // namespace
