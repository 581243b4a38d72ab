// AES-256 blocks from libcrypto's block functions. The EVP layer would do the
// same through a provider that, linked statically, brings every other cipher
// of the library with it: about 3 MB the tool never uses.
#define OPENSSL_SUPPRESS_DEPRECATED  // AES_* are the block functions we want
#include <openssl/aes.h>
#include <openssl/crypto.h>

#include "update/cipher_block.h"

struct AesBlockCipher {
  AES_KEY schedule;
  bool encrypt;
};

AesBlockCipher* OpenAesBlockCipher(CipherKeyBytes key, bool encrypt) {
  auto* cipher = new AesBlockCipher{};
  cipher->encrypt = encrypt;
  const int bits = int(key.size()) * 8;
  const int result =
      encrypt ? AES_set_encrypt_key(key.data(), bits, &cipher->schedule)
              : AES_set_decrypt_key(key.data(), bits, &cipher->schedule);
  if (result != 0) {
    CloseAesBlockCipher(cipher);
    return nullptr;
  }
  return cipher;
}

bool TransformAesBlock(AesBlockCipher* cipher, const unsigned char* in,
                       unsigned char* out) {
  if (cipher->encrypt)
    AES_encrypt(in, out, &cipher->schedule);
  else
    AES_decrypt(in, out, &cipher->schedule);
  return true;
}

void CloseAesBlockCipher(AesBlockCipher* cipher) {
  if (!cipher) return;
  OPENSSL_cleanse(&cipher->schedule, sizeof cipher->schedule);
  delete cipher;
}

void WipeBytes(void* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }
