/*
 * Manages the owned, zero-filled storage of BlockBuffer records and prepares the output record for
 * the in-place cipher operations. Allocation, release and moves all keep the record consistent:
 * either no storage with capacity 0, or storage of exactly capacity bytes. prepareBlocksOutput
 * validates both records, then allocates or reuses out's storage and copies in's whole capacity
 * into it, so the caller only has to transform out->data.
 */
#include "crypto/block_buffer.h"

#include <cstring>
#include <new>

namespace qx {

BlockBuffer::~BlockBuffer() { release(); }

BlockBuffer::BlockBuffer(BlockBuffer&& other) noexcept
    : data(other.data), length(other.length), capacity(other.capacity) {
  other.data = nullptr;
  other.length = 0;
  other.capacity = 0;
}

BlockBuffer& BlockBuffer::operator=(BlockBuffer&& other) noexcept {
  // Without this check, a self-move would free the storage it is about to adopt.
  if (this != &other) {
    release();
    data = other.data;
    length = other.length;
    capacity = other.capacity;
    other.data = nullptr;
    other.length = 0;
    other.capacity = 0;
  }
  return *this;
}

bool BlockBuffer::allocateBlocks(int32_t nBytes) {
  release();
  // After release, a non-positive request succeeds with no storage and capacity 0.
  if (nBytes <= 0) return true;
  if (nBytes > kMaxCapacity) return false;
  // Example: 17 gives (17 + 15) / 16 * 16 = 32. The kMaxCapacity check keeps nBytes + 15 within
  // int32.
  const int32_t rounded = (nBytes + (kBlockBytes - 1)) / kBlockBytes * kBlockBytes;
  // Zero-filled so that the bytes between length and capacity, which the ciphers transform
  // too, never carry stale heap contents into a ciphertext.
  data = new (std::nothrow) uint8_t[static_cast<size_t>(rounded)]();
  if (data == nullptr) return false;
  capacity = rounded;
  return true;
}

void BlockBuffer::release() {
  delete[] data;
  data = nullptr;
  length = 0;
  capacity = 0;
}

bool BlockBuffer::isConsistent() const {
  if (capacity < 0 || length < 0 || length > capacity) return false;
  // A capacity of 0 may have null data, which is the default and released state.
  return capacity == 0 || data != nullptr;
}

BlocksFront prepareBlocksOutput(const BlockBuffer& in, BlockBuffer* out, bool into) {
  if (out == nullptr || !in.isConsistent()) return BlocksFront::kRefused;
  if (in.length == 0) {
    // Only the allocating forms release out. The Into forms keep the caller's storage.
    if (!into) out->release();
    return BlocksFront::kDone;
  }
  if (into) {
    if (!out->isConsistent() || out->capacity < in.capacity) return BlocksFront::kRefused;
  } else if (&in != out) {
    if (!out->allocateBlocks(in.capacity)) return BlocksFront::kRefused;
  }
  // The whole capacity is copied, not just length, because the ciphers transform every block. A
  // copy onto the same storage is skipped.
  if (out->data != in.data) std::memcpy(out->data, in.data, static_cast<size_t>(in.capacity));
  return BlocksFront::kProceed;
}

}  // namespace qx
