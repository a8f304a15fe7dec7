#include "io/progress_monitor.h"

#include <cstdint>
#include <limits>

#include "platform/platform.h"

namespace qx {

ProgressMonitor::ProgressMonitor() : ticks_(&platform::tickCount) {}

uint32_t ProgressMonitor::percentOf(int64_t done, int64_t total) {
  if (total <= 0) return 100;
  // Clamping first keeps the result in 0..100 for any input and, with total scaled to at most
  // 10^6, bounds done * 100 by 10^8. Dividing both by 10 keeps done <= total.
  if (done < 0) done = 0;
  if (done > total) done = total;
  while (total > kPercentScaleLimit) {
    total /= 10;
    done /= 10;
  }
  return static_cast<uint32_t>(done * 100 / total);
}

void ProgressMonitor::consumeProgress(uint32_t amount, bool* abort) {
  if (disabled_) return;
  bool localAbort = false;
  bool* flag = abort ? abort : &localAbort;
  *flag = false;
  aborted_ = false;

  uint32_t before = percentOf(done_, total_);
  // done + amount can only overflow when the sum is past every representable total, so the
  // cap applies either way.
  int64_t wide = static_cast<int64_t>(amount);
  if (done_ > std::numeric_limits<int64_t>::max() - wide || done_ + wide > total_) {
    done_ = total_;
  } else {
    done_ += wide;
  }
  uint32_t after = percentOf(done_, total_);

  if (sink_ == nullptr) return;
  if (after > before) {
    lastEventTick_ = ticks_();
    sink_->onPercentDone(after, flag);
    if (*flag) aborted_ = true;
    return;
  }
  if (heartbeatsOff_) return;
  uint32_t now = ticks_();
  uint32_t interval = heartbeatIntervalMs_ ? heartbeatIntervalMs_ : kDefaultHeartbeatMs;
  // Unsigned difference: correct across the tick counter's wrap at 2^32.
  if (static_cast<uint32_t>(now - lastEventTick_) > interval) {
    lastHeartbeatTick_ = now;
    lastEventTick_ = now;
    sink_->onHeartbeat(flag);
    if (*flag) aborted_ = true;
  }
}

}  // namespace qx
