// Windows clocks, sleeping, the system version and the secure random source: Sleep,
// GetTickCount, GetSystemTimeAsFileTime, GetVersionExA and BCryptGenRandom.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/win32/win32_system.h"

namespace qx::platform {

void sleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t tickCount() { return GetTickCount(); }

int64_t wallClockSeconds() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>((t - kFileTimeUnixEpoch) / 10000000u);
}

OsVersion osVersion() {
  OSVERSIONINFOA info = {};
  info.dwOSVersionInfoSize = sizeof info;
  // Only the platform id matters to the library (the 9x family test); a failed call leaves
  // zeros, which are no 9x system.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExA(&info);
#pragma GCC diagnostic pop
  return OsVersion{info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion};
}

bool secureRandomBytes(void* buf, size_t nBytes) {
  auto* out = static_cast<unsigned char*>(buf);
  while (nBytes > 0) {
    ULONG n = static_cast<ULONG>(std::min<size_t>(nBytes, 0x10000000u));
    if (!BCRYPT_SUCCESS(QX_SYSTEM_CALL(bcrypt, BCryptGenRandom)(nullptr, out, n,
                                                                BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    out += n;
    nBytes -= n;
  }
  return true;
}

}  // namespace qx::platform
