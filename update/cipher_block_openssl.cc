// AES-256 blocks from libcrypto: ECB without padding over one block at a time.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "update/cipher_block.h"

struct AesBlockCipher {
  EVP_CIPHER_CTX* context;
};

AesBlockCipher* OpenAesBlockCipher(CipherKeyBytes key, bool encrypt) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (!context) return nullptr;
  if (EVP_CipherInit_ex(context, EVP_aes_256_ecb(), nullptr, key.data(),
                        nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
    EVP_CIPHER_CTX_free(context);
    return nullptr;
  }
  return new AesBlockCipher{context};
}

bool TransformAesBlock(AesBlockCipher* cipher, const unsigned char* in,
                       unsigned char* out) {
  int written = 0;
  return EVP_CipherUpdate(cipher->context, out, &written, in,
                          int(kCipherBlockSize)) == 1 &&
         written == int(kCipherBlockSize);
}

void CloseAesBlockCipher(AesBlockCipher* cipher) {
  if (!cipher) return;
  EVP_CIPHER_CTX_free(cipher->context);
  delete cipher;
}

void WipeBytes(void* bytes, size_t size) { OPENSSL_cleanse(bytes, size); }
