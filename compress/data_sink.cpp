// Byte consumers of the compression subsystem.
#include "compress/data_sink.h"

#include <algorithm>
#include <cstring>

#include "io/output.h"
#include "io/progress_monitor.h"

namespace qx {

// These base defaults refuse writes, report nothing buffered and report no known room.
// totalWritten returns written_, which each subclass advances by the bytes it accepts.
bool DataSink::writeBytes(const uint8_t*, uint32_t) { return false; }
uint32_t DataSink::totalWritten() { return written_; }
uint32_t DataSink::bufferedCount() { return 0; }
bool DataSink::roomAvailable(uint32_t*) { return false; }

// A zero-length write succeeds without touching the output, even with a null p, as long as the
// output is still set.
bool FileDataSink::writeBytes(const uint8_t* p, uint32_t n) {
  if (!output_) return false;
  if (n == 0) return true;
  if (!p) return false;
  if (output_->writeItems(p, 1, n, nullptr) != n) {
    writeFailed_ = true;
    // Dropping the output makes every later write fail at once, while writeFailed_ keeps the
    // reason.
    output_ = nullptr;
    return false;
  }
  if (monitor_) {
    bool abort = false;
    monitor_->consumeProgress(n, &abort);  // decoding is not interrupted from here
  }
  written_ += n;
  return true;
}

bool FileDataSink::roomAvailable(uint32_t* room) {
  *room = kUnlimitedRoom;
  return true;
}

bool MemoryDataSink::writeBytes(const uint8_t* p, uint32_t n) {
  if (!p && n > 0) return false;
  // failAfter_ counts accepted calls, including zero-length ones, since each pushes an entry to
  // pieces_. With failAfter_ 2, the third call fails.
  if (pieces_.size() >= failAfter_) return false;
  if (n) bytes_.insert(bytes_.end(), p, p + n);
  pieces_.push_back(n);
  written_ += n;
  return true;
}

bool MemoryDataSink::roomAvailable(uint32_t* room) {
  // Without a known room, this returns false and leaves *room unchanged.
  if (!roomKnown_) return false;
  *room = room_;
  return true;
}

bool NullDataSink::writeBytes(const uint8_t* p, uint32_t n) {
  if (!p && n > 0) return false;
  written_ += n;
  return true;
}

bool NullDataSink::roomAvailable(uint32_t* room) {
  *room = FileDataSink::kUnlimitedRoom;
  return true;
}

StreamingBuffer::~StreamingBuffer() { delete[] data_; }

// This discards any held bytes and resets all positions. With n of 0, data_ stays null and
// capacity is 0.
void StreamingBuffer::allocateRing(uint32_t n) {
  delete[] data_;
  data_ = n > 0 ? new uint8_t[n] : nullptr;
  capacity_ = free_ = n;
  used_ = readPos_ = writePos_ = 0;
}

// Only up to free_ bytes are taken, so a write may be partial. A capacity of 0 returns here,
// before the modulo.
uint32_t StreamingBuffer::putBytes(const uint8_t* p, uint32_t n) {
  const uint32_t accepted = std::min(n, free_);
  if (accepted == 0) return 0;
  // When the ring is empty, positions rewind to 0 so the next write lands in one contiguous piece.
  if (used_ == 0) readPos_ = writePos_ = 0;
  // Worked example: capacity 8, writePos 6, accepted 5. Two bytes go to 6–7, three go to 0–2, and
  // writePos becomes 3.
  const uint32_t first = std::min(accepted, capacity_ - writePos_);
  std::memcpy(data_ + writePos_, p, first);
  std::memcpy(data_, p + first, accepted - first);
  writePos_ = (writePos_ + accepted) % capacity_;
  used_ += accepted;
  free_ -= accepted;
  return accepted;
}

// Worked example: capacity 8, readPos 6, used 5. This gives 2 bytes at 6, then 3 bytes at 0, and
// returns 2.
int StreamingBuffer::heldRegions(uint8_t** p1, uint32_t* n1, uint8_t** p2, uint32_t* n2) {
  *p1 = *p2 = nullptr;
  *n1 = *n2 = 0;
  if (used_ == 0) return 0;
  *p1 = data_ + readPos_;
  *n1 = std::min(used_, capacity_ - readPos_);
  if (*n1 == used_) return 1;
  *p2 = data_;
  *n2 = used_ - *n1;
  return 2;
}

void StreamingBuffer::consumeBytes(uint32_t n) {
  const uint32_t k = std::min(n, used_);
  if (k == 0) return;
  readPos_ = (readPos_ + k) % capacity_;
  used_ -= k;
  free_ += k;
}

bool RingDataSink::writeBytes(const uint8_t* p, uint32_t n) {
  if (p == nullptr && n > 0) return false;
  const uint32_t accepted = ring_.putBytes(p, n);
  written_ += accepted;
  if (monitor_ && accepted > 0) monitor_->consumeProgress(accepted, nullptr);
  // A partial write still counts and reports the accepted bytes but returns false. totalWritten
  // then shows how much went in.
  return accepted == n;
}

uint32_t RingDataSink::bufferedCount() { return ring_.used(); }

bool RingDataSink::roomAvailable(uint32_t* room) {
  *room = ring_.freeBytes();
  // A full ring returns false with *room set to 0.
  return *room > 0;
}

}  // namespace qx
