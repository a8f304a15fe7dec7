// SymmetricAlgorithm2: the common base of the library's block ciphers (Rijndael2, BlowFish,
// TwoFish). It owns the key material, a pass phrase and the key bytes derived from it, and fixes
// one virtual interface for choosing the chaining mode and key length and for encrypting and
// decrypting whole buffers and block buffers. The base class itself implements no cipher: every
// virtual operation answers false, null or 128 and changes nothing.
//
// Key bytes from a pass phrase P: MD5(P) followed by MD5(base64(P)), 32 bytes (MD5 is RFC 1321,
// base64 the RFC 4648 alphabet with "=" padding and no line breaks). A cipher takes the first
// bytes it needs: a 128-bit key is MD5(P) alone, a 256-bit key all 32 bytes.
//
// Setters only store values; a concrete cipher builds its key schedule from keyBytes() at the
// start of each operation, so key, key length and mode may be changed in any order in between.
// Padding for every cipher is PKCS#7 with a 16-byte block (DataBuffer::appendPadding scheme 0);
// its removal looks only at the last byte and never fails, so a wrong key is detected only by a
// check value of the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/block_buffer.h"
#include "crypto/cipher_descriptor.h"
#include "crypto/secure_memory.h"
#include "text/data_buffer.h"

namespace qx {

class SymmetricAlgorithm2 {
 public:
  // The pass phrase every cipher starts with, so that it has usable key bytes from construction.
  static constexpr char kDefaultPassPhrase[] = "kestrel";
  // Size of one MD5 digest and of the key bytes a pass phrase gives (two digests).
  static constexpr size_t kDigestBytes = 16;
  static constexpr size_t kPassPhraseKeyBytes = 2 * kDigestBytes;
  // Padding scheme of every cipher (DataBuffer: PKCS#7, 16-byte block).
  static constexpr int32_t kPaddingPkcs7 = 0;
  // The key length the base class answers.
  static constexpr int32_t kBaseKeyLengthBits = 128;

  // Sets the default pass phrase.
  SymmetricAlgorithm2();
  // Wipes the pass phrase and the key bytes, then frees them.
  virtual ~SymmetricAlgorithm2();
  SymmetricAlgorithm2(const SymmetricAlgorithm2&) = delete;
  SymmetricAlgorithm2& operator=(const SymmetricAlgorithm2&) = delete;

  // setPassPhraseBytes with the bytes of the NUL-terminated text, without the NUL. Null: no
  // effect (the previous key bytes stay).
  void setPassPhrase(const char* text);
  // Derives the key bytes from `bytes` as described above (an empty phrase gives MD5 of the
  // empty message twice) and keeps a copy of the phrase. `bytes` may be passPhrase() itself.
  void setPassPhraseBytes(const DataBuffer& bytes);
  // Replaces the key material with a copy of `key`, used as is: passPhrase() becomes empty.
  // `key` may be keyBytes() itself.
  void setKeyBytes(const DataBuffer& key);

  // The bytes of the last pass phrase set; empty after setKeyBytes.
  const DataBuffer& passPhrase() const { return passPhrase_; }
  // The key material; each cipher takes the first bytes it needs.
  const DataBuffer& keyBytes() const { return keyBytes_; }

  // ---- Virtual interface (slot order) ------------------------------------------------------

  // Select ECB or CBC chaining. False when the cipher has no such mode.
  virtual bool setModeEcb();
  virtual bool setModeCbc();
  // Two further mode selectors; no cipher of the library has these modes.
  virtual bool setModeExtra1();
  virtual bool setModeExtra2();
  // Chooses the key length nearest the request among those the cipher supports and returns it
  // in bits.
  virtual int32_t setKeyLength(int32_t bits);
  // Encrypts `plain` with padding added and returns the ciphertext as a new buffer owned by the
  // caller. A concrete cipher answers a new empty buffer for an empty input or on failure; the
  // base class answers null. `plain` is not modified.
  virtual std::unique_ptr<DataBuffer> encryptBuffer(const DataBuffer& plain);
  // Encrypts every 16-byte block of in's capacity into `out`, which the operation allocates
  // (in.capacity bytes), and gives out the input's length. An input of length 0 releases out and
  // answers true. False when nothing could be processed; out's length is then 0.
  // Requires: `in` and `*out` may be the same object; otherwise distinct storage.
  virtual bool encryptBlocks(const BlockBuffer& in, BlockBuffer* out);
  // Decrypts `cipher` and removes the padding; new buffer owned by the caller, as encryptBuffer.
  virtual std::unique_ptr<DataBuffer> decryptBuffer(const DataBuffer& cipher);
  // As encryptBlocks, decrypting.
  virtual bool decryptBlocks(const BlockBuffer& in, BlockBuffer* out);
  // As encryptBlocks, writing into out's existing storage. An input of length 0 answers true
  // and leaves out alone. False, with out untouched, when out's capacity is smaller than in's
  // (or either record is inconsistent).
  // Requires: out's storage is in's storage or does not overlap it.
  virtual bool encryptBlocksInto(const BlockBuffer& in, BlockBuffer* out);
  // As encryptBlocksInto, decrypting.
  virtual bool decryptBlocksInto(const BlockBuffer& in, BlockBuffer* out);
  // Writes the cipher's settings into *d (every field but d->leadingWord). Null d: nothing.
  virtual void describe(CipherDescriptor* d);
  // Applies the key length and mode of `d`, as describe wrote them.
  virtual void configure(const CipherDescriptor& d);

 protected:
  // Empties both buffers after wiping their whole storage.
  void wipeKeyMaterial();

  DataBuffer passPhrase_;
  DataBuffer keyBytes_;
};

}  // namespace qx
