/*
 * Serves reads from a caller-owned memory block, moving one position forward through it:
 * setSourceData repoints it and restarts at 0, readSource copies or hands out the whole block in
 * place, and findUint32 scans for a 4-byte value. Each successful read passes its byte count to
 * the inherited deliver, whose result it returns.
 */
#include "io/memory_data_source.h"

#include <cstring>

#include "text/byte_order.h"

namespace qx {

MemoryDataSource::~MemoryDataSource() {
  data_ = nullptr;
  size_ = 0;
  position_ = 0;
}

void MemoryDataSource::setSourceData(const void* data, uint32_t nBytes) {
  data_ = static_cast<const uint8_t*>(data);
  size_ = nBytes;
  position_ = 0;
}

bool MemoryDataSource::readSource(void* buf, uint32_t maxBytes, uint32_t* nBytesRead,
                                  LogBase* log) {
  if (nBytesRead) *nBytesRead = 0;
  // Checked before the whole-block case: an empty source has a null data pointer and size 0,
  // which a null, 0-byte request would otherwise match.
  if (buf == nullptr || maxBytes == 0) return false;

  if (buf == static_cast<const void*>(data_) && maxBytes == size_) {
    if (position_ != 0) return false;
    if (nBytesRead) *nBytesRead = size_;
    position_ = size_;
    return deliver(size_, log);
  }

  // The position never passes the size, since n is at most the remainder; e.g. size 8, position 5,
  // maxBytes 5 gives remaining 3 and n 3.
  uint32_t remaining = size_ - position_;
  uint32_t n = maxBytes < remaining ? maxBytes : remaining;
  if (n == 0) return false;
  std::memcpy(buf, data_ + position_, n);
  position_ += n;
  if (nBytesRead) *nBytesRead = n;
  return deliver(n, log);
}

bool MemoryDataSource::endOfStream() { return position_ >= size_; }

bool MemoryDataSource::findUint32(uint32_t value, uint32_t* nSkipped, LogBase*) {
  uint32_t skipped = 0;
  if (nSkipped) *nSkipped = 0;
  // Each miss advances one byte, so overlapping windows are tried; e.g. 7 unmatched bytes are
  // tried at offsets 0-3, leaving the position at 4 after 4 skips.
  while (size_ - position_ >= 4) {
    const uint8_t* p = data_ + position_;
    if (loadLe32(p) == value) {
      position_ += 4;
      return true;
    }
    ++position_;
    if (nSkipped) *nSkipped = ++skipped;
  }
  return false;
}

}  // namespace qx
