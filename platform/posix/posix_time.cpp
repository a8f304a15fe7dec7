// POSIX clocks and sleeping.
#include <time.h>

#include "platform/platform.h"

namespace qx::platform {

void sleepMs(uint32_t milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep writes the unslept remainder back into ts, so a sleep cut short by a signal resumes
  // with only the time left.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

uint32_t tickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Milliseconds from the monotonic clock's start; the cast keeps the low 32 bits, so the count
  // wraps to 0 every 2^32 ms (about 49.7 days).
  return static_cast<uint32_t>(ms);
}

int64_t wallClockSeconds() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace qx::platform

namespace qx::platform {

OsVersion osVersion() { return OsVersion{2, 0, 0}; }

}  // namespace qx::platform
