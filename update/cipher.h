// AES-256 in CBC mode with ciphertext stealing, variant CS2: the ciphertext is
// as long as the plaintext (at least one block), and when the last block is
// partial the last two blocks change places.
#pragma once

#include <cstddef>
#include <span>

inline constexpr size_t kCipherBlockSize = 16;
inline constexpr size_t kCipherKeySize = 32;

using CipherKeyBytes = std::span<const unsigned char, kCipherKeySize>;
using CipherIvBytes = std::span<const unsigned char, kCipherBlockSize>;

/// Deciphers `length` bytes of `source` into `destination` (also `length`
/// bytes), starting the chaining from `iv`. false when `length` is under one
/// block or the cipher fails; `destination` is then left untouched.
bool DecipherCbcCs2(CipherKeyBytes key, CipherIvBytes iv,
                    const unsigned char* source, size_t length,
                    unsigned char* destination);

/// Overwrites `size` bytes with zeros in a way the compiler keeps: for key
/// material and plaintexts before their buffers are released.
void WipeBytes(void* bytes, size_t size);

/// The inverse of DecipherCbcCs2, with the same refusals.
bool EncipherCbcCs2(CipherKeyBytes key, CipherIvBytes iv,
                    const unsigned char* source, size_t length,
                    unsigned char* destination);
