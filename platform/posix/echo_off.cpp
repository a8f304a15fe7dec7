/*
 * Turns terminal echo off and makes sure it comes back: the constructor saves the settings and
 * installs handlers for the listed signals before clearing ECHO, and the destructor or a failed
 * setup restores both. The state sits in globals so the signal handler can reach it.
 */
#include "platform/posix/echo_off.h"

namespace qx::platform {
namespace {

// What the signal handler needs: async-signal-safe globals, set only while a guard is active.
int gEchoFd = -1;
struct termios gSavedTermios;

// Restoring, then resetting to the default action and raising again ends the process with the
// original signal's status.
extern "C" void restoreEchoAndReraise(int sig) {
  if (gEchoFd >= 0) tcsetattr(gEchoFd, TCSANOW, &gSavedTermios);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

EchoOff::EchoOff(int fd) {
  if (fd < 0 || tcgetattr(fd, &gSavedTermios) != 0) return;
  struct sigaction sa = {};
  sa.sa_handler = restoreEchoAndReraise;
  sigemptyset(&sa.sa_mask);
  // The descriptor is published before the handlers go in, so a signal arriving at any later point
  // finds it.
  gEchoFd = fd;
  for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
    sigaction(kRestoreSignals[i], &sa, &previous_[i]);
  }
  struct termios quiet = gSavedTermios;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  active_ = tcsetattr(fd, TCSANOW, &quiet) == 0;
  // When echo could not be turned off, the handlers installed above are put back at once.
  if (!active_) restoreHandlers();
}

EchoOff::~EchoOff() {
  if (!active_) return;
  tcsetattr(gEchoFd, TCSANOW, &gSavedTermios);
  restoreHandlers();
}

void EchoOff::restoreHandlers() {
  for (size_t i = 0; i < std::size(kRestoreSignals); ++i) {
    sigaction(kRestoreSignals[i], &previous_[i], nullptr);
  }
  gEchoFd = -1;
}

}  // namespace qx::platform
