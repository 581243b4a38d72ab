// AES-256 blocks from the Windows cipher facility (CNG): the AES algorithm in
// ECB chaining, one block per call, no padding.
#include <windows.h>

#include <bcrypt.h>

#include "update/cipher_block.h"

// Both handles start null, so CloseAesBlockCipher can release whichever of them was made when
// opening stops partway.
struct AesBlockCipher {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  bool encrypt = false;
};

namespace {

// NTSTATUS success and informational codes are non-negative; warnings and errors are negative.
bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

AesBlockCipher* OpenAesBlockCipher(CipherKeyBytes key, bool encrypt) {
  auto* cipher = new AesBlockCipher;
  cipher->encrypt = encrypt;
  // ECB with no IV makes each call transform its one block alone, so the chaining and stealing in
  // cipher.cc are the only chaining. The && chain stops at the first step that fails.
  const wchar_t* ecb = BCRYPT_CHAIN_MODE_ECB;
  bool ok =
      Succeeded(BCryptOpenAlgorithmProvider(&cipher->algorithm,
                                            BCRYPT_AES_ALGORITHM, nullptr, 0)) &&
      Succeeded(BCryptSetProperty(
          cipher->algorithm, BCRYPT_CHAINING_MODE,
          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(ecb)),
          ULONG((wcslen(ecb) + 1) * sizeof(wchar_t)), 0)) &&
      Succeeded(BCryptGenerateSymmetricKey(
          cipher->algorithm, &cipher->key, nullptr, 0,
          const_cast<PUCHAR>(key.data()), ULONG(key.size()), 0));
  if (!ok) {
    // Frees the provider and key made before the failure.
    CloseAesBlockCipher(cipher);
    return nullptr;
  }
  return cipher;
}

bool TransformAesBlock(AesBlockCipher* cipher, const unsigned char* in,
                       unsigned char* out) {
  // CNG wants distinct buffers for a block transformed in place.
  unsigned char block[kCipherBlockSize];
  for (size_t i = 0; i < kCipherBlockSize; ++i) block[i] = in[i];
  ULONG written = 0;
  NTSTATUS status =
      cipher->encrypt
          ? BCryptEncrypt(cipher->key, block, ULONG(kCipherBlockSize), nullptr,
                          nullptr, 0, out, ULONG(kCipherBlockSize), &written, 0)
          : BCryptDecrypt(cipher->key, block, ULONG(kCipherBlockSize), nullptr,
                          nullptr, 0, out, ULONG(kCipherBlockSize), &written, 0);
  // The copy may hold plaintext or a block about to be deciphered, so it is wiped before
  // returning.
  WipeBytes(block, sizeof block);
  // A call that succeeds but writes less than a whole block also counts as a failure.
  return Succeeded(status) && written == kCipherBlockSize;
}

void CloseAesBlockCipher(AesBlockCipher* cipher) {
  if (!cipher) return;
  // The key is destroyed before the provider it was generated from is closed.
  if (cipher->key) BCryptDestroyKey(cipher->key);
  if (cipher->algorithm) BCryptCloseAlgorithmProvider(cipher->algorithm, 0);
  delete cipher;
}

void WipeBytes(void* bytes, size_t size) { SecureZeroMemory(bytes, size); }
