/*
 * Renders a one-line progress bar and draws it on standard error. render fits label, bar and
 * percentage into one column less than the terminal width. update redraws at most once per 100 ms,
 * but always when done reaches total, and finish erases the line.
 */
#include "pack/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "platform/platform.h"

namespace qx {
namespace {

constexpr uint32_t kRedrawMs = 100;
constexpr size_t kBarCells = 30;
constexpr size_t kMinBarCells = 5;      // fewer say nothing: the percentage alone is shown
constexpr size_t kDefaultColumns = 80;  // when the width cannot be read
constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

std::string ProgressBar::render(const std::string& label, uint64_t done, uint64_t total,
                                size_t columns) {
  // Clamped so percentage and fill never pass 100%.
  if (done > total) done = total;
  const int percent = total ? int(done * 100 / total) : 100;
  char tail[64];
  std::snprintf(tail, sizeof tail, "%3d%%  %.1f/%.1f MiB", percent, double(done) / kMiB,
                double(total) / kMiB);
  // The last column stays empty; a width of 0 leaves no room at all.
  const size_t room = columns > 0 ? columns - 1 : 0;
  // label, " [", the cells, "] ", tail
  const size_t fixed = label.size() + 4 + std::strlen(tail);
  // "Packing" at 50% of 300 MiB has a 21-character tail, so fixed is 32. At 80 columns that leaves
  // 47, and the bar takes 30 cells; at 30 columns the room is 29, so there is no bar.
  const size_t cells = room > fixed ? std::min(kBarCells, room - fixed) : 0;
  std::string line;
  if (cells >= kMinBarCells) {
    // A total of 0 draws the bar full.
    const size_t filled = total ? size_t(done * cells / total) : cells;
    line = label + " [" + std::string(filled, '#') + std::string(cells - filled, '-') + "] " + tail;
  } else {
    line = label + " " + tail;
  }
  if (line.size() > room) line.resize(room);
  return line;
}

size_t ProgressBar::terminalColumns() {
#ifndef _WIN32
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
  const char* env = std::getenv("COLUMNS");
  const long n = env ? std::strtol(env, nullptr, 10) : 0;
  return n > 0 ? size_t(n) : kDefaultColumns;
}

void ProgressBar::update(uint64_t done, uint64_t total) {
  if (!enabled_ || total == 0) return;
  const uint32_t now = platform::tickCount();
  // The unsigned difference stays right when the tick count wraps. Skipping is allowed only before
  // the end, so the final state is always drawn.
  if (drawn_ && now - lastTick_ < kRedrawMs && done < total) return;
  lastTick_ = now;
  std::fprintf(stderr, "\r%s", render(label_, done, total, terminalColumns()).c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::finish() {
  if (!drawn_) return;
  // Carriage return, erase to the end of the line (ANSI EL).
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace qx
