// Our CBC-CS2 against libcrypto's own ciphertext stealing mode set to CS2,
// which shares none of our chaining or stealing code, in both directions.
#include "update/cipher.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The same key and IV are used by our functions and by LibraryCipher, so their outputs can be
// compared byte for byte.
const unsigned char kKey[32] = {
    0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
    0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
    0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const unsigned char kIv[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                               0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

Bytes SampleBytes(size_t length) {
  Bytes bytes(length);
  // Byte i is (i * 73 + 11) mod 256: i = 0 gives 11, i = 1 gives 84, i = 4 gives 303 - 256 = 47.
  for (size_t i = 0; i < length; ++i) bytes[i] = (unsigned char)(i * 73 + 11);
  return bytes;
}

/// `input` run through libcrypto's cipher `name` without padding; `cts_mode`
/// (e.g. "CS2") is set when not null. Empty when the library refuses.
Bytes LibraryCipher(const char* name, const char* cts_mode, bool encrypt,
                    const Bytes& input) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // Extra room so that the final call has space to write; with padding off, a correct result is
  // exactly as long as the input.
  Bytes output(input.size() + 32);
  int written = 0, final_written = 0;
  // The array ends with an end marker; the CTS mode is set only when a name is given.
  OSSL_PARAM params[2] = {OSSL_PARAM_END, OSSL_PARAM_END};
  if (cts_mode)
    params[0] = OSSL_PARAM_construct_utf8_string(
        OSSL_CIPHER_PARAM_CTS_MODE, const_cast<char*>(cts_mode), 0);
  const bool ok =
      cipher && context &&
      EVP_CipherInit_ex2(context, cipher, kKey, kIv, encrypt ? 1 : 0,
                         params) == 1 &&
      EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
      EVP_CipherUpdate(context, output.data(), &written, input.data(),
                       int(input.size())) == 1 &&
      EVP_CipherFinal_ex(context, output.data() + written, &final_written) == 1;
  EVP_CIPHER_CTX_free(context);
  EVP_CIPHER_free(cipher);
  if (!ok) return {};
  // Only the bytes actually written, from update and final together, are kept.
  output.resize(size_t(written + final_written));
  return output;
}

TEST(CipherTest, MatchesTheLibrarysCs2ModeForEveryLengthFrom16To100) {
  // Lengths 16 to 100 give every tail from 0 to 15 bytes, with one to six whole blocks before it.
  for (size_t length = 16; length <= 100; ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes plain = SampleBytes(length);
    const Bytes expected =
        LibraryCipher("AES-256-CBC-CTS", "CS2", true, plain);
    // An empty result means the library refused, which is told apart from a mismatch in our code.
    ASSERT_EQ(expected.size(), length) << "libcrypto refused CBC-CTS CS2";

    Bytes enciphered(length);
    ASSERT_TRUE(EncipherCbcCs2(kKey, kIv, plain.data(), length,
                               enciphered.data()));
    EXPECT_EQ(enciphered, expected);

    Bytes deciphered(length);
    ASSERT_TRUE(DecipherCbcCs2(kKey, kIv, expected.data(), length,
                               deciphered.data()));
    EXPECT_EQ(deciphered, plain);
    // The library also deciphers the expected text back, so both directions are checked against
    // it.
    EXPECT_EQ(LibraryCipher("AES-256-CBC-CTS", "CS2", false, expected), plain);

    // Whole blocks only: plain CBC, no block changes place.
    if (length % 16 == 0) {
      EXPECT_EQ(LibraryCipher("AES-256-CBC", nullptr, true, plain), expected);
    }
  }
}

TEST(CipherTest, RefusesLessThanOneBlockAndLeavesTheDestinationAlone) {
  const Bytes source = SampleBytes(15);
  // Lengths 0, 1 and 15 are all under one block; the destination is filled with 0xaa beforehand,
  // so any write would show.
  for (size_t length : {size_t(0), size_t(1), size_t(15)}) {
    Bytes destination(16, 0xaa);
    EXPECT_FALSE(DecipherCbcCs2(kKey, kIv, source.data(), length,
                                destination.data()));
    EXPECT_FALSE(EncipherCbcCs2(kKey, kIv, source.data(), length,
                                destination.data()));
    EXPECT_EQ(destination, Bytes(16, 0xaa)) << "length " << length;
  }
}

TEST(CipherTest, WritesExactlyTheLengthItIsGiven) {
  const Bytes plain = SampleBytes(37);
  // 37 bytes are two whole blocks and a 5-byte tail, so the stealing path runs; the 8 spare bytes
  // past 37 must keep their 0xaa.
  Bytes enciphered(37 + 8, 0xaa), deciphered(37 + 8, 0xaa);
  ASSERT_TRUE(EncipherCbcCs2(kKey, kIv, plain.data(), 37, enciphered.data()));
  ASSERT_TRUE(
      DecipherCbcCs2(kKey, kIv, enciphered.data(), 37, deciphered.data()));
  EXPECT_EQ(Bytes(enciphered.begin() + 37, enciphered.end()), Bytes(8, 0xaa));
  EXPECT_EQ(Bytes(deciphered.begin(), deciphered.begin() + 37), plain);
  EXPECT_EQ(Bytes(deciphered.begin() + 37, deciphered.end()), Bytes(8, 0xaa));
}

}  // namespace
