/*
 * Reports whether the running system is Windows 95, 98 or Me, from a version record read once
 * through platform::osVersion() at construction.
 */
#include "text/windows_version.h"

namespace qx {

WindowsVersion::WindowsVersion() : version_(platform::osVersion()) {}

// True only for the 9x platform id with this exact minor version.
bool WindowsVersion::is9xMinor(uint32_t minor) const {
  return version_.platformId == kPlatformWin32Windows && version_.minorVersion == minor;
}

bool WindowsVersion::isWin95() const { return is9xMinor(0); }
bool WindowsVersion::isWin98() const { return is9xMinor(10); }
bool WindowsVersion::isWinMe() const { return is9xMinor(90); }
bool WindowsVersion::isWin9x() const { return isWin95() || isWin98() || isWinMe(); }

}  // namespace qx
