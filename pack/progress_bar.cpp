#include "pack/progress_bar.h"

#include <cstdio>

#include "platform/platform.h"

namespace qx {
namespace {

constexpr uint32_t kRedrawMs = 100;
constexpr int kBarCells = 30;
constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

std::string ProgressBar::render(const std::string& label, uint64_t done, uint64_t total) {
  if (done > total) done = total;
  const int percent = total ? int(done * 100 / total) : 100;
  const int filled = total ? int(done * kBarCells / total) : kBarCells;
  std::string bar = label + " [" + std::string(size_t(filled), '#') +
                    std::string(size_t(kBarCells - filled), '-') + "] ";
  char tail[64];
  std::snprintf(tail, sizeof tail, "%3d%%  %.1f/%.1f MiB", percent, double(done) / kMiB,
                double(total) / kMiB);
  return bar + tail;
}

void ProgressBar::update(uint64_t done, uint64_t total) {
  if (!enabled_ || total == 0) return;
  const uint32_t now = platform::tickCount();
  if (drawn_ && now - lastTick_ < kRedrawMs && done < total) return;
  lastTick_ = now;
  std::fprintf(stderr, "\r%s", render(label_, done, total).c_str());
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
