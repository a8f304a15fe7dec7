#include "io/file_data_source.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "text/byte_order.h"

namespace qx {
namespace {

// Logs `sentence` with the system's text for the platform's last error.
void logPlatformError(LogBase* log, const char* sentence) {
  if (log == nullptr) return;
  std::string text = platform::errorText(platform::lastError());
  log->logError(sentence);
  log->logData("osErrorInfo", text.c_str());
}

}  // namespace

FileDataSource::~FileDataSource() { release(); }

void FileDataSource::attach(platform::FileHandle handle, bool owned) {
  if (ownsHandle_ && isOpen() && handle_ != handle) platform::closeFile(handle_);
  handle_ = handle;
  ownsHandle_ = owned;
}

void FileDataSource::attachHandle(platform::FileHandle handle) { attach(handle, false); }

void FileDataSource::attachOwnedHandle(platform::FileHandle handle) { attach(handle, true); }

void FileDataSource::release() {
  if (ownsHandle_ && isOpen()) platform::closeFile(handle_);
  handle_ = platform::kInvalidHandle;
}

bool FileDataSource::readSource(void* buf, uint32_t maxBytes, uint32_t* nBytesRead,
                                LogBase* log) {
  if (nBytesRead) *nBytesRead = 0;
  if (buf == nullptr || maxBytes == 0) return false;
  if (!isOpen()) return true;

  uint32_t got = 0;
  bool ok = platform::readFile(handle_, buf, maxBytes, &got);
  if (got == 0) {
    // The end of the file, or an error that delivered nothing: either way this source is done.
    // An error still has to say so, or a truncated read would pass for a complete one.
    if (!ok) logPlatformError(log, "Failed to read file");
    release();
    return ok;
  }
  // Bytes that arrived before an error are delivered; the next read meets the error again.
  if (nBytesRead) *nBytesRead = got;
  return deliver(got, log);
}

bool FileDataSource::endOfStream() { return !isOpen(); }

bool FileDataSource::seekTo(uint32_t position, LogBase* log) {
  if (!isOpen()) return true;
  if (!platform::seekFile(handle_, static_cast<int64_t>(position), platform::SeekOrigin::kBegin,
                          nullptr)) {
    logPlatformError(log, "Failed to set file pointer");
    return false;
  }
  return true;
}

// The window holds `filled` valid bytes; `test` is the next offset to compare. Offsets with
// fewer than 4 bytes behind them are not compared yet: those 0 to 3 bytes move to the front
// and the next read fills the window up behind them. `consumed` counts every byte read here,
// so that after a hit the file position (start + consumed) moves back to start + skipped + 4.
bool FileDataSource::findUint32(uint32_t value, uint32_t* nSkipped, LogBase* log) {
  if (nSkipped) *nSkipped = 0;
  if (!isOpen()) return false;

  std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[kFindWindowBytes]);
  if (!window) return false;
  uint8_t* w = window.get();

  uint32_t filled = 0;
  if (!platform::readFile(handle_, w, kFindWindowBytes, &filled)) {
    logPlatformError(log, "Failed to read file");
    return false;
  }
  if (filled < 4) return false;

  const uint8_t firstByte = static_cast<uint8_t>(value);
  uint64_t consumed = filled;  // bytes read from the file by this call
  uint64_t skipped = 0;        // offsets compared without a match (64 bits: files past 4 GiB)
  uint32_t test = 0;           // next offset in the window to compare
  bool found = false;
  while (!found) {
    if (filled - test >= 4) {
      // Only offsets whose first byte matches can hold the value; skip to the next one.
      uint32_t lastStart = filled - 4;  // last offset with 4 bytes behind it
      const void* hit = std::memchr(w + test, firstByte, lastStart - test + 1);
      uint32_t at = hit ? static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - w)
                        : lastStart + 1;
      skipped += at - test;
      test = at;
      if (hit && loadLe32(w + at) == value) {
        found = true;
      } else if (hit) {
        ++test;
        ++skipped;
      }
      continue;
    }
    uint32_t carried = filled - test;
    std::memmove(w, w + test, carried);
    uint32_t got = 0;
    if (!platform::readFile(handle_, w + carried, kFindWindowBytes - carried, &got)) {
      logPlatformError(log, "Failed to read file");
      if (nSkipped) *nSkipped = static_cast<uint32_t>(skipped);
      return false;
    }
    if (got == 0) {
      if (nSkipped) *nSkipped = static_cast<uint32_t>(skipped);
      return false;
    }
    consumed += got;
    filled = carried + got;
    test = 0;
  }

  if (nSkipped) *nSkipped = static_cast<uint32_t>(skipped);
  int64_t back = static_cast<int64_t>(skipped + 4) - static_cast<int64_t>(consumed);
  if (!platform::seekFile(handle_, back, platform::SeekOrigin::kCurrent, nullptr)) {
    logPlatformError(log, "Failed to set file pointer");
    return false;
  }
  return true;
}

bool FileDataSource::getFileSize(uint32_t* sizeLow, uint32_t* sizeHigh, LogBase* log) {
  *sizeLow = 0;
  *sizeHigh = 0;
  if (!isOpen()) return false;
  uint64_t nBytes = 0;
  // The platform answers the size as one 64-bit value, so unlike a reading of the low half
  // alone no valid size (such as 2^32 - 1) can look like the failure value.
  if (!platform::getFileSize(handle_, &nBytes)) {
    logPlatformError(log, "Failed to get file size");
    return false;
  }
  *sizeLow = static_cast<uint32_t>(nBytes);
  *sizeHigh = static_cast<uint32_t>(nBytes >> 32);
  return true;
}

}  // namespace qx
