// FileDataSource: a DataSource over an open file handle, read from the handle's current file
// position. The source closes itself when a read meets the end of the file; it closes the
// handle then (and on destruction) only when it owns it.
#pragma once

#include <cstdint>

#include "io/data_source.h"
#include "platform/platform.h"

namespace qx {

class FileDataSource : public DataSource {
 public:
  // Bytes findUint32 reads from the file at a time. Up to 3 bytes of one window are carried
  // into the next, so a value straddling two windows is still found.
  static constexpr uint32_t kFindWindowBytes = 20000;

  // A closed source: invalid handle, not owned.
  FileDataSource() = default;
  // Closes an owned open handle.
  ~FileDataSource() override;

  // Takes `handle` without owning it. An owned open handle that differs from it is closed first.
  void attachHandle(platform::FileHandle handle);
  // Takes `handle` and owns it (closes it at the end of the file or on destruction). An owned
  // open handle that differs from it is closed first.
  void attachOwnedHandle(platform::FileHandle handle);

  // Reads from the current file position. A closed source answers true with 0 bytes. The read
  // that meets the end of the file answers true with 0 bytes and closes the source (an owned
  // handle is closed, one not owned stays open for its owner); endOfStream() is true from then
  // on. A read error that delivers nothing answers false (logged with the system's text) and
  // closes the source as the end of the file would, so loops over endOfStream() still end.
  bool readSource(void* buf, uint32_t maxBytes, uint32_t* nBytesRead, LogBase* log) override;

  // True exactly when the source is closed: after a read met the end of the file, not merely
  // when the file position stands at the end.
  bool endOfStream() override;

  // Sets the file position to the unsigned 32-bit offset `position`. A closed source answers
  // true and does nothing. False when the platform refuses the move. bytesDelivered() is kept.
  bool seekTo(uint32_t position, LogBase* log) override;

  // Scans the file from the current position in kFindWindowBytes windows; reads the file
  // directly, so neither bytesDelivered() nor the monitor sees these bytes. False when the
  // source is closed, fewer than 4 bytes remain, the value is absent (the position is then at
  // the end of the file and the source stays open), or a read or the final move fails.
  // *nSkipped is the distance truncated to 32 bits.
  bool findUint32(uint32_t value, uint32_t* nSkipped, LogBase* log) override;

  // The file's size as two 32-bit halves. Both are set to 0 first. False (halves 0) when the
  // source is closed or the size cannot be read. Requires: both pointers are not null.
  bool getFileSize(uint32_t* sizeLow, uint32_t* sizeHigh, LogBase* log);

  platform::FileHandle handle() const { return handle_; }
  bool ownsHandle() const { return ownsHandle_; }
  bool isOpen() const { return handle_ != platform::kInvalidHandle; }

 private:
  void attach(platform::FileHandle handle, bool owned);
  // Lets go of the handle: closes it when owned, then marks the source closed.
  void release();

  bool ownsHandle_ = false;
  platform::FileHandle handle_ = platform::kInvalidHandle;
};

}  // namespace qx
