#include "io/progress_monitor.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(ProgressMonitor, PercentOfScalesAndClamps) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    int64_t done, total;
    uint32_t percent;
  };
  const Case cases[] = {
      {"zero total is finished", 0, 0, 100},
      {"negative total is finished", 5, -10, 100},
      {"truncates", 1, 3, 33},
      {"limit itself is not scaled", 999999, 1000000, 99},
      {"scaled once", 1500000, 3000000, 50},
      {"truncation while scaling", 19, 1000001, 0},  // 1 / 100000 after one division
      {"large values", 3000000000000, 4000000000000, 75},
      {"largest total, all done", kMax, kMax, 100},
      {"largest total, nearly half", kMax / 2, kMax, 49},  // truncation at each of 13 divisions
      {"done above total", 150, 100, 100},
      {"done far above total", kMax, 3, 100},
      {"negative done", -5, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ProgressMonitor::percentOf(c.done, c.total), c.percent);
  }
}

uint32_t gNow = 0;
uint32_t fakeTicks() { return gNow; }

struct RecordingSink : ProgressEvent {
  std::vector<std::string> events;  // "p<percent>" or "hb"
  bool abortPercent = false;
  bool abortHeartbeat = false;
  void onPercentDone(uint32_t percent, bool* abort) override {
    events.push_back("p" + std::to_string(percent));
    if (abortPercent) *abort = true;
  }
  void onHeartbeat(bool* abort) override {
    events.push_back("hb");
    if (abortHeartbeat) *abort = true;
  }
};

class ProgressMonitorEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 10000;
    monitor.setTickSource(&fakeTicks);
    monitor.setEventSink(&sink);
    monitor.setTotal(1000);
  }
  // One update of `amount` at tick `now`; answers the caller's abort flag.
  bool step(uint32_t amount, uint32_t now) {
    gNow = now;
    bool abort = true;  // the update must clear it
    monitor.consumeProgress(amount, &abort);
    return abort;
  }
  RecordingSink sink;
  ProgressMonitor monitor;
};

TEST_F(ProgressMonitorEvents, PercentRisesAreReportedAndDoneIsCapped) {
  step(10, 10000);   // 1%
  step(5, 10001);    // still 1%, 1 ms later: no heartbeat
  step(500, 10002);  // 51%
  step(900, 10003);  // capped at 100%
  step(7, 10004);    // nothing left to rise, too soon for a heartbeat
  EXPECT_EQ(sink.events, (std::vector<std::string>{"p1", "p51", "p100"}));
  EXPECT_EQ(monitor.done(), 1000);
  EXPECT_EQ(monitor.lastEventTick(), 10003u);
}

TEST_F(ProgressMonitorEvents, HeartbeatsAreSpacedFromTheLastEventOfEitherKind) {
  monitor.setTotal(0);  // always 100%: every update takes the heartbeat path
  struct Tick {
    uint32_t now;
    bool heartbeat;
  };
  const Tick ticks[] = {
      {10000, true},   // first update, long after tick 0
      {10200, false},  // 200 ms later
      {10300, false},  // exactly the interval: not more than it
      {10301, true},
      {10302, false},
  };
  for (const Tick& t : ticks) {
    SCOPED_TRACE(t.now);
    size_t before = sink.events.size();
    step(1, t.now);
    EXPECT_EQ(sink.events.size() - before, t.heartbeat ? 1u : 0u);
  }
  EXPECT_EQ(monitor.lastHeartbeatTick(), 10301u);

  // A percent event restarts the wait as well.
  monitor.setTotal(1000);
  monitor.setDone(0);
  step(100, 20000);  // 10%
  step(0, 20250);
  step(0, 20301);
  EXPECT_EQ(sink.events.back(), "hb");
  EXPECT_EQ(sink.events.end()[-2], "p10");

  // The tick counter wraps at 2^32.
  step(0, 0xFFFFFF00u);
  size_t before = sink.events.size();
  step(0, 0x40);  // 0x140 = 320 ms later
  EXPECT_EQ(sink.events.size(), before + 1);
}

TEST_F(ProgressMonitorEvents, IntervalAndSwitches) {
  monitor.setTotal(0);
  monitor.setHeartbeatInterval(50);
  step(0, 10000);
  step(0, 10051);
  EXPECT_EQ(sink.events.size(), 2u);

  monitor.setHeartbeatsOff(true);
  step(0, 20000);
  EXPECT_EQ(sink.events.size(), 2u);

  monitor.setTotal(1000);
  monitor.setDisabled(true);
  EXPECT_TRUE(step(500, 30000)) << "a disabled monitor leaves the flag alone";
  EXPECT_EQ(monitor.done(), 0);
  EXPECT_EQ(sink.events.size(), 2u);

  // Without a sink only the count moves.
  monitor.setDisabled(false);
  monitor.setEventSink(nullptr);
  EXPECT_FALSE(step(500, 40000));
  EXPECT_EQ(monitor.done(), 500);
}

TEST_F(ProgressMonitorEvents, AbortLastsOneUpdate) {
  sink.abortPercent = true;
  EXPECT_TRUE(step(100, 10000));
  EXPECT_TRUE(monitor.wasAborted());
  sink.abortPercent = false;
  EXPECT_FALSE(step(100, 10001));
  EXPECT_FALSE(monitor.wasAborted());

  sink.abortHeartbeat = true;
  EXPECT_TRUE(step(0, 20000));
  EXPECT_TRUE(monitor.wasAborted());
  EXPECT_EQ(sink.events, (std::vector<std::string>{"p10", "p20", "hb"}));

  // A null flag is allowed; wasAborted still tells.
  monitor.consumeProgress(0, nullptr);
  EXPECT_FALSE(monitor.wasAborted());  // too soon for another heartbeat
}

TEST_F(ProgressMonitorEvents, HugeTotalDoesNotOverflow) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  monitor.setTotal(kMax);
  monitor.setDone(kMax - 10);
  step(0xFFFFFFFFu, 10000);
  EXPECT_EQ(monitor.done(), kMax);
}

}  // namespace
}  // namespace qx
