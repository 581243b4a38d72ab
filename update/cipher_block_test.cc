// The AES-256 block of the system's cipher facility against the published
// example vector, both ways and in place, so that each platform's block is
// shown to be the same cipher.
#include "update/cipher_block.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The AES-256 example of the AES standard (FIPS 197, appendix C.3).
const unsigned char kKey[32] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
    0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
    0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
const unsigned char kPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                  0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,
                                  0xcc, 0xdd, 0xee, 0xff};
const unsigned char kCipher[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67,
                                   0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90,
                                   0x4b, 0x49, 0x60, 0x89};

TEST(AesBlockTest, MatchesTheStandardsExampleBothWaysAndInPlace) {
  struct Direction {
    bool encrypt;
    const unsigned char* in;
    const unsigned char* expected;
  };
  for (Direction direction : {Direction{true, kPlain, kCipher},
                              Direction{false, kCipher, kPlain}}) {
    SCOPED_TRACE(direction.encrypt ? "encrypt" : "decrypt");
    AesBlockCipher* cipher = OpenAesBlockCipher(CipherKeyBytes(kKey), direction.encrypt);
    ASSERT_NE(cipher, nullptr);
    unsigned char out[16] = {};
    EXPECT_TRUE(TransformAesBlock(cipher, direction.in, out));
    EXPECT_EQ(std::memcmp(out, direction.expected, 16), 0);
    unsigned char in_place[16];
    std::memcpy(in_place, direction.in, 16);
    EXPECT_TRUE(TransformAesBlock(cipher, in_place, in_place));
    EXPECT_EQ(std::memcmp(in_place, direction.expected, 16), 0);
    CloseAesBlockCipher(cipher);
  }
}

}  // namespace
