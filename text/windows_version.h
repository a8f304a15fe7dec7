// Which Windows family the program runs on. The file-system operations use the ANSI file calls
// on the Windows 9x family; everywhere else (including every non-Windows platform) the answers
// are false.
#pragma once

#include "platform/platform.h"

namespace qx {

class WindowsVersion {
 public:
  // Reads the version once; the answers come from that record.
  WindowsVersion();
  virtual ~WindowsVersion() = default;

  bool isWin95() const;  // platform id 1, minor version 0
  bool isWin98() const;  // platform id 1, minor version 10
  bool isWinMe() const;  // platform id 1, minor version 90
  bool isWin9x() const;  // any of the three

 private:
  // VER_PLATFORM_WIN32_WINDOWS: the Windows 95/98/Me family.
  static constexpr uint32_t kPlatformWin32Windows = 1;

  bool is9xMinor(uint32_t minor) const;

  platform::OsVersion version_;
};

}  // namespace qx
