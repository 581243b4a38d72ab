// The two passwords the tool connects with, held enciphered in the executable,
// and their decoding: Base64, then AES-256 CBC with ciphertext stealing (CS2),
// then the check for the marker in front of the password.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

/// Global: the stored texts fixed when the tool is built (Base64).
extern const char* const PrimaryStoredPassword;
extern const char* const FallbackStoredPassword;

/// Global: the cipher constants both stored texts were made with, fixed when
/// the tool is built (CMake cache variables DBUPDATE_CIPHER_KEY,
/// DBUPDATE_CIPHER_IV, DBUPDATE_PASSWORD_MARKER).
extern const unsigned char CipherKey[32];
extern const unsigned char CipherIv[16];
extern const char PasswordMarker[65];  ///< 64 characters of 0-9 and a-f

/// The plain password held by `stored`, or "" when it is empty, not whole
/// Base64 groups, shorter than one cipher block, or not deciphered to a text
/// that begins with the build's marker.
std::string DecodeStoredPassword(std::string_view stored);

/// Overwrites the bytes of a text that held a password, then empties it.
void WipeText(std::string* text);

/// Deciphers `length` bytes of `source` into `destination` (also `length`
/// bytes). false when it refuses (under 16 bytes) or the cipher fails.
bool DecipherBuffer(const unsigned char* source, size_t length,
                    unsigned char* destination);

/// What a stored text is made and decoded with; views, not copies.
struct StoredPasswordKeys {
  std::span<const unsigned char, 32> key;
  std::span<const unsigned char, 16> iv;
  std::string_view marker;
};

/// The keys of this build: CipherKey, CipherIv and PasswordMarker.
StoredPasswordKeys BuildStoredPasswordKeys();

/// DecodeStoredPassword under other keys.
std::string DecodeStoredPasswordWithKeys(std::string_view stored,
                                         const StoredPasswordKeys& keys);

/// The stored text for `password` under `keys`: the marker and the password
/// enciphered, in standard Base64. false with `err` set when the password
/// holds a zero byte (it could never be decoded whole) or the cipher fails.
bool MakeStoredPassword(std::string_view password,
                        const StoredPasswordKeys& keys, std::string* stored,
                        std::string* err);
