// FileInfo: what the loadFileInfo operations (io/file_system.h) find out about one file or
// directory: attributes, the three times, the size and the path as UTF-8.
#pragma once

#include <cstdint>

#include "text/quorvex_object.h"
#include "text/string_buffer.h"

namespace qx {

class FileInfo : public QuorvexObject {
 public:
  FileInfo() = default;
  ~FileInfo() override;

  // Back to the state of a fresh record, except the second reserved flag: not found false,
  // path empty, no attributes, times and size 0, reserved flag false.
  void reset();

  // The size as one 64-bit number.
  uint64_t size() const { return (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow; }

  // Set when the last load found that the file does not exist.
  bool notFound = false;
  // The file's path as UTF-8.
  StringBuffer path;
  // Attribute bit 0x10 (directory).
  bool isDirectory = false;
  // Cleared on construction and by every load; nothing else uses it.
  bool reserved = false;
  // The file's size in two 32-bit halves.
  uint32_t sizeLow = 0;
  uint32_t sizeHigh = 0;
  // The times as FILETIME values (100 ns units since 1601-01-01 UTC).
  uint64_t creationTime = 0;
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  // The attribute bits (platform::kAttr*).
  uint32_t attributes = 0;
  // Cleared on construction; nothing else uses it.
  bool reserved2 = false;
};

}  // namespace qx
