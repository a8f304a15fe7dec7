/*
 * Writes the fatal message to standard error, flushes it, and aborts the process.
 */
#include "text/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace qx {

void fatal(const char* msg) {
  std::fprintf(stderr, "quorvex: fatal: %s\n", msg ? msg : "(no message)");
  std::fflush(stderr);
  std::abort();
}

}  // namespace qx
