// Rijndael2: AES (FIPS-197) in the block-cipher framework, with 128-, 192- or 256-bit keys in
// ECB or CBC mode, PKCS#7 padding with a 16-byte block, and a stored initialisation vector of 16
// zero bytes that no operation changes.
//
// Key schedule: every operation that says "prepares" takes the key afresh from keyBytes() (the
// first 16, 24 or 32 bytes; a shorter key is extended with zero bytes, a longer one cut) for the
// current key length and one direction; the expansion itself is done once per key and direction
// and kept while they stay the same. The continuation operations (encryptNextPiece,
// encryptLastPiece, decryptNextPiece, decryptLastPiece) reuse the schedule of the operation
// before and fail when it is missing or for the other direction.
//
// Blocks: only whole 16-byte blocks are transformed; bytes of an incomplete last block are not
// processed (they come out as zero bytes). CBC chains within one call only, starting from the
// stored IV, except where a piece operation takes the chaining value from its caller.
//
// Failures are silent: no log, an empty result, false, or an untouched output. A wrong key is
// never detected here: its decryption returns bytes of about the ciphertext's length.
//
// The block function is an AesEngine (crypto/aes_engine.h): the processor's AES instructions
// where the CPU has them, else the table-driven one (CT: its cache footprint depends on key and
// data). Both give the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/symmetric_algorithm.h"

namespace qx {

struct AesEngine;

class Rijndael2 : public SymmetricAlgorithm2 {
 public:
  static constexpr int32_t kBlockBytes = 16;
  static constexpr int32_t kMaxKeyBytes = 32;
  static constexpr int32_t kMaxRounds = 14;
  // One 4-word round key per round plus the initial one (FIPS-197 section 5.2: Nb * (Nr + 1)).
  static constexpr int32_t kMaxRoundKeyWords = 4 * (kMaxRounds + 1);

  // Key-size codes (keySizeCode()).
  static constexpr int32_t kKeySize128 = 0;
  static constexpr int32_t kKeySize192 = 1;
  static constexpr int32_t kKeySize256 = 2;
  // Chaining modes (mode()).
  static constexpr int32_t kModeEcb = 0;
  static constexpr int32_t kModeCbc = 1;
  // Directions of a key schedule.
  static constexpr int32_t kEncrypt = 0;
  static constexpr int32_t kDecrypt = 1;

  // 256-bit key, CBC, zero IV, padding scheme 0, no key schedule yet.
  Rijndael2();
  // Wipes the key schedule (the base wipes the key material).
  ~Rijndael2() override;

  // ---- Virtual interface ---------------------------------------------------------------------

  // Select ECB or CBC; always true.
  bool setModeEcb() override;
  bool setModeCbc() override;
  // No such modes: false, no effect.
  bool setModeExtra1() override;
  bool setModeExtra2() override;
  // bits > 192 -> 256, bits <= 128 -> 128, else 192. Returns the bits chosen.
  int32_t setKeyLength(int32_t bits) override;
  // Prepares for encryption, encrypts plain + padding from the stored IV. Empty input: a new
  // empty buffer. `plain` is not modified.
  std::unique_ptr<DataBuffer> encryptBuffer(const DataBuffer& plain) override;
  // Prepares for decryption and decrypts the whole blocks from the stored IV into a zero-filled
  // buffer of the input's length, then removes the padding. Empty input or no whole block: a new
  // empty buffer. A length that is not a multiple of 16 leaves the tail as zero bytes, so no
  // padding is removed.
  std::unique_ptr<DataBuffer> decryptBuffer(const DataBuffer& cipher) override;
  bool encryptBlocks(const BlockBuffer& in, BlockBuffer* out) override;
  bool decryptBlocks(const BlockBuffer& in, BlockBuffer* out) override;
  bool encryptBlocksInto(const BlockBuffer& in, BlockBuffer* out) override;
  bool decryptBlocksInto(const BlockBuffer& in, BlockBuffer* out) override;
  // Provider "quorvex", algorithm 1, mode flag 0, the key length in bits.
  void describe(CipherDescriptor* d) override;
  // setKeyLength(d.keyLengthBits), then ECB when d.modeFlag is 1, else CBC.
  void configure(const CipherDescriptor& d) override;

  // ---- Whole-buffer decryption into a caller's buffer ---------------------------------------

