// The few libcrypto calls the tests use as their oracle for MD5, AES and base64, answered on
// Windows by the system's own CryptoAPI (CryptHashData, CryptEncrypt/CryptDecrypt with a
// plaintext key blob, CryptBinaryToStringA): an implementation independent of ours, as libcrypto
// is on Linux. Only the shapes the tests use: one-shot digests, and ciphers run as Init, one
// Update (which holds the data back) and Final. Windows test builds only; never in the product.
#pragma once

#ifndef _WIN32
#error "Windows test builds only: Linux uses libcrypto itself"
#endif

#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstring>
#include <vector>

#define EVP_MAX_MD_SIZE 64

struct engine_st;
using ENGINE = engine_st;

// A digest or cipher is named by the CryptoAPI algorithm behind it.
struct EVP_MD {
  ALG_ID alg;
  DWORD nBytes;
};
struct EVP_CIPHER {
  ALG_ID alg;
  DWORD keyBytes;
  bool cbc;
};

inline const EVP_MD* EVP_md5() {
  static const EVP_MD md{CALG_MD5, 16};
  return &md;
}
#define QX_EVP_AES(bits, mode, isCbc)                            \
  inline const EVP_CIPHER* EVP_aes_##bits##_##mode() {           \
    static const EVP_CIPHER c{CALG_AES_##bits, bits / 8, isCbc}; \
    return &c;                                                   \
  }
QX_EVP_AES(128, cbc, true)
QX_EVP_AES(192, cbc, true)
QX_EVP_AES(256, cbc, true)
QX_EVP_AES(128, ecb, false)
QX_EVP_AES(192, ecb, false)
QX_EVP_AES(256, ecb, false)
#undef QX_EVP_AES

namespace qx::testkit::win32 {

// A verify-only context of the AES provider, released at destruction.
class CryptoProvider {
 public:
  CryptoProvider() {
    if (!CryptAcquireContextW(&prov_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
      prov_ = 0;
    }
  }
  ~CryptoProvider() {
    if (prov_) CryptReleaseContext(prov_, 0);
  }
  CryptoProvider(const CryptoProvider&) = delete;
  CryptoProvider& operator=(const CryptoProvider&) = delete;
  HCRYPTPROV get() const { return prov_; }

 private:
  HCRYPTPROV prov_ = 0;
};

}  // namespace qx::testkit::win32

inline int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size,
                      const EVP_MD* type, ENGINE*) {
  qx::testkit::win32::CryptoProvider prov;
  HCRYPTHASH hash = 0;
  if (!prov.get() || !CryptCreateHash(prov.get(), type->alg, 0, 0, &hash)) return 0;
  DWORD n = type->nBytes;
  bool ok = CryptHashData(hash, static_cast<const BYTE*>(data), static_cast<DWORD>(count), 0) &&
            CryptGetHashParam(hash, HP_HASHVAL, md, &n, 0);
  CryptDestroyHash(hash);
  if (size) *size = n;
  return ok ? 1 : 0;
}

struct EVP_CIPHER_CTX {
  const EVP_CIPHER* cipher = nullptr;
  std::vector<unsigned char> key;
  std::vector<unsigned char> iv;
  bool encrypt = true;
  bool padding = true;
  std::vector<unsigned char> data;  // everything given to Update, run at Final
};

inline EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() { return new EVP_CIPHER_CTX(); }
inline void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx) { delete ctx; }
inline int EVP_CIPHER_CTX_set_padding(EVP_CIPHER_CTX* ctx, int pad) {
  ctx->padding = pad != 0;
  return 1;
}

inline int EVP_CipherInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE*,
                             const unsigned char* key, const unsigned char* iv, int enc) {
  ctx->cipher = cipher;
  ctx->key.assign(key, key + cipher->keyBytes);
  ctx->iv.assign(16, 0);
  if (iv) ctx->iv.assign(iv, iv + 16);
  ctx->encrypt = enc != 0;
  ctx->data.clear();
  return 1;
}
inline int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* e,
                              const unsigned char* key, const unsigned char* iv) {
  return EVP_CipherInit_ex(ctx, cipher, e, key, iv, 1);
}
inline int EVP_DecryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* e,
                              const unsigned char* key, const unsigned char* iv) {
  return EVP_CipherInit_ex(ctx, cipher, e, key, iv, 0);
}

inline int EVP_CipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char*, int* outl,
                            const unsigned char* in, int inl) {
  ctx->data.insert(ctx->data.end(), in, in + inl);
  *outl = 0;
  return 1;
}
inline int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl,
                             const unsigned char* in, int inl) {
  return EVP_CipherUpdate(ctx, out, outl, in, inl);
}
inline int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl,
                             const unsigned char* in, int inl) {
  return EVP_CipherUpdate(ctx, out, outl, in, inl);
}

// Runs the held data through CryptEncrypt or CryptDecrypt. With padding the call is the final
// one (PKCS#7 added, or checked and removed); without, a non-final call on whole blocks.
inline int EVP_CipherFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  *outl = 0;
  constexpr DWORD kBlockBytes = 16;
  if (!ctx->padding && ctx->data.size() % kBlockBytes != 0) return 0;
  qx::testkit::win32::CryptoProvider prov;
  struct {
    BLOBHEADER header;
    DWORD keyBytes;
    BYTE key[32];
  } blob = {};
  blob.header.bType = PLAINTEXTKEYBLOB;
  blob.header.bVersion = CUR_BLOB_VERSION;
  blob.header.aiKeyAlg = ctx->cipher->alg;
  blob.keyBytes = ctx->cipher->keyBytes;
  std::memcpy(blob.key, ctx->key.data(), ctx->key.size());
  HCRYPTKEY key = 0;
  if (!prov.get() || !CryptImportKey(prov.get(), reinterpret_cast<const BYTE*>(&blob),
                                     sizeof blob.header + sizeof blob.keyBytes + blob.keyBytes,
                                     0, 0, &key)) {
    return 0;
  }
  DWORD mode = ctx->cipher->cbc ? CRYPT_MODE_CBC : CRYPT_MODE_ECB;
  bool ok = CryptSetKeyParam(key, KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0) &&
            (!ctx->cipher->cbc || CryptSetKeyParam(key, KP_IV, ctx->iv.data(), 0));
  std::vector<unsigned char> buf = ctx->data;
  buf.resize(ctx->data.size() + kBlockBytes);
  DWORD n = static_cast<DWORD>(ctx->data.size());
  BOOL final = ctx->padding ? TRUE : FALSE;
  if (ok) {
    ok = ctx->encrypt
             ? CryptEncrypt(key, 0, final, 0, buf.data(), &n, static_cast<DWORD>(buf.size()))
             : CryptDecrypt(key, 0, final, 0, buf.data(), &n);
  }
  CryptDestroyKey(key);
  if (!ok) return 0;
  std::memcpy(out, buf.data(), n);
  *outl = static_cast<int>(n);
  return 1;
}
inline int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  return EVP_CipherFinal_ex(ctx, out, outl);
}
inline int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
  return EVP_CipherFinal_ex(ctx, out, outl);
}

// Base64 of `n` bytes without line breaks, NUL-terminated; the length without the NUL.
inline int EVP_EncodeBlock(unsigned char* t, const unsigned char* f, int n) {
  if (n == 0) {
    t[0] = '\0';
    return 0;
  }
  DWORD size = 4 * ((static_cast<DWORD>(n) + 2) / 3) + 1;
  if (!CryptBinaryToStringA(f, static_cast<DWORD>(n), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF,
                            reinterpret_cast<char*>(t), &size)) {
    return -1;
  }
  return static_cast<int>(size);
}
