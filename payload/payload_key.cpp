/*
 * Turns a payload password into AES key bytes and keys a Rijndael2 cipher with them.
 * keyPayloadCipher first passes the requested size through the header's key-size code and back, so
 * the cipher's key length and the derived key's length agree. It then hands the derived bytes to
 * the cipher and wipes its own copy.
 */
#include "payload/payload_key.h"

#include "crypto/md5.h"
#include "crypto/rijndael.h"
#include "crypto/secure_memory.h"
#include "payload/payload_marker.h"
#include "text/data_buffer.h"
#include "text/string_buffer.h"

namespace qx {

namespace {

constexpr size_t kDigestBytes = 16;
constexpr char kSecondDigestSuffix = '2';  // MD5(P "2") supplies key bytes 17 to 32
constexpr uint32_t kKeyBits128 = 128;
constexpr uint32_t kKeyBits192 = 192;
constexpr uint32_t kKeyBits256 = 256;
constexpr size_t kSecondDigestBytes192 = kKeyBits192 / 8 - kDigestBytes;  // 8

}  // namespace

uint32_t keyBitsForCode(uint8_t keySizeCode) {
  switch (keySizeCode) {
    case kKeySizeCode128:
      return kKeyBits128;
    case kKeySizeCode192:
      return kKeyBits192;
    default:
      return kKeyBits256;
  }
}

uint8_t keySizeCodeForBits(uint32_t keyBits) {
  switch (keyBits) {
    case kKeyBits128:
      return kKeySizeCode128;
    case kKeyBits192:
      return kKeySizeCode192;
    default:
      return kKeySizeCode256;
  }
}

void derivePayloadKey(const char* password, uint32_t keyBits, DataBuffer& out) {
  out.clear();
  DigestMD5 md5;
  uint8_t digest[kDigestBytes];
  StringBuffer text(password ? password : "");
  md5.digestString(text, digest);
  out.append(digest, kDigestBytes);
  // For 192 bits the key is 16 bytes of MD5(P) and then 8 of MD5(P "2"), 24 bytes in all; for 256
  // bits it is 16 + 16 = 32 bytes.
  if (keyBits != kKeyBits128) {
    text.appendChar(kSecondDigestSuffix);
    md5.digestString(text, digest);
    out.append(digest, keyBits == kKeyBits192 ? kSecondDigestBytes192 : kDigestBytes);
  }
  secureWipe(digest, sizeof digest);
  secureWipe(text);
}

void keyPayloadCipher(const char* password, uint32_t keyBits, Rijndael2* cipher) {
  // An unsupported size such as 100 maps to code 2 and back to 256, which is the size
  // derivePayloadKey then builds.
  const uint32_t effectiveBits = keyBitsForCode(keySizeCodeForBits(keyBits));
  cipher->setKeyLength(int32_t(effectiveBits));
  cipher->setModeCbc();
  DataBuffer key;
  derivePayloadKey(password, effectiveBits, key);
  cipher->setKeyBytes(key);
  secureWipe(key);
}

}  // namespace qx
