/*
 * Implements the byte sinks: Output supplies defaults that accept and ignore calls, OutputFile
 * pushes bytes through a platform file handle while tracking its own 64-bit position and
 * high-water mark, and OutputDataBuffer copies bytes into a DataBuffer at a 32-bit position.
 * Writes in both sinks funnel through one byte-level path (writeBytes, or the 32-bit writeItems)
 * that the other write methods forward to.
 */
#include "io/output.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "io/file_system.h"
#include "text/data_buffer.h"

namespace qx {
namespace {

// The platform write takes a 32-bit count; larger writes go in pieces of this size.
constexpr uint32_t kMaxWritePieceBytes = 1u << 30;
// Room an OutputDataBuffer keeps beyond the end of each write, before growing by half again.
constexpr uint64_t kBufferSlackBytes = 8;
// DataBuffer sizes and capacities are 32-bit, so every requested size is capped here before it is
// cast for ensureCapacity.
constexpr uint64_t kMaxBufferBytes = std::numeric_limits<uint32_t>::max();

}  // namespace

// ---- Output: what a sink inherits for what it does not support -----------------------------

uint32_t Output::writeItems(const void*, uint32_t, uint32_t, LogBase*) { return 0; }
uint64_t Output::writeItems64(const void*, uint64_t, uint64_t, LogBase*) { return 0; }
bool Output::moveToEnd() { return true; }
bool Output::setPosition(uint32_t) { return true; }
uint32_t Output::getPosition() { return 0; }
bool Output::setPosition64(uint64_t) { return true; }
uint64_t Output::getPosition64() { return 0; }
void Output::rewind() {}
void Output::copyContentTo(DataBuffer*) {}
DataBuffer* Output::getDataBuffer() { return nullptr; }

// Forwards to the virtual writeItems, so a sink's own override does the work.
uint32_t Output::writeData(const void* buf, uint32_t itemSize, uint32_t count) {
  return writeItems(buf, itemSize, count, nullptr);
}

// ---- OutputFile ------------------------------------------------------------------------------

OutputFile::OutputFile(platform::FileHandle handle) : handle_(handle) {}

OutputFile::OutputFile(platform::FileHandle handle, AppendTag) : handle_(handle) {
  int64_t size = getFileSize64(handle_, nullptr);
  if (size >= 0) {
    highWater_ = position_ = static_cast<uint64_t>(size);
    platform::seekFile(handle_, 0, platform::SeekOrigin::kEnd, nullptr);
  }
}

OutputFile::~OutputFile() {
  position_ = highWater_ = 0;
  handle_ = platform::kInvalidHandle;
}

uint64_t OutputFile::writeBytes(const uint8_t* p, uint64_t n) {
  uint64_t written = 0;
  while (written < n) {
    // Each piece is at most 1 GiB; e.g. a 2.5 GiB write goes as 1 GiB, 1 GiB and 0.5 GiB.
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(n - written, kMaxWritePieceBytes));
    uint32_t pieceWritten = 0;
    // Only the count is relied on: a failing write still reports what it wrote before failing.
    platform::writeFile(handle_, p + written, piece, &pieceWritten);
    written += pieceWritten;
    // A short piece ends the loop instead of retrying, and the shortfall shows in the returned
    // count.
    if (pieceWritten < piece) break;
  }
  position_ += written;
  highWater_ = std::max(highWater_, position_);
  return written;
}

uint32_t OutputFile::writeItems(const void* buf, uint32_t itemSize, uint32_t count, LogBase*) {
  if (buf == nullptr || itemSize == 0 || count == 0 || !valid()) return 0;
  uint64_t n = static_cast<uint64_t>(itemSize) * count;
  // Dividing the 64-bit byte count by itemSize counts whole items only; e.g. itemSize 4, count 3
  // and 10 bytes written return 2 while the position still moves by 10.
  return static_cast<uint32_t>(writeBytes(static_cast<const uint8_t*>(buf), n) / itemSize);
}

uint64_t OutputFile::writeItems64(const void* buf, uint64_t itemSize, uint64_t count, LogBase*) {
  if (buf == nullptr || itemSize == 0 || count == 0 || !valid()) return 0;
  // count > max / itemSize exactly when itemSize x count would wrap past 64 bits.
  if (count > std::numeric_limits<uint64_t>::max() / itemSize) return 0;
  return writeBytes(static_cast<const uint8_t*>(buf), itemSize * count) / itemSize;
}

bool OutputFile::moveToEnd() {
  position_ = highWater_;
  if (!valid()) return false;
  return platform::seekFile(handle_, 0, platform::SeekOrigin::kEnd, nullptr);
}

