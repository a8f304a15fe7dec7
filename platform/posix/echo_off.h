// Turning a terminal's echo off while a password is typed (POSIX only).
#pragma once

#include <signal.h>
#include <termios.h>

#include <iterator>

namespace qx::platform {

// Turns echo off on `fd` for the object's lifetime. A signal that ends the process meanwhile
// (from the keyboard or from outside) must not leave the user's terminal without echo, so
// SIGINT, SIGQUIT, SIGTERM and SIGHUP restore the saved settings first, then take their default
// action. One guard at a time per process.
class EchoOff {
 public:
  // Does nothing when `fd` is negative or not a terminal; active() then answers false.
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  // True while echo is off through this guard.
  bool active() const { return active_; }

  static constexpr int kRestoreSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

 private:
  void restoreHandlers();

  bool active_ = false;
  struct sigaction previous_[std::size(kRestoreSignals)] = {};
};

}  // namespace qx::platform
