// InterruptCleanup removes a file when the program is interrupted (Ctrl-C, SIGTERM, a closed
// terminal) while it is alive, so a half-written output never stays behind. On such a signal
// the file is removed and the signal is raised again with its default action, so the program
// still ends as interrupted (exit status 128 + signal in a shell).
#pragma once

namespace qx {

class InterruptCleanup {
 public:
  // Arms the cleanup for `path` (copied); a path of 4096 bytes or more is not armed. Signals
  // the program ignores stay ignored. Only one may be alive at a time.
  explicit InterruptCleanup(const char* path);
  // Disarms it and puts back the handlers that were there before.
  ~InterruptCleanup();
  InterruptCleanup(const InterruptCleanup&) = delete;
  InterruptCleanup& operator=(const InterruptCleanup&) = delete;
};

}  // namespace qx