bool OutputFile::setPosition(uint32_t position) { return setPosition64(position); }

bool OutputFile::setPosition64(uint64_t position) {
  // The platform seek takes a signed 64-bit offset, so larger positions are refused before the
  // cast.
  if (!valid() || position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return false;
  }
  int64_t now = 0;
  if (!platform::seekFile(handle_, static_cast<int64_t>(position), platform::SeekOrigin::kBegin,
                          &now)) {
    return false;
  }
  // The position takes the offset the platform reports; the high-water mark is left alone, so
  // seeking past the end does not extend it until a write.
  position_ = static_cast<uint64_t>(now);
  return true;
}

// Positions past 4 GiB are truncated to their low 32 bits.
uint32_t OutputFile::getPosition() { return valid() ? static_cast<uint32_t>(position_) : 0; }

uint64_t OutputFile::getPosition64() { return valid() ? position_ : 0; }

void OutputFile::rewind() { setPosition(0); }

// ---- OutputDataBuffer ------------------------------------------------------------------------

OutputDataBuffer::OutputDataBuffer(DataBuffer* target)
    : target_(target), position_(target ? target->getSize() : 0) {}

uint32_t OutputDataBuffer::writeItems(const void* buf, uint32_t itemSize, uint32_t count,
                                      LogBase*) {
  if (buf == nullptr || itemSize == 0 || count == 0 || target_ == nullptr) return 0;
  uint64_t n = static_cast<uint64_t>(itemSize) * count;
  // Includes 8 bytes of slack; e.g. position 100 and n 20 give need 128, and a shorter capacity
  // grows to 128 + 64 = 192.
  uint64_t need = position_ + n + kBufferSlackBytes;
  if (need > kMaxBufferBytes) return 0;  // a DataBuffer holds at most 4 GiB - 1 bytes

  // Growing the target moves its storage; bytes that come from it are copied out first.
  const uint8_t* src = static_cast<const uint8_t*>(buf);
  std::vector<uint8_t> own;
  const uint8_t* storage = target_->getData();
  // The range check uses the capacity, not the size, so a source anywhere in the target's
  // allocation is copied out before ensureCapacity can move it.
  if (storage != nullptr && src >= storage && src < storage + target_->getCapacity()) {
    own.assign(src, src + n);
    src = own.data();
  }
  if (target_->getCapacity() < need) {
    target_->ensureCapacity(static_cast<uint32_t>(std::min(need + need / 2, kMaxBufferBytes)));
  }

  uint8_t* data = target_->getData();
  uint32_t size = target_->getSize();
  // A position beyond the size (set by setPosition) leaves a gap that is zero-filled; e.g. size
  // 10, position 16 zeroes bytes 10-15.
  if (position_ > size) std::memset(data + size, 0, position_ - size);
  std::memmove(data + position_, src, n);
  position_ += static_cast<uint32_t>(n);
  // Overwriting inside the existing data leaves the size unchanged; only a write reaching past the
  // end extends it.
  if (position_ > size) target_->setSize(position_);
  return count;
}

uint64_t OutputDataBuffer::writeItems64(const void* buf, uint64_t itemSize, uint64_t count,
                                        LogBase* log) {
  // Sizes that do not fit 32 bits are refused here; writeItems still rejects a product that is too
  // large.
  if (itemSize > kMaxBufferBytes || count > kMaxBufferBytes) return 0;
  return writeItems(buf, static_cast<uint32_t>(itemSize), static_cast<uint32_t>(count), log);
}

bool OutputDataBuffer::moveToEnd() {
  if (target_ == nullptr) return false;
  position_ = target_->getSize();
  return true;
}

bool OutputDataBuffer::setPosition(uint32_t position) {
  if (target_ == nullptr) return false;
  position_ = position;
  // Only room is reserved; the next write zero-fills the gap and sets the size.
  if (position_ > target_->getSize()) target_->ensureCapacity(position_);
  return true;
}

bool OutputDataBuffer::setPosition64(uint64_t position) {
  if (position > kMaxBufferBytes) return false;
  return setPosition(static_cast<uint32_t>(position));
}

uint32_t OutputDataBuffer::getPosition() { return target_ ? position_ : 0; }

uint64_t OutputDataBuffer::getPosition64() { return getPosition(); }

void OutputDataBuffer::rewind() {
  position_ = 0;
  if (target_) target_->clear();
}

void OutputDataBuffer::copyContentTo(DataBuffer* dest) {
  // Appends all of the target's bytes, whatever the current position.
  if (target_ && dest) dest->appendDb(*target_);
}

}  // namespace qx
