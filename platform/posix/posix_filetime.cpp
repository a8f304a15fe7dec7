/*
 * Converts between POSIX timespec values and FILETIME counts by scaling seconds and nanoseconds to
 * 100 ns units and adding or removing kFileTimeUnixEpoch.
 */
#include "platform/posix/posix_filetime.h"

#include "platform/platform.h"

namespace qx::platform {
namespace {

constexpr int64_t kUnitsPerSecond = 10000000;  // FILETIME counts 100 ns units
constexpr int64_t kNanosPerUnit = 100;

}  // namespace

uint64_t toFileTime(const struct timespec& ts) {
  // Any remainder below 100 ns is dropped, so a tv_nsec of 250 adds 2 units.
  const int64_t units = static_cast<int64_t>(ts.tv_sec) * kUnitsPerSecond + ts.tv_nsec / kNanosPerUnit;
  const int64_t fileTime = units + static_cast<int64_t>(kFileTimeUnixEpoch);
  return fileTime < 0 ? 0 : static_cast<uint64_t>(fileTime);
}

struct timespec fromFileTime(uint64_t fileTime) {
  int64_t units = static_cast<int64_t>(fileTime - kFileTimeUnixEpoch);
  if (fileTime < kFileTimeUnixEpoch) units = -static_cast<int64_t>(kFileTimeUnixEpoch - fileTime);
  int64_t sec = units / kUnitsPerSecond;
  int64_t rem = units % kUnitsPerSecond;
  // Division truncates toward zero, so units -5 gives sec 0 and rem -5. That is adjusted to sec -1
  // and rem 9999995, which keeps tv_nsec non-negative.
  if (rem < 0) {
    rem += kUnitsPerSecond;
    --sec;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<long>(rem * kNanosPerUnit);
  return ts;
}

}  // namespace qx::platform
