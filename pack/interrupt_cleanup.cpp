#include "pack/interrupt_cleanup.h"

#include <cassert>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define QX_UNLINK _unlink
#else
#include <unistd.h>
#define QX_UNLINK unlink
#endif

namespace qx {
namespace {

constexpr size_t kMaxPath = 4096;
#ifdef _WIN32
constexpr int kSignals[] = {SIGINT, SIGTERM};
#else
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif
constexpr size_t kNumSignals = sizeof kSignals / sizeof kSignals[0];

// Written before the handlers are installed and read only by them: unlink is safe in a signal
// handler, and the path is complete before any handler can run.
char gPath[kMaxPath];
volatile std::sig_atomic_t gArmed = 0;
void (*gPrevious[kNumSignals])(int);

extern "C" void onInterrupt(int sig) {
  if (gArmed) {
    gArmed = 0;
    QX_UNLINK(gPath);
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

InterruptCleanup::InterruptCleanup(const char* path) {
  assert(!gArmed);
  if (std::strlen(path) >= kMaxPath) return;  // no room: left to the failure paths
  std::memcpy(gPath, path, std::strlen(path) + 1);
  gArmed = 1;
  for (size_t i = 0; i < kNumSignals; ++i) {
    gPrevious[i] = std::signal(kSignals[i], onInterrupt);
    // A signal the program was started to ignore (a background job's Ctrl-C) stays ignored.
    if (gPrevious[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
  }
}

InterruptCleanup::~InterruptCleanup() {
  if (!gArmed) return;
  gArmed = 0;
  for (size_t i = 0; i < kNumSignals; ++i) std::signal(kSignals[i], gPrevious[i]);
}

}  // namespace qx
