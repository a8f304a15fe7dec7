// BlowFish: the Blowfish block cipher (Schneier, 1993: 64-bit block, 16 rounds, P-array and
// four S-boxes initialised from the hexadecimal digits of pi) in the block-cipher framework.
//
// What the library fixes around the published cipher:
//  - ECB only: the mode selectors answer true and change nothing.
//  - Key: the first keyLengthBits / 8 bytes (5 to 56) of keyBytes(), zero-extended when short.
//  - Byte order: a block's left half is bytes 0..3 and its right half bytes 4..7, each read and
//    written least significant byte first. The published test vectors read big-endian halves,
//    so they hold only after reversing each 4-byte group of plaintext and ciphertext.
//  - Padding: PKCS#7 to 16 bytes (two Blowfish blocks), like the framework's other ciphers.
//  - A length that is not a whole number of 8-byte blocks is processed up to the next block
//    boundary, the missing bytes taken as zero (the output buffers always have room for it).
//
// The key schedule is rebuilt by encryptBuffer, decryptBuffer, the block-buffer operations and
// the first-piece operations; the next- and last-piece operations reuse it.
//
// CT: Blowfish looks its key-dependent S-boxes up by data bytes by design, so its cache
// footprint depends on key and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/symmetric_algorithm.h"

namespace qx {

class BlowFish : public SymmetricAlgorithm2 {
 public:
  static constexpr int32_t kBlockBytes = 8;
  static constexpr int kRounds = 16;
  static constexpr int kPArrayWords = kRounds + 2;
  static constexpr int kSBoxes = 4;
  static constexpr int kSBoxWords = 256;
  static constexpr int32_t kMinKeyBits = 40;
  static constexpr int32_t kMaxKeyBits = 448;
  static constexpr int32_t kDefaultKeyBits = 128;

  // 128-bit key, padding scheme 0; the tables are allocated here.
  BlowFish();
  // Wipes and frees the tables.
  ~BlowFish() override;

  // ---- Virtual interface ---------------------------------------------------------------------

  // Always ECB: true, no effect.
  bool setModeEcb() override;
  bool setModeCbc() override;
  bool setModeExtra1() override;
  bool setModeExtra2() override;
  // min(bits, 448) rounded down to a multiple of 8, at least 40; stored and returned.
  int32_t setKeyLength(int32_t bits) override;
  // Builds the schedule and encrypts plain + padding (own scheme). Empty input: a new empty
  // buffer. `plain` is not modified.
  std::unique_ptr<DataBuffer> encryptBuffer(const DataBuffer& plain) override;
  // Builds the schedule, decrypts into a buffer of the input's length and removes the padding
  // (scheme 0). Empty input: a new empty buffer.
  std::unique_ptr<DataBuffer> decryptBuffer(const DataBuffer& cipher) override;
  // Build the schedule and transform the input's whole capacity; the output gets the input's
  // length. Length 0: encryptBlocks/decryptBlocks release out, the Into forms leave it alone;
  // both answer true. False only for an inconsistent record, a failed allocation, or (Into
  // forms) an output whose capacity is smaller than the input's.
  bool encryptBlocks(const BlockBuffer& in, BlockBuffer* out) override;
  bool decryptBlocks(const BlockBuffer& in, BlockBuffer* out) override;
  bool encryptBlocksInto(const BlockBuffer& in, BlockBuffer* out) override;
  bool decryptBlocksInto(const BlockBuffer& in, BlockBuffer* out) override;
  // Provider "quorvex", algorithm 2, mode flag 0, the key length in bits.
  void describe(CipherDescriptor* d) override;
  // setKeyLength(d.keyLengthBits) only.
  void configure(const CipherDescriptor& d) override;

  // ---- Piece operations (one stream cut into pieces, each piece by itself since ECB) ----------
  //
  // Each returns a new buffer owned by the caller: empty for an empty input, otherwise of the
  // input's (padded) length, with room for 32 bytes more. The first-piece operations build the
  // schedule; the others reuse it (and build it when none was built yet).

  std::unique_ptr<DataBuffer> encryptFirstPiece(const DataBuffer& plain);
  std::unique_ptr<DataBuffer> encryptNextPiece(const DataBuffer& plain);
  // Pads the piece (own scheme), then encrypts it.
  std::unique_ptr<DataBuffer> encryptLastPiece(const DataBuffer& plain);
  std::unique_ptr<DataBuffer> decryptFirstPiece(const DataBuffer& cipher);
  std::unique_ptr<DataBuffer> decryptNextPiece(const DataBuffer& cipher);
  // Decrypts the piece, then removes the padding (scheme 0).
  std::unique_ptr<DataBuffer> decryptLastPiece(const DataBuffer& cipher);

  int32_t keyLengthBits() const { return keyLengthBits_; }

  // The cipher's initial P-array followed by its four S-boxes: the first 18 + 4 x 256 32-bit
  // words of the fractional part of pi in hexadecimal (P[0] = 0x243F6A88). Computed once.
  static const uint32_t* piTable();

 private:
  // Resets the tables to pi and runs the Blowfish key schedule with the current key.
  void buildSchedule();
  // Transforms nBytes at data in place, rounded up to whole 8-byte blocks.
  // Requires: the storage holds the rounded length.
  void processInPlace(bool encrypt, uint8_t* data, size_t nBytes);
  void encryptBlock(uint32_t* left, uint32_t* right) const;
  void decryptBlock(uint32_t* left, uint32_t* right) const;
  uint32_t f(uint32_t x) const;
  // Copies the input into a new zero-filled buffer (padded when asked), transforms it in place.
  std::unique_ptr<DataBuffer> transformCopy(bool encrypt, const DataBuffer& in, bool pad,
                                            bool unpad);
  bool blocksOperation(bool encrypt, const BlockBuffer& in, BlockBuffer* out, bool into);

  std::unique_ptr<uint32_t[]> pArray_;
  std::unique_ptr<uint32_t[]> sBoxes_;
  int32_t keyLengthBits_ = kDefaultKeyBits;
  int32_t paddingScheme_ = kPaddingPkcs7;
  bool scheduleBuilt_ = false;
};

}  // namespace qx
