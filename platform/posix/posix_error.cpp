// Last error and its text on POSIX: a per-thread code in Windows numbering where one exists.
#include "platform/posix/posix_error.h"

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace qx::platform {
namespace {

// Each thread has its own copy, starting at kErrorSuccess, so it holds only the codes set by that
// thread's failing calls.
thread_local uint32_t tLastError = kErrorSuccess;

struct ErrnoMapping {
  int err;
  uint32_t code;
};

// setLastErrorFromErrno searches this table in order. EACCES, EPERM, EISDIR and EROFS all become
// kErrorAccessDenied, so errorText cannot tell which of them happened.
constexpr ErrnoMapping kMappings[] = {
    {ENOENT, kErrorFileNotFound}, {ENOTDIR, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied}, {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied}, {EROFS, kErrorAccessDenied},
    {EBADF, kErrorInvalidHandle}, {EEXIST, kErrorFileExists},
    {ENOSPC, kErrorDiskFull},
};

}  // namespace

void setLastErrorFromErrno(int err) {
  for (const auto& m : kMappings) {
    if (m.err == err) {
      tLastError = m.code;
      return;
    }
  }
  // An errno value not in the table is offset so that errorText can subtract kErrnoBase and pass
  // the rest to strerror. For example, err 5 becomes 0x20000005.
  tLastError = kErrnoBase + static_cast<uint32_t>(err);
}

bool failWithErrno() {
  // errno is read first, before any other call can overwrite it.
  setLastErrorFromErrno(errno);
  return false;
}

uint32_t lastError() { return tLastError; }

void setLastError(uint32_t code) { tLastError = code; }

std::string errorText(uint32_t code) {
  switch (code) {
    case kErrorSuccess: return "The operation completed successfully.";
    case kErrorFileNotFound: return std::strerror(ENOENT);
    case kErrorPathNotFound: return "No such file or directory (path not found)";
    case kErrorAccessDenied: return std::strerror(EACCES);
    case kErrorInvalidHandle: return std::strerror(EBADF);
    case kErrorSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case kErrorFileExists: return std::strerror(EEXIST);
    case kErrorAlreadyExists: return "Cannot create a file when that file already exists.";
    case kErrorDiskFull: return std::strerror(ENOSPC);
  }
  // Only codes at or above kErrnoBase carry an errno. Any other code not listed above gets the
  // generic text.
  if (code >= kErrnoBase) return std::strerror(static_cast<int>(code - kErrnoBase));
  return "Unknown error " + std::to_string(code);
}

}  // namespace qx::platform
