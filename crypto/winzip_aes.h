// WinZip AES encryption of zip entry data (AE-1 and AE-2): keys derived with PBKDF2-HMAC-SHA1
// (1000 iterations) from the password and a per-entry salt, AES (FIPS-197) in counter mode with
// a little-endian counter starting at 1, and HMAC-SHA1 over the ciphertext.
//
// An entry's encrypted data, by key code c (1, 2, 3 for 128-, 192-, 256-bit AES):
//   salt                      8, 12 or 16 bytes (4c + 4), random for every entry
//   verification value       2 bytes, the last two derived bytes
//   encrypted data           as long as the plaintext
//   authentication code      10 bytes, the first ten of HMAC-SHA1 over the encrypted data
// PBKDF2 yields 16c + 18 bytes: the AES key (8c + 8), the HMAC key (8c + 8), the verifier (2).
//
// The salt comes from the operating system's secure random source: a repeated salt under one
// password would repeat the key and the keystream, and the two entries' contents would leak
// through each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

class DataBuffer;
class DataSource;
class LogBase;
class Output;
class StringBuffer;

class WinZipAes {
 public:
  // Plaintext read and encrypted per step by the encrypting operations.
  static constexpr uint32_t kPieceBytes = 8096;
  static constexpr int kIterations = 1000;
  static constexpr size_t kVerifierBytes = 2;
  static constexpr size_t kAuthCodeBytes = 10;
  // Longest password in bytes.
  static constexpr int kMaxPasswordBytes = 128;

  WinZipAes() = default;
  virtual ~WinZipAes() = default;

  // Decrypts one entry's encrypted data (salt, verifier, ciphertext, code) into *out with the
  // password's bytes. keyCode is 1, 2 or 3 (128, 192 and 256 are read as those). False, with a
  // log sentence:
  //   "Not enough data for a WinZip AES entry"       null data or fewer than salt + 12 bytes
  //   "WinZip AES decrypt initialization failed"     password over 128 bytes or a bad key code
  //   "Invalid password for WinZip AES decryption"   *wrongPassword set; *out untouched
  //   "WinZip AES authentication code mismatch"      *wrongCode set; *out keeps the decrypted
  //                                                  bytes
  // The flags (each may be null) start false. Requires: out is not null.
  bool decryptEntry(const uint8_t* data, uint32_t nBytes, const StringBuffer& password, int keyCode,
                    DataBuffer* out, LogBase* log, bool* wrongPassword, bool* wrongCode);
  // decryptEntry over a buffer's bytes.
  bool decryptEntryBuffer(const DataBuffer& data, const StringBuffer& password, int keyCode,
                          DataBuffer* out, LogBase* log, bool* wrongPassword, bool* wrongCode);

  // Encrypts everything the source delivers, in reads of kPieceBytes until it reports its end
  // (at least one read is made), and writes the entry's encrypted form to out. The bytes read
  // are added to *bytesRead (may be null). False, with a log sentence, when the salt cannot be
  // drawn ("Failed to get random bytes for the WinZip AES salt", nothing written), the
  // initialisation fails ("WinZip AES encrypt initialization failed", the salt already written),
  // a read fails (the source's own log; a source already at its end before a read is its end,
  // not a failure), or the output takes fewer bytes than given ("Failed to write WinZip AES
  // output").
  bool encryptSource(DataSource* source, const StringBuffer& password, int keyCode, Output* out,
                     LogBase* log, uint64_t* bytesRead);
  // encryptSource over the file at utf8Path, opened for reading; an open failure answers false
  // and logs nothing.
  bool encryptFile(const char* utf8Path, const StringBuffer& password, int keyCode, Output* out,
                   LogBase* log, uint64_t* bytesRead);
  // Encrypts nBytes at data (in pieces of kPieceBytes; nothing for 0 bytes) as encryptSource
  // does. data may be null when nBytes is 0.
  bool encryptMemory(const uint8_t* data, uint32_t nBytes, const StringBuffer& password,
                     int keyCode, Output* out, LogBase* log);

  // Bytes the encrypted form adds: salt + verifier + code (20, 24 or 28).
  static int overhead(int keyCode);
  // Salt length of a key code: 8, 12 or 16 (codes other than 2 and 3 count as 1).
  static size_t saltBytes(int keyCode);
  // 128 -> 1, 192 -> 2, 256 -> 3; any other value unchanged.
  static int normalizeKeyCode(int keyCode);
};

}  // namespace qx
