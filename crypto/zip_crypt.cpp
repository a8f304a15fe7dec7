/*
 * Implements the traditional cipher. Three keys start from fixed constants and are stepped once
 * per password byte, then once per plaintext byte, using a CRC-32 step for key0 and key2 and a
 * multiply-add for key1. Each keystream byte comes from the low 16 bits of key2. Encryption and
 * decryption both step the keys with the plaintext byte, so the header and the data must pass
 * through one object in order. The destructor wipes the keys, and copyFrom copies the settings and
 * shrinks the password's storage.
 */
#include "crypto/zip_crypt.h"

#include "compress/zip_crc.h"
#include "crypto/quorvex_rand.h"
#include "crypto/secure_memory.h"
#include "platform/platform.h"

namespace qx {

namespace {

// APPNOTE 6.1.5: key1 = key1 * 134775813 + 1.
constexpr uint32_t kKey1Multiplier = 134775813u;

}  // namespace

void ZipCryptParams::copyFrom(const ZipCryptParams& other) {
  encryptionMethod = other.encryptionMethod;
  keyLengthBits = other.keyLengthBits;
  password = other.password;
  traditional = other.traditional;
  checkCrc = other.checkCrc;
  // Shrinking after the copy sizes the copy's storage to its password.
  password.shrinkToFit();
}

PwdProtect::~PwdProtect() {
  // The keys alone decrypt the entry, so they are wiped before the object's memory is released.
  secureWipe(&key0_, sizeof key0_);
  secureWipe(&key1_, sizeof key1_);
  secureWipe(&key2_, sizeof key2_);
}

void PwdProtect::setPassword(const char* text) { password_.setString(text); }

void PwdProtect::initKeys() {
  key0_ = kInitialKey0;
  key1_ = kInitialKey1;
  key2_ = kInitialKey2;
  const auto* p = reinterpret_cast<const uint8_t*>(password_.getString());
  for (int i = 0; i < password_.getSize(); ++i) updateKeys(p[i]);
}

void PwdProtect::updateKeys(uint8_t c) {
  key0_ = ZipCRC::crcStep(key0_, c);
  // Only key0's low byte is added, and the arithmetic wraps modulo 2^32.
  key1_ = (key1_ + (key0_ & 0xFFu)) * kKey1Multiplier + 1;
  // key1's top byte feeds key2, linking all three keys.
  key2_ = ZipCRC::crcStep(key2_, static_cast<uint8_t>(key1_ >> 24));
}

uint8_t PwdProtect::streamByte() const {
  // OR 2 keeps temp nonzero. The result is bits 8..15 of temp times temp^1: for a low half of 0,
  // temp is 2, 2 × 3 = 6, and the byte is 0.
  const uint32_t temp = (key2_ & 0xFFFFu) | 2u;
  return static_cast<uint8_t>((temp * (temp ^ 1u)) >> 8);
}

uint8_t PwdProtect::encryptByte(uint8_t plain) {
  const uint8_t cipher = static_cast<uint8_t>(plain ^ streamByte());
  // The stream byte is taken before the update, and the update uses the plaintext byte.
  updateKeys(plain);
  return cipher;
}

void PwdProtect::encryptBytes(uint8_t* data, size_t nBytes) {
  for (size_t i = 0; i < nBytes; ++i) data[i] = encryptByte(data[i]);
}

void PwdProtect::decryptBytes(uint8_t* data, size_t nBytes) {
  for (size_t i = 0; i < nBytes; ++i) {
    data[i] = static_cast<uint8_t>(data[i] ^ streamByte());
    // data[i] now holds the plaintext byte, so the keys step exactly as they did during
    // encryption.
    updateKeys(data[i]);
  }
}

void PwdProtect::makeHeader(uint32_t check, uint8_t out[kHeaderBytes]) {
  initKeys();
  // The product is cut to 32 bits for the seed.
  QuorvexRand::smallSeed(static_cast<uint32_t>(static_cast<uint64_t>(platform::wallClockSeconds()) *
                                               platform::tickCount()));
  for (size_t i = 0; i < kHeaderBytes - 2; ++i) {
    const uint32_t r = static_cast<uint32_t>(QuorvexRand::smallNext());
    uint8_t b = static_cast<uint8_t>(r >> 6);
    // The fallback low byte may itself be zero.
    if (b == 0) b = static_cast<uint8_t>(r);
    out[i] = encryptByte(b);
  }
  // For check 0x12345678, byte 10 carries 0x34 and byte 11 carries 0x12. checkHeader compares only
  // byte 11.
  out[10] = encryptByte(static_cast<uint8_t>(check >> 16));
  out[11] = encryptByte(static_cast<uint8_t>(check >> 24));
}

bool PwdProtect::checkHeader(const uint8_t header[kHeaderBytes], uint16_t dosTime, uint32_t crc,
                             bool useTime) {
  uint8_t plain[kHeaderBytes];
  // Decrypts a copy so the caller's header stays intact; the keys still advance by 12 bytes.
  for (size_t i = 0; i < kHeaderBytes; ++i) plain[i] = header[i];
  decryptBytes(plain, kHeaderBytes);
  const uint8_t expected =
      useTime ? static_cast<uint8_t>(dosTime >> 8) : static_cast<uint8_t>(crc >> 24);
  const bool match = plain[kHeaderBytes - 1] == expected;
  secureWipe(plain, sizeof plain);
  return match;
}

}  // namespace qx
