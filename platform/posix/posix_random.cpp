// The operating system's secure random source: getrandom(2), which reads the kernel's generator
// and blocks only until it has been seeded once after boot.
#include <errno.h>
#include <sys/random.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/posix_error.h"

namespace qx::platform {

bool secureRandomBytes(void* buf, size_t nBytes) {
  auto* p = static_cast<uint8_t*>(buf);
  while (nBytes != 0) {
    const ssize_t n = getrandom(p, nBytes, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWithErrno();
    }
    // Requests above 256 bytes may be answered in part; ask again for the rest.
    p += n;
    nBytes -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace qx::platform
