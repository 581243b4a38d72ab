// One AES-256 block at a time, from the system's cipher facility: the
// chaining and the stealing of update/cipher.cc are built on it.
#pragma once

#include <cstddef>

#include "update/cipher.h"

/// An AES-256 key schedule for one direction; opaque to its users.
struct AesBlockCipher;

/// Prepares `key` for enciphering or deciphering; null on failure.
AesBlockCipher* OpenAesBlockCipher(CipherKeyBytes key, bool encrypt);
/// Transforms one 16-byte block; `in` and `out` may be the same buffer.
bool TransformAesBlock(AesBlockCipher* cipher, const unsigned char* in,
                       unsigned char* out);
/// Releases the cipher and wipes its key schedule; null is allowed.
void CloseAesBlockCipher(AesBlockCipher* cipher);
