// Stored password decoding on any text, and its inverse steps on any bytes:
// Base64 decoding and encoding, the CBC-CS2 decipher and encipher, and the
// stored text made for a password, each pair round-tripping.
#include <string>

#include "fuzz/fuzz_support.h"
#include "update/base64.h"
#include "update/cipher.h"
#include "update/stored_password.h"

namespace {

// Base64 decodes to whole groups or to nothing; what it decodes, encoded in
// the standard alphabet, decodes back to the same bytes.
void CheckBase64(std::string_view text) {
  const std::string bytes = DecodeBase64(text);
  if (!bytes.empty()) {
    FuzzCheck(text.size() % 4 == 0 && bytes.size() > text.size() / 4 * 3 - 3 &&
                  bytes.size() <= text.size() / 4 * 3,
              "three bytes a group, less the padding");
    FuzzCheck(DecodeBase64(EncodeBase64(bytes)) == bytes,
              "decoded bytes encode and decode back");
  }
  if (!text.empty())
    FuzzCheck(DecodeBase64(EncodeBase64(text)) == text,
              "any bytes encode and decode back");
}

// CBC-CS2 is a permutation of the texts of one length: deciphering undoes
// enciphering and the other way round.
void CheckCipher(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::basic_string<unsigned char> once(text.size(), 0), back(text.size(), 0);
  const bool long_enough = text.size() >= kCipherBlockSize;
  FuzzCheck(EncipherCbcCs2(CipherKey, CipherIv, bytes, text.size(), once.data()) ==
                long_enough,
            "the encipher refuses only texts under one block");
  if (!long_enough) return;
  FuzzCheck(DecipherCbcCs2(CipherKey, CipherIv, once.data(), once.size(), back.data()) &&
                back.compare(0, back.size(), bytes, text.size()) == 0,
            "deciphering undoes enciphering");
  FuzzCheck(DecipherBuffer(bytes, text.size(), once.data()) &&
                EncipherCbcCs2(CipherKey, CipherIv, once.data(), once.size(), back.data()) &&
                back.compare(0, back.size(), bytes, text.size()) == 0,
            "enciphering undoes deciphering");
}

// Whatever a stored text decodes to is a password the sealer can store again;
// any password without a zero byte is stored and decoded back unchanged.
void CheckStoredPassword(std::string_view text) {
  const StoredPasswordKeys keys = BuildStoredPasswordKeys();
  const std::string decoded = DecodeStoredPassword(text);
  FuzzCheck(decoded.find('\0') == std::string::npos,
            "a decoded password holds no zero byte");
  std::string stored, err;
  if (!decoded.empty())
    FuzzCheck(MakeStoredPassword(decoded, keys, &stored, &err) &&
                  DecodeStoredPassword(stored) == decoded,
              "a decoded password is stored again");
  const std::string_view password = text.substr(0, text.find('\0'));
  FuzzCheck(MakeStoredPassword(password, keys, &stored, &err) &&
                DecodeStoredPassword(stored) == password,
            "a password is stored and decoded back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
  const std::string_view text = InputText(data, size);
  CheckBase64(text);
  CheckCipher(text);
  CheckStoredPassword(text);
  return 0;
}