  // Prepares for decryption, sets *out to the input's length (room for 32 more bytes), decrypts
  // the whole blocks from the stored IV and removes the padding. Each call stands alone: nothing
  // chains from one call to the next. Returns true when the ciphertext was whole blocks and was
  // decrypted. Empty input: false, *out untouched. Otherwise false when there was no whole block
  // or the length is not a multiple of 16; *out then holds the decrypted whole blocks followed by
  // zero bytes up to the input's length, with no padding removed (a caller may treat such input
  // as corrupt).
  bool decryptInto(const DataBuffer& cipher, DataBuffer* out);

  // ---- Piece operations: one stream cut into pieces ------------------------------------------
  //
  // Order on one object: one first-piece operation, any number of next-piece operations, one
  // last-piece operation, all of one direction. Every piece but the last must be a multiple of
  // 16 bytes long. Each answers a new buffer owned by the caller, of the piece's length (the
  // padded length for encryptLastPiece), or a new empty buffer for an empty piece or when no
  // block was processed.

  // Prepares for encryption; encrypts from the stored IV; no padding.
  std::unique_ptr<DataBuffer> encryptFirstPiece(const DataBuffer& plain);
  // Continues an encryption: `iv` is the last 16 bytes of the previous piece's ciphertext (its
  // first 16 bytes are used; a shorter buffer counts as extended with zero bytes). No padding.
  // The stored IV is not changed.
  std::unique_ptr<DataBuffer> encryptNextPiece(const DataBuffer& plain, const DataBuffer& iv);
  // As encryptNextPiece, with padding added to the piece (an empty last piece gives a whole
  // padding block).
  std::unique_ptr<DataBuffer> encryptLastPiece(const DataBuffer& plain, const DataBuffer& iv);
  // Prepares for decryption; decrypts from the stored IV; no padding removed. In CBC mode
  // chain[] receives the last ciphertext block (the chaining value for the next piece).
  std::unique_ptr<DataBuffer> decryptFirstPiece(const DataBuffer& cipher, uint8_t chain[16]);
  // Continues a decryption from chain[], which is updated as by decryptFirstPiece.
  std::unique_ptr<DataBuffer> decryptNextPiece(const DataBuffer& cipher, uint8_t chain[16]);
  // As decryptNextPiece, and removes the padding.
  std::unique_ptr<DataBuffer> decryptLastPiece(const DataBuffer& cipher, uint8_t chain[16]);

  // ---- State ----------------------------------------------------------------------------------

  int32_t keySizeCode() const { return keySizeCode_; }
  int32_t keyLengthBits() const { return 128 + 64 * keySizeCode_; }
  int32_t mode() const { return mode_; }
  // Nonzero while no valid key schedule exists.
  int32_t keyNotReady() const { return keyNotReady_; }
  // Direction of the current schedule (meaningful when keyNotReady() is 0).
  int32_t direction() const { return direction_; }
  const uint8_t* iv() const { return iv_; }

 private:
  // Builds the schedule for `direction` from keyBytes() and the key length.
  void prepareSchedule(int32_t direction);
  // Transforms the whole blocks of nBytes from in to out (which may be equal) in the current mode
  // and `direction`, chaining from `iv`. When chainOut is not null and the mode is CBC it
  // receives the last ciphertext block (iv when no block). Returns the number of blocks, 0 when
  // the schedule is missing or for the other direction.
  size_t processBlocks(int32_t direction, const uint8_t iv[16], const uint8_t* in, uint8_t* out,
                       size_t nBytes, uint8_t* chainOut);
  // Shared body of the piece encryptions and encryptBuffer.
  std::unique_ptr<DataBuffer> encryptFrom(const DataBuffer& plain, const uint8_t iv[16], bool pad);
  // Shared body of the piece decryptions.
  std::unique_ptr<DataBuffer> decryptChained(const DataBuffer& cipher, const uint8_t iv[16],
                                             uint8_t chain[16], bool unpad);
  bool blocksOperation(int32_t direction, const BlockBuffer& in, BlockBuffer* out, bool into);

  int32_t paddingScheme_ = kPaddingPkcs7;
  int32_t keySizeCode_ = kKeySize256;
  int32_t keyNotReady_ = 1;
  int32_t mode_ = kModeCbc;
  int32_t direction_ = kEncrypt;
  uint8_t iv_[kBlockBytes] = {};
  int32_t rounds_ = 0;
  // One expanded key per direction, in its engine's own layout, with what it was built from.
  struct Schedule {
    alignas(16) uint32_t words[kMaxRoundKeyWords] = {};
    uint8_t key[kMaxKeyBytes] = {};
    int32_t rounds = 0;
    const AesEngine* engine = nullptr;  // null: not built
  };
  Schedule schedules_[2];
};

}  // namespace qx
