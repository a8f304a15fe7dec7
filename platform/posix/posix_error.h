// Translation of errno values into the layer's error codes (POSIX only).
#pragma once

#include <cstdint>

namespace qx::platform {

// Sets the calling thread's last error from an errno value: the errors the library tests for
// become their Windows numbers, every other one kErrnoBase + errno.
void setLastErrorFromErrno(int err);

// setLastErrorFromErrno(errno), then false: the tail of a failing call.
bool failWithErrno();

// Codes at and above this value carry an errno that has no Windows counterpart here.
constexpr uint32_t kErrnoBase = 0x20000000u;

}  // namespace qx::platform
