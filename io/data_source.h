// DataSource: the library's readable byte stream, with a search for a 32-bit little-endian
// marker. FileDataSource reads an open file handle, MemoryDataSource a block the caller owns.
// A source may carry a ProgressMonitor, told of every delivery, which can ask it to stop.
//
// This header is the family's one include: it also brings in FileDataSource, MemoryDataSource
// and ProgressMonitor, which live in their own file pairs.
#pragma once

#include <cstdint>

#include "io/progress_monitor.h"
#include "text/log_base.h"

namespace qx {

// Sentence logged (as info) when the monitor asked a read to stop.
inline constexpr const char* kAbortedByApplication = "Aborted by application";

// Abstract readable source. The base operations answer "nothing here": reads and searches fail,
// seeking fails, and the stream is at its end. Sources are used by one thread at a time and are
// not copied.
class DataSource {
 public:
  DataSource() = default;
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;
  virtual ~DataSource() = default;

  // Reads up to `maxBytes` into `buf`. *nBytesRead (may be null) receives the count delivered;
  // a short read is not an error, callers that need an exact count compare. False when nothing
  // can be read by this kind of source, on bad arguments (null `buf`, `maxBytes` 0), on an I/O
  // failure, or when the monitor asked to stop (the bytes are then still delivered and counted).
  // End of data: a file source answers true with 0 bytes, a memory source false.
  virtual bool readSource(void* buf, uint32_t maxBytes, uint32_t* nBytesRead, LogBase* log);

  // True when no more bytes will come.
  virtual bool endOfStream();

  // Moves to the absolute offset `position`. False when this kind of source cannot seek or the
  // move failed.
  virtual bool seekTo(uint32_t position, LogBase* log);

  // Scans forward from the current position for the 4 bytes of `value` in little-endian order.
  // On success the position stands just after them and *nSkipped (may be null) holds the number
  // of bytes between the starting position and the value. False when the value is not found or
  // the source cannot be read.
  virtual bool findUint32(uint32_t value, uint32_t* nSkipped, LogBase* log);

  // Running total of the bytes readSource handed out since construction; wraps at 2^32.
  uint32_t bytesDelivered() const { return bytesDelivered_; }

  // Attaches a monitor (not owned, may be null) that is told of every delivery. It must stay
  // alive while it is attached.
  void setMonitor(ProgressMonitor* monitor) { monitor_ = monitor; }
  ProgressMonitor* monitor() const { return monitor_; }

 protected:
  // Counts `nBytes` as delivered and tells the monitor. False (with kAbortedByApplication
  // logged as info) when the monitor asked to stop.
  bool deliver(uint32_t nBytes, LogBase* log);

 private:
  uint32_t bytesDelivered_ = 0;
  ProgressMonitor* monitor_ = nullptr;
};

}  // namespace qx

// The concrete sources, so that including this header gives the whole family. Each of them
// includes this header again, which #pragma once turns into a no-op after DataSource is declared.
#include "io/file_data_source.h"
#include "io/memory_data_source.h"
