// BlockBuffer: the argument record of the block-level cipher operations. It owns its storage,
// whose size (capacity) is a whole number of 16-byte cipher blocks, and carries separately the
// number of meaningful bytes (length): the ciphers transform every block of the capacity and
// hand the length through unchanged, so a caller keeps its true length while the cipher works
// on whole blocks.
#pragma once

#include <cstdint>

namespace qx {

struct BlockBuffer {
  // Granularity of capacity: one cipher block.
  static constexpr int32_t kBlockBytes = 16;
  // Largest capacity allocateBlocks gives: the largest multiple of 16 an int32 holds.
  static constexpr int32_t kMaxCapacity = INT32_MAX - (INT32_MAX % kBlockBytes);

  uint8_t* data = nullptr;  // storage, owned; null when nothing is allocated
  int32_t length = 0;       // meaningful bytes, 0 <= length <= capacity
  int32_t capacity = 0;     // allocated bytes

  BlockBuffer() = default;
  ~BlockBuffer();
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
  // Moving hands the storage over and leaves the source released.
  BlockBuffer(BlockBuffer&& other) noexcept;
  BlockBuffer& operator=(BlockBuffer&& other) noexcept;

  // Frees the old storage, then allocates nBytes rounded up to a multiple of 16 (n <= 0 gives no
  // storage and capacity 0), zero-filled, and sets length to 0. False when nBytes exceeds
  // kMaxCapacity or memory is short; the buffer is then released.
  bool allocateBlocks(int32_t nBytes);
  // Frees the storage and sets data, length and capacity to zero.
  void release();
  // True when the fields are consistent: 0 <= length <= capacity, capacity >= 0, and storage is
  // present whenever capacity > 0.
  bool isConsistent() const;
};

// The common front of the block-buffer operations of ciphers that transform in place
// (encryptBlocks / decryptBlocks, and their Into forms when `into`):
//   kRefused  null out or an inconsistent record; or, into, an output whose capacity is smaller
//             than the input's (every block of the input's capacity is written); or a failed
//             allocation. The operation answers false.
//   kDone     the input's length is 0: out is released (left alone when `into`); answer true.
//   kProceed  out's storage holds a copy of in's whole capacity (allocated unless `into` or out
//             is in itself), ready to be transformed in place.
enum class BlocksFront { kRefused, kDone, kProceed };
BlocksFront prepareBlocksOutput(const BlockBuffer& in, BlockBuffer* out, bool into);

}  // namespace qx
