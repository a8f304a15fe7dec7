// What the fuzz targets share: a property check that stops the run with a message, so libFuzzer
// records the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace qx::fuzz {

// Stops the process when a property of the code under test does not hold.
inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\n", property);
  std::abort();
}

}  // namespace qx::fuzz
