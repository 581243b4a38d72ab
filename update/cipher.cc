// CBC-CS2 built on single AES-256 block operations from the system's cipher
// facility (update/cipher_block.h), so the chaining and the stealing are ours
// and can be checked against a library's own CTS mode. Results go to a scratch
// buffer first: a failing cipher never leaves half a plaintext behind.
#include "update/cipher.h"

#include <cstring>
#include <vector>

#include "update/cipher_block.h"

namespace {

using Block = unsigned char[kCipherBlockSize];

/// One AES-256 key schedule, released when it goes out of scope.
struct BlockCipher {
  AesBlockCipher* cipher = nullptr;
  ~BlockCipher() { CloseAesBlockCipher(cipher); }
};

bool StartBlockCipher(BlockCipher& cipher, CipherKeyBytes key, bool encrypt) {
  cipher.cipher = OpenAesBlockCipher(key, encrypt);
  return cipher.cipher != nullptr;
}

bool TransformBlock(BlockCipher& cipher, const unsigned char* in,
                    unsigned char* out) {
  return TransformAesBlock(cipher.cipher, in, out);
}

void XorBlock(unsigned char* target, const unsigned char* other) {
  for (size_t i = 0; i < kCipherBlockSize; ++i) target[i] ^= other[i];
}

/// Runs `fill` on a scratch buffer of `length` bytes and copies the result to
/// `destination` only when it succeeds; the scratch is wiped either way.
template <typename Fill>
bool FillThroughScratch(size_t length, unsigned char* destination, Fill fill) {
  std::vector<unsigned char> scratch(length);
  const bool filled = fill(scratch.data());
  if (filled) std::memcpy(destination, scratch.data(), length);
  WipeBytes(scratch.data(), length);
  return filled;
}

}  // namespace

bool DecipherCbcCs2(CipherKeyBytes key, CipherIvBytes iv,
                    const unsigned char* source, size_t length,
                    unsigned char* destination) {
  if (length < kCipherBlockSize) return false;
  return FillThroughScratch(length, destination, [&](unsigned char* out) {
    BlockCipher cipher;
    if (!StartBlockCipher(cipher, key, false)) return false;
    const size_t whole_blocks = length / kCipherBlockSize;
    const size_t tail = length % kCipherBlockSize;
    const size_t chained_blocks = tail ? whole_blocks - 1 : whole_blocks;
    const unsigned char* chain = iv.data();
    for (size_t i = 0; i < chained_blocks; ++i) {
      const unsigned char* in = source + i * kCipherBlockSize;
      unsigned char* plain = out + i * kCipherBlockSize;
      if (!TransformBlock(cipher, in, plain)) return false;
      XorBlock(plain, chain);
      chain = in;
    }
    if (!tail) return true;
    // The last whole block holds the stolen block; the tail is the head of the
    // block before it.
    const unsigned char* last_whole = source + chained_blocks * kCipherBlockSize;
    const unsigned char* tail_bytes = last_whole + kCipherBlockSize;
    Block stolen;
    if (!TransformBlock(cipher, last_whole, stolen)) return false;
    unsigned char* plain_tail = out + length - tail;
    for (size_t i = 0; i < tail; ++i) plain_tail[i] = tail_bytes[i] ^ stolen[i];
    Block rebuilt;
    std::memcpy(rebuilt, tail_bytes, tail);
    std::memcpy(rebuilt + tail, stolen + tail, kCipherBlockSize - tail);
    unsigned char* plain_last = out + chained_blocks * kCipherBlockSize;
    if (!TransformBlock(cipher, rebuilt, plain_last)) return false;
    XorBlock(plain_last, chain);
    WipeBytes(stolen, sizeof stolen);
    return true;
  });
}

bool EncipherCbcCs2(CipherKeyBytes key, CipherIvBytes iv,
                    const unsigned char* source, size_t length,
                    unsigned char* destination) {
  if (length < kCipherBlockSize) return false;
  return FillThroughScratch(length, destination, [&](unsigned char* out) {
    BlockCipher cipher;
    if (!StartBlockCipher(cipher, key, true)) return false;
    const size_t whole_blocks = length / kCipherBlockSize;
    const size_t tail = length % kCipherBlockSize;
    Block chain;
    std::memcpy(chain, iv.data(), kCipherBlockSize);
    for (size_t i = 0; i < whole_blocks; ++i) {
      XorBlock(chain, source + i * kCipherBlockSize);
      if (!TransformBlock(cipher, chain, chain)) return false;
      std::memcpy(out + i * kCipherBlockSize, chain, kCipherBlockSize);
    }
    if (!tail) return true;
    // chain is the last whole ciphertext block; it gives up its head as the
    // tail and its place to the block enciphered from the padded tail.
    Block padded_tail = {};
    std::memcpy(padded_tail, source + length - tail, tail);
    XorBlock(padded_tail, chain);
    unsigned char* last_whole = out + (whole_blocks - 1) * kCipherBlockSize;
    if (!TransformBlock(cipher, padded_tail, last_whole)) return false;
    std::memcpy(last_whole + kCipherBlockSize, chain, tail);
    WipeBytes(padded_tail, sizeof padded_tail);
    return true;
  });
}
