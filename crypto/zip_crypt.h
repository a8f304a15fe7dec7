// Zip entry protection settings (ZipCryptParams) and the traditional PKWARE password encryption
// of the zip application note (APPNOTE section 6.1), PwdProtect.
//
// The traditional method is weak by design: three 32-bit keys stepped with CRC-32 and a linear
// congruence, a keystream byte from key2, and a 12-byte encrypted header whose last byte lets a
// reader reject most wrong passwords. The header's first ten bytes are random filler, not key
// material, so they come from the library's small generator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/string_buffer.h"

namespace qx {

// The settings a zip entry's protection needs; the codec pipeline derives from it and hands
// copies to the objects that do its work.
class ZipCryptParams {
 public:
  // Values of encryptionMethod.
  static constexpr int32_t kMethodNone = 0;       // none, or traditional when `traditional`
  static constexpr int32_t kMethodAes = 1;        // pass-phrase method with AES
  static constexpr int32_t kMethodTwofish = 2;    // pass-phrase method with Twofish
  static constexpr int32_t kMethodBlowfish = 3;   // pass-phrase method with Blowfish
  static constexpr int32_t kMethodWinZipAes = 4;  // WinZip AES (AE-1/AE-2)

  // Every number 0, the password empty.
  ZipCryptParams() = default;
  virtual ~ZipCryptParams() = default;

  // Copies all five members from `other`, then shrinks the password's storage to fit.
  void copyFrom(const ZipCryptParams& other);

  int32_t encryptionMethod = kMethodNone;
  int32_t keyLengthBits = 0;  // 128, 192 or 256 for methods 1, 2 and 4
  StringBuffer password;      // the password or pass phrase
  int32_t traditional = 0;    // nonzero: with method 0, traditional encryption
  uint32_t checkCrc = 0;      // CRC-32 of the entry's uncompressed data, for the header
};

// The traditional method for one entry. Encrypting: setPassword, makeHeader, then encryptBytes
// over the entry data. Decrypting: setPassword, initKeys, checkHeader, then decryptBytes. The
// keys run on from the header into the data, so one object serves exactly one entry.
class PwdProtect {
 public:
  // Length of the encrypted header that precedes the entry data.
  static constexpr size_t kHeaderBytes = 12;
  // APPNOTE 6.1.5: the keys before the password.
  static constexpr uint32_t kInitialKey0 = 0x12345678u;
  static constexpr uint32_t kInitialKey1 = 0x23456789u;
  static constexpr uint32_t kInitialKey2 = 0x34567890u;

  PwdProtect() = default;
  // Wipes the keys.
  virtual ~PwdProtect();
  PwdProtect(const PwdProtect&) = delete;
  PwdProtect& operator=(const PwdProtect&) = delete;

  // Stores the password (null: empty).
  void setPassword(const char* text);
  // Keys to their initial values, then updateKeys with each byte of the password in order.
  void initKeys();
  // One key update of APPNOTE 6.1.5 with byte c.
  void updateKeys(uint8_t c);

  // Initialises the keys and writes the encrypted 12-byte header to out: ten random bytes from
  // the small generator (seeded here from wall-clock seconds times the tick count; a byte taken
  // from bits 6..13 of a draw, or its low byte when those are zero), then bits 16..23 and
  // 24..31 of `check` (the entry's CRC-32).
  void makeHeader(uint32_t check, uint8_t out[kHeaderBytes]);
  // Decrypts a copy of the header with the current keys (which advance) and answers whether its
  // last byte is bits 8..15 of dosTime (useTime: the entry has a data descriptor) or bits
  // 24..31 of crc. Only that byte is compared, so about one wrong password in 256 passes.
  // Requires: setPassword and initKeys ran.
  bool checkHeader(const uint8_t header[kHeaderBytes], uint16_t dosTime, uint32_t crc,
                   bool useTime);

  // Encrypt / decrypt nBytes in place, stepping the keys with each plaintext byte.
  void encryptBytes(uint8_t* data, size_t nBytes);
  void decryptBytes(uint8_t* data, size_t nBytes);

  uint32_t key0() const { return key0_; }
  uint32_t key1() const { return key1_; }
  uint32_t key2() const { return key2_; }

 private:
  // APPNOTE 6.1.6: the keystream byte from key2.
  uint8_t streamByte() const;
  uint8_t encryptByte(uint8_t plain);

  uint32_t key0_ = 0;
  uint32_t key1_ = 0;
  uint32_t key2_ = 0;
  StringBuffer password_;
};

}  // namespace qx
