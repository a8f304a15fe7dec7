/*
 * Defines FileInfo's destructor and reset, which returns every field except reserved2 to its
 * initial value.
 */
#include "io/file_info.h"

namespace qx {

FileInfo::~FileInfo() = default;

void FileInfo::reset() {
  notFound = false;
  path.clear();
  isDirectory = false;
  reserved = false;
  // Both halves zero, so size() then reports 0.
  sizeLow = sizeHigh = 0;
  creationTime = lastAccessTime = lastWriteTime = 0;
  attributes = 0;
}

}  // namespace qx
