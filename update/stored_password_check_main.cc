// Build step: refuses stored password texts that do not decode to a password
// under the configured key, IV and marker, with a message naming the setting.
// Usage: check_stored_passwords KEY_HEX IV_HEX MARKER [NAME STORED_TEXT]...
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "update/stored_password.h"

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The bytes `hex` spells, or false when it is not exactly 2 * size digits.
bool ParseHex(std::string_view hex, size_t size,
              std::vector<unsigned char>* bytes) {
  if (hex.size() != 2 * size) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigitValue(hex[i]);
    const int low = HexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) {
    std::fprintf(stderr,
                 "usage: %s KEY_HEX IV_HEX MARKER [NAME STORED_TEXT]...\n",
                 argv[0]);
    return 2;
  }
  std::vector<unsigned char> key, iv;
  if (!ParseHex(argv[1], 32, &key) || !ParseHex(argv[2], 16, &iv)) {
    std::fprintf(stderr,
                 "DBUPDATE_CIPHER_KEY must be 64 and DBUPDATE_CIPHER_IV 32 "
                 "hexadecimal digits.\n");
    return 1;
  }
  const StoredPasswordKeys keys{std::span<const unsigned char, 32>(key),
                                std::span<const unsigned char, 16>(iv),
                                argv[3]};
  int status = 0;
  for (int i = 4; i < argc; i += 2) {
    if (!DecodeStoredPasswordWithKeys(argv[i + 1], keys).empty()) continue;
    std::fprintf(
        stderr,
        "%s does not decode to a password under DBUPDATE_CIPHER_KEY, "
        "DBUPDATE_CIPHER_IV and DBUPDATE_PASSWORD_MARKER: it was made with "
        "other values, is damaged, or holds the empty password. Make it "
        "again with this build's values: build the target dbupdate-seal, run "
        "it, type the password, and set %s to what it prints.\n",
        argv[i], argv[i]);
    status = 1;
  }
  return status;
}
