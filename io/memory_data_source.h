// MemoryDataSource: a DataSource over a block of memory that the caller owns and keeps alive.
// It reads forward only; asking for the whole block into the block itself hands it out in place.
#pragma once

#include <cstdint>

#include "io/data_source.h"

namespace qx {

class MemoryDataSource : public DataSource {
 public:
  // An empty source (no data, size 0, position 0).
  MemoryDataSource() = default;
  ~MemoryDataSource() override;

  // Points the source at `data` (`nBytes` long, not owned, must outlive the reads) and sets the
  // position to 0. bytesDelivered() is not reset.
  void setSourceData(const void* data, uint32_t nBytes);

  // Copies up to `maxBytes` from the position and advances it. False with 0 bytes at the end of
  // the data, unlike a file source.
  // Whole-block case: when `buf` is the source's own data pointer and `maxBytes` its size, the
  // block is handed out in place without copying, once: true with the whole size if the
  // position is 0, otherwise false with 0 bytes.
  bool readSource(void* buf, uint32_t maxBytes, uint32_t* nBytesRead, LogBase* log) override;

  // True when the position is at or beyond the size.
  bool endOfStream() override;

  // Scans from the position. Found: the position moves just after the value. Not found: false,
  // and the position stands 3 bytes before the end (or stays, if fewer than 4 bytes remained).
  bool findUint32(uint32_t value, uint32_t* nSkipped, LogBase* log) override;

  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  uint32_t position() const { return position_; }

 private:
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
};

}  // namespace qx
