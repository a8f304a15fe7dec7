// Conversion between POSIX timespec values and FILETIME (POSIX only).
#pragma once

#include <time.h>

#include <cstdint>

namespace qx::platform {

// A FILETIME (100 ns units since 1601-01-01 UTC) for a POSIX time; times before 1601 give 0.
uint64_t toFileTime(const struct timespec& ts);

// The POSIX time of a FILETIME.
struct timespec fromFileTime(uint64_t fileTime);

}  // namespace qx::platform
