// Decoding stored password texts under the build's constants: round trips
// from the making steps, and every way a stored text can fail, as one table.
#include "update/stored_password.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "update/base64.h"
#include "update/cipher.h"

namespace {

// The 64 marker characters, without the terminator.
std::string Marker() { return std::string(PasswordMarker, 64); }

/// The stored text of the raw plaintext `plain` (16 bytes or more), enciphered
/// under `key` and `iv` without any check of what it holds.
std::string StoredTextOf(const std::string& plain,
                         const unsigned char* key = CipherKey,
                         const unsigned char* iv = CipherIv) {
  // CS2 output has the plaintext's length, so the buffer is sized to it. The plaintext must be 16
  // bytes or more.
  std::string enciphered(plain.size(), '\0');
  EXPECT_TRUE(EncipherCbcCs2(
      std::span<const unsigned char, 32>(key, 32),
      std::span<const unsigned char, 16>(iv, 16),
      reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<unsigned char*>(enciphered.data())));
  return EncodeBase64(enciphered);
}

std::string Uppercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return char(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return text;
}

// The URL-safe Base64 letters, which the decoder must take like + and /.
std::string UrlSafe(std::string text) {
  std::replace(text.begin(), text.end(), '+', '-');
  std::replace(text.begin(), text.end(), '/', '_');
  return text;
}

// Length 0 is included: the 64-byte marker keeps every plaintext above one cipher block.
TEST(StoredPasswordTest, MakingThenDecodingGivesThePasswordBackForLengths0To200) {
  std::string password;
  for (int length = 0; length <= 200; ++length) {
    std::string stored, err;
    ASSERT_TRUE(MakeStoredPassword(password, BuildStoredPasswordKeys(), &stored,
                                   &err))
        << err;
    // Making adds nothing but the marker in front, and no random part, so the same password always
    // gives the same text.
    EXPECT_EQ(stored, StoredTextOf(Marker() + password)) << "length " << length;
    EXPECT_EQ(DecodeStoredPassword(stored), password) << "length " << length;
    // A second decoding of the same text must give the same result, so decoding leaves no state
    // behind.
    EXPECT_EQ(DecodeStoredPassword(stored), password) << "second decoding";
    // Every byte but zero, the high ones included.
    password.push_back(char(1 + (length * 97) % 255));
  }
}

TEST(StoredPasswordTest, DecodesTheDifferentBytesOfPasswordsWithoutLoss) {
  std::string stored, err;
  // High bytes, a tab, quotes, a backslash and the Base64 characters = + /, which must all come
  // back unchanged.
  const std::string password = "p\xe4ss w\xf6rd\t\"'\\=+/";
  ASSERT_TRUE(MakeStoredPassword(password, BuildStoredPasswordKeys(), &stored,
                                 &err));
  EXPECT_EQ(DecodeStoredPassword(stored), password);
}

TEST(StoredPasswordTest, DecodingFailsToTheEmptyPasswordOrStopsWhereItMust) {
  const std::string marker = Marker();
  const std::string good = StoredTextOf(marker + "secret7");
  unsigned char other_key[32], other_iv[16];
  std::copy_n(CipherKey, 32, other_key);
  std::copy_n(CipherIv, 16, other_iv);
  // Each differs by one bit from the build's key and IV. The marker's last digit switches between
  // 0 and 1, so it stays lower-case hex yet differs.
  other_key[31] ^= 1;
  other_iv[0] ^= 0x80;
  std::string other_marker = marker;
  other_marker[63] = other_marker[63] == '0' ? '1' : '0';

  struct Case {
    const char* name;
    std::string stored;
    std::string password;
  };
  // These texts all give the empty password: texts that are not whole Base64 groups, that hold a
  // space (replacing the character at index 8 of good), that decipher to under 16 bytes, that hold
  // no more than the marker, or that were made with another marker, key or IV. The marker is
  // compared case for case. A zero byte after the marker ends the password; one inside the marker
  // fails it. 80 bytes are five whole blocks, where CS2 is plain CBC.
  const Case cases[] = {
      {"the good text itself", good, "secret7"},
      {"URL-safe letters decode like + and /", UrlSafe(good), "secret7"},
      {"empty text", "", ""},
      {"4k+1 characters", good + "A", ""},
      {"4k+2 characters", good + "AA", ""},
      {"4k+3 characters", good + "AAA", ""},
      {"whitespace inside", good.substr(0, 8) + " " + good.substr(9), ""},
      {"15 bytes", EncodeBase64(std::string(15, 'x')), ""},
      {"16 bytes: one block, shorter than the marker",
       StoredTextOf(marker.substr(0, 16)), ""},
      {"17 bytes", StoredTextOf(marker.substr(0, 17)), ""},
      {"31 bytes", StoredTextOf(marker.substr(0, 31)), ""},
      {"63 bytes of the marker", StoredTextOf(marker.substr(0, 63)), ""},
      {"exactly the marker", StoredTextOf(marker), ""},
      {"the marker in upper case", StoredTextOf(Uppercased(marker) + "pw"),
       ""},
      {"another marker", StoredTextOf(other_marker + "pw"), ""},
      {"another key", StoredTextOf(marker + "secret7", other_key), ""},
      {"another IV", StoredTextOf(marker + "secret7", CipherKey, other_iv), ""},
      {"a zero byte ends the password",
       StoredTextOf(marker + std::string("abc\0def", 7)), "abc"},
      {"a zero byte inside the marker",
       StoredTextOf(marker.substr(0, 40) + std::string(1, '\0') +
                    marker.substr(41) + "pw"),
       ""},
      {"whole blocks: 64 + 16 bytes", StoredTextOf(marker + "0123456789abcdef"),
       "0123456789abcdef"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecodeStoredPassword(c.stored), c.password) << c.name;
}

TEST(StoredPasswordTest, DecipherBufferRefusesUnderOneBlockAndLeavesTheDestination) {
  const unsigned char source[16] = {1, 2, 3};
  // 0 and 15 bytes are refused, and the destination must keep its 0xaa fill. 16 bytes, one block,
  // are accepted.
  for (size_t length : {size_t(0), size_t(15)}) {
    unsigned char destination[16];
    std::fill_n(destination, 16, 0xaa);
    EXPECT_FALSE(DecipherBuffer(source, length, destination));
    EXPECT_EQ(std::count(destination, destination + 16, 0xaa), 16);
  }
  unsigned char destination[16] = {};
  EXPECT_TRUE(DecipherBuffer(source, 16, destination));
}

TEST(StoredPasswordTest, MakingRefusesAPasswordWithAZeroByte) {
  // A refusal must leave stored unchanged and name the zero byte in err.
  std::string stored = "untouched", err;
  EXPECT_FALSE(MakeStoredPassword(std::string("ab\0c", 4),
                                  BuildStoredPasswordKeys(), &stored, &err));
  EXPECT_EQ(stored, "untouched");
  EXPECT_NE(err.find("zero byte"), std::string::npos);
}

TEST(StoredPasswordTest, TheBuildsStoredTextsDecode) {
  // The texts compiled into the tool must decode to passwords that are not empty, the same rule
  // the build-step check applies.
  EXPECT_FALSE(DecodeStoredPassword(PrimaryStoredPassword).empty());
  EXPECT_FALSE(DecodeStoredPassword(FallbackStoredPassword).empty());
}

}  // namespace
