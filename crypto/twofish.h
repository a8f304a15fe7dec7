// TwoFish: the Twofish block cipher (Schneier, Kelsey, Whiting, Wagner, Hall, Ferguson, 1998:
// 128-bit block, 16 rounds, key-dependent S-boxes) in the block-cipher framework, with 128-,
// 192- or 256-bit keys in ECB or CBC mode. Byte order is Twofish's own (little-endian words).
//
// What the library fixes around the published cipher:
//  - Key: the first keyLengthBits / 8 bytes of keyBytes() (of at most 64), zero-extended.
//  - CBC starts every call from the stored IV, the fixed kDefaultIv: nothing chains from one
//    call to the next, so encrypting the same data twice gives the same ciphertext.
//  - Padding: PKCS#7 with a 16-byte block.
//  - Decrypting a length that is not a whole number of blocks completes the last partial block
//    with zero bytes and decrypts it as a whole block.
//  - Each call builds its key schedule afresh; the object keeps none between calls.
//
// CT: Twofish looks its key-dependent S-boxes up by data bytes by design (here as four
// 256-entry word tables), so its cache footprint depends on key and data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/symmetric_algorithm.h"

namespace qx {

class TwoFish : public SymmetricAlgorithm2 {
 public:
  static constexpr int32_t kBlockBytes = 16;
  static constexpr int kRounds = 16;
  // Values of mode().
  static constexpr int32_t kModeEcb = 1;
  static constexpr int32_t kModeCbc = 2;
  // The library's fixed CBC IV: the ASCII text "Quorvex Twofish!". Ciphertexts depend on it,
  // so it never changes.
  static constexpr uint8_t kDefaultIv[kBlockBytes] = {'Q', 'u', 'o', 'r', 'v', 'e', 'x', ' ',
                                                      'T', 'w', 'o', 'f', 'i', 's', 'h', '!'};

  // 256-bit key, CBC, the default IV.
  TwoFish();
  ~TwoFish() override;

  // ---- Virtual interface ---------------------------------------------------------------------

  // Select ECB / CBC; true.
  bool setModeEcb() override;
  bool setModeCbc() override;
  // No such modes: false, no effect.
  bool setModeExtra1() override;
  bool setModeExtra2() override;
  // > 192: 256; > 128: 192; otherwise 128. Stored and returned.
  int32_t setKeyLength(int32_t bits) override;
  // Encrypts plain + padding (scheme 0) from the IV. Empty input: a new empty buffer. `plain`
  // is not modified.
  std::unique_ptr<DataBuffer> encryptBuffer(const DataBuffer& plain) override;
  // Decrypts into a buffer of the input's length (a partial last block completed with zeros)
  // and removes the padding (scheme 0). Empty input: a new empty buffer.
  std::unique_ptr<DataBuffer> decryptBuffer(const DataBuffer& cipher) override;
  // As for Rijndael2: every block of in's capacity, from the IV; the output gets the input's
  // length. Length 0: encryptBlocks/decryptBlocks release out, the Into forms leave it alone;
  // both answer true. False for an inconsistent record, a failed allocation, or (Into forms)
  // an output whose capacity is smaller than the input's.
  bool encryptBlocks(const BlockBuffer& in, BlockBuffer* out) override;
  bool decryptBlocks(const BlockBuffer& in, BlockBuffer* out) override;
  bool encryptBlocksInto(const BlockBuffer& in, BlockBuffer* out) override;
  bool decryptBlocksInto(const BlockBuffer& in, BlockBuffer* out) override;
  // Provider "quorvex", algorithm 3, mode flag 0, the key length in bits.
  void describe(CipherDescriptor* d) override;
  // setKeyLength(d.keyLengthBits), then ECB when d.modeFlag is 1, else CBC.
  void configure(const CipherDescriptor& d) override;

  int32_t mode() const { return mode_; }
  int32_t keyLengthBits() const { return keyLengthBits_; }
  const uint8_t* iv() const { return iv_; }

  // The key schedule of one key (Twofish paper section 4.3): 40 round subkeys and the four
  // key-dependent S-boxes, each folded with its column of the MDS matrix into a word table.
  struct Schedule {
    uint32_t subkeys[40];
    uint32_t sbox[4][256];
  };
  // Builds the schedule of key (keyBytes 16, 24 or 32).
  static void expandKey(const uint8_t* key, size_t keyBytes, Schedule* s);
  // One block (16 bytes, in and out may be equal).
  static void encryptBlock(const Schedule& s, const uint8_t* in, uint8_t* out);
  static void decryptBlock(const Schedule& s, const uint8_t* in, uint8_t* out);

 private:
  // Builds the schedule from keyBytes() and transforms nBlocks whole blocks in place from the
  // IV (CBC) or each by itself (ECB).
  void process(bool encrypt, uint8_t* data, size_t nBlocks);
  std::unique_ptr<DataBuffer> transformCopy(bool encrypt, const DataBuffer& in);
  bool blocksOperation(bool encrypt, const BlockBuffer& in, BlockBuffer* out, bool into);

  int32_t mode_ = kModeCbc;
  uint8_t iv_[kBlockBytes];
  int32_t keyLengthBits_ = 256;
};

}  // namespace qx
