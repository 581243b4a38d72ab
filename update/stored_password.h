// The two passwords the tool connects with, held enciphered in the executable,
// and their decoding: Base64, then AES-256 CBC with ciphertext stealing (CS2),
// then the check for the marker in front of the password.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/// Global: the stored texts fixed when the tool is built (Base64).
extern const char* const PrimaryStoredPassword;
extern const char* const FallbackStoredPassword;

/// The plain password held by `stored`, or "" when it is empty, not whole
/// Base64 groups, shorter than one cipher block, or not deciphered to a text
/// that begins with the build's marker.
std::string DecodeStoredPassword(std::string_view stored);

/// Deciphers `length` bytes of `source` into `destination` (also `length`
/// bytes). false when it refuses (under 16 bytes) or the cipher fails.
bool DecipherBuffer(const unsigned char* source, size_t length,
                    unsigned char* destination);
