// Outputs: the library's writable byte sinks with a position. Output fixes the interface and the
// behaviour a sink inherits for what it does not support; OutputFile writes through an open file
// handle it does not own; OutputDataBuffer writes into a DataBuffer it does not own.
//
// Writes report the number of whole items written (a short write shows as a smaller count);
// positioning reports failure as false. No output writes to the log it is given.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace qx {

class DataBuffer;
class LogBase;

class Output {
 public:
  virtual ~Output() = default;

  // Writes `count` items of `itemSize` bytes from `buf`; returns the number of whole items
  // written. Base: 0.
  virtual uint32_t writeItems(const void* buf, uint32_t itemSize, uint32_t count, LogBase* log);
  // The same with 64-bit sizes. Base: 0.
  virtual uint64_t writeItems64(const void* buf, uint64_t itemSize, uint64_t count, LogBase* log);
  // Moves the position to the end of what the output holds. Base: true.
  virtual bool moveToEnd();
  // Sets the position. Base: true.
  virtual bool setPosition(uint32_t position);
  // The position (its low 32 bits). Base: 0.
  virtual uint32_t getPosition();
  virtual bool setPosition64(uint64_t position);
  virtual uint64_t getPosition64();
  // Back to position 0. Base: nothing.
  virtual void rewind();
  // Appends what the output holds to *dest (null: nothing). Base: nothing.
  virtual void copyContentTo(DataBuffer* dest);
  // The buffer written into, or null. Base: null.
  virtual DataBuffer* getDataBuffer();

  // writeItems with no log.
  uint32_t writeData(const void* buf, uint32_t itemSize, uint32_t count);
};

// Writes through a file handle. Keeps its own 64-bit position and a high-water mark (the largest
// position reached, the file's extent as the output knows it); both carry past 4 GiB.
class OutputFile : public Output {
 public:
  // Selects the appending constructor.
  struct AppendTag {};
  static constexpr AppendTag kAppend{};

  // Plain: the position and the high-water mark are 0; the file pointer is not moved.
  explicit OutputFile(platform::FileHandle handle);
  // Appending: both values start at the file's size and the file pointer is moved to the end
  // (a size that cannot be read leaves both at 0 and the pointer where it is), so writes go
  // after the old content.
  OutputFile(platform::FileHandle handle, AppendTag);
  // Forgets the handle without closing it: the caller closes it after deleting the output.
  ~OutputFile() override;

  // 0 for a null buffer, a zero item size or count, or an invalid handle. Otherwise writes
  // itemSize x count bytes (the 64-bit product, in pieces the platform accepts); the position
  // advances by the bytes written and the high-water mark follows it. Returns bytes written /
  // itemSize.
  uint32_t writeItems(const void* buf, uint32_t itemSize, uint32_t count, LogBase* log) override;
  // As writeItems; 0 also when itemSize x count does not fit in 64 bits.
  uint64_t writeItems64(const void* buf, uint64_t itemSize, uint64_t count, LogBase* log) override;
  // Position = high-water mark, and the file pointer goes to the end of the file. False with an
  // invalid handle or when the move fails.
  bool moveToEnd() override;
  // Moves the file pointer to `position` from the start; the output's position takes the new
  // pointer. False with an invalid handle or when the move fails.
  bool setPosition(uint32_t position) override;
  bool setPosition64(uint64_t position) override;
  // 0 with an invalid handle.
  uint32_t getPosition() override;
  uint64_t getPosition64() override;
  // setPosition(0).
  void rewind() override;

  platform::FileHandle handle() const { return handle_; }
  // The largest position reached by writes (or the starting size of an appending output).
  uint64_t highWaterMark() const { return highWater_; }

 private:
  bool valid() const { return handle_ != platform::kInvalidHandle; }
  // Writes n bytes in pieces the platform accepts; returns the bytes written and advances the
  // position and the high-water mark by them.
  uint64_t writeBytes(const uint8_t* p, uint64_t n);

  platform::FileHandle handle_;
  uint64_t position_ = 0;
  uint64_t highWater_ = 0;
};

// Writes into a DataBuffer at a position; starts at the end of what the buffer holds.
class OutputDataBuffer : public Output {
 public:
  // `target` (may be null) is not owned and must outlive the output.
  explicit OutputDataBuffer(DataBuffer* target);

  // 0 for a null buffer, a zero item size or count, no target, or a write that would take the
  // buffer past 32-bit sizes. Otherwise the n = itemSize x count bytes land at the position:
  // over existing bytes (extending the data when they reach past its end), or, beyond the end,
  // after a gap of zero bytes. The capacity, when short of position + n + 8, grows to that plus
  // half of it. The position advances by n; returns count. `buf` may point into the target.
  uint32_t writeItems(const void* buf, uint32_t itemSize, uint32_t count, LogBase* log) override;
  // writeItems; an item size or count beyond 32 bits writes nothing (returns 0).
  uint64_t writeItems64(const void* buf, uint64_t itemSize, uint64_t count, LogBase* log) override;
  // Position = the target's size. False without a target.
  bool moveToEnd() override;
  // Position = `position`; beyond the target's size the capacity is raised to it (the size is
  // not changed). False without a target.
  bool setPosition(uint32_t position) override;
  // setPosition; false (nothing changed) when the position does not fit in 32 bits.
  bool setPosition64(uint64_t position) override;
  // 0 without a target.
  uint32_t getPosition() override;
  uint64_t getPosition64() override;
  // Position 0 and the target emptied: rewinding discards what was written.
  void rewind() override;
  // Appends the target's bytes to *dest.
  void copyContentTo(DataBuffer* dest) override;
  DataBuffer* getDataBuffer() override { return target_; }

 private:
  DataBuffer* target_;
  uint32_t position_ = 0;
};

}  // namespace qx
