// ProgressMonitor turns byte counts reported by a long operation into percent-done and heartbeat
// events for a ProgressEvent sink, and carries the sink's request to stop back to the operation.
// Sources (io/data_source.h) report every delivery to an attached monitor; the deflate decoder
// and the codec pipeline report what they consume.
#pragma once

#include <cstdint>

namespace qx {

// Receives the events of a ProgressMonitor. A sink asks the running operation to stop by
// setting *abort to true; the flag arrives false.
class ProgressEvent {
 public:
  virtual ~ProgressEvent() = default;

  // The percentage done (0 to 100) rose to `percent`.
  virtual void onPercentDone(uint32_t percent, bool* abort) = 0;
  // The work goes on without the percentage changing; sent at most once per heartbeat interval.
  virtual void onHeartbeat(bool* abort) = 0;
};

class ProgressMonitor {
 public:
  // Source of the 32-bit wrapping millisecond tick that spaces heartbeats.
  using TickSource = uint32_t (*)();

  // Heartbeat spacing used while the configured interval is 0.
  static constexpr uint32_t kDefaultHeartbeatMs = 300;
  // percentOf scales total and done down by 10 until total is at most this, so that
  // done * 100 cannot overflow 64 bits.
  static constexpr int64_t kPercentScaleLimit = 1000000;

  ProgressMonitor();
  ProgressMonitor(const ProgressMonitor&) = delete;
  ProgressMonitor& operator=(const ProgressMonitor&) = delete;

  // Records that `amount` more was consumed and raises the events it causes:
  //  - done grows by amount and is capped at total;
  //  - when the percentage rose, onPercentDone(new percentage);
  //  - otherwise, unless heartbeats are off, onHeartbeat when more than the heartbeat interval
  //    has passed since the last event of either kind.
  // *abort (may be null) and wasAborted() become true when the sink asked to stop during this
  // update, false otherwise. A disabled monitor does nothing at all (not even clear *abort).
  void consumeProgress(uint32_t amount, bool* abort);

  // True when the sink asked to stop during the last update.
  bool wasAborted() const { return aborted_; }

  // done as a percentage of total, truncated, in 0..100. A total of 0 or less counts as
  // finished (100). done is taken as 0 when negative and as total when above it. Totals above
  // kPercentScaleLimit are divided by 10 (done with them, truncating) until they are not.
  static uint32_t percentOf(int64_t done, int64_t total);

  // The amount that means 100 percent; set by the owner of the long operation.
  void setTotal(int64_t total) { total_ = total; }
  int64_t total() const { return total_; }
  // The amount consumed so far.
  void setDone(int64_t done) { done_ = done; }
  int64_t done() const { return done_; }

  // Where the events go; not owned, may be null (then only done is kept). The sink must outlive
  // the monitor's use.
  void setEventSink(ProgressEvent* sink) { sink_ = sink; }
  ProgressEvent* eventSink() const { return sink_; }

  // Heartbeat spacing in milliseconds; 0 means kDefaultHeartbeatMs.
  void setHeartbeatInterval(uint32_t ms) { heartbeatIntervalMs_ = ms; }
  uint32_t heartbeatInterval() const { return heartbeatIntervalMs_; }
  void setHeartbeatsOff(bool off) { heartbeatsOff_ = off; }
  bool heartbeatsOff() const { return heartbeatsOff_; }
  // A disabled monitor ignores every update.
  void setDisabled(bool disabled) { disabled_ = disabled; }
  bool disabled() const { return disabled_; }

  // Ticks (from the tick source) of the last event of either kind and of the last heartbeat;
  // 0 until the first one.
  uint32_t lastEventTick() const { return lastEventTick_; }
  uint32_t lastHeartbeatTick() const { return lastHeartbeatTick_; }

  // Replaces the clock (platform::tickCount by default); tests drive heartbeats with it.
  // Requires: `ticks` is not null.
  void setTickSource(TickSource ticks) { ticks_ = ticks; }

 private:
  int64_t total_ = 0;
  int64_t done_ = 0;
  ProgressEvent* sink_ = nullptr;
  bool aborted_ = false;
  uint32_t lastEventTick_ = 0;
  uint32_t heartbeatIntervalMs_ = 0;
  bool heartbeatsOff_ = false;
  uint32_t lastHeartbeatTick_ = 0;
  bool disabled_ = false;
  TickSource ticks_;
};

}  // namespace qx
