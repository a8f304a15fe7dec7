/*
 * Checks the sink rules against a RecordingOutput that logs the item count of each write and can
 * take a chosen write only in part: FileDataSink's null, zero-length and refused-write cases with
 * its monitor reporting and unlimited room, the base DataSink's refusals, and MemoryDataSink's
 * piece log, write limit and room. One test runs InflateState2 on a raw deflate stream from the
 * zlib oracle, through a FileDataSink, into a DataBuffer, then into an output that takes its
 * second piece short.
 */
#include "compress/data_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "compress/inflate_state.h"
#include "io/output.h"
#include "io/progress_monitor.h"
#include "tests/support/zlib_oracle.h"
#include "text/data_buffer.h"

namespace qx {
namespace {

// An output that records the size of every write and takes only part of write number
// `failAt` (1-based; 0 never fails).
class RecordingOutput : public Output {
 public:
  // With failAt 0 no write fails, because calls.size() is at least 1 once the count has been
  // pushed.
  explicit RecordingOutput(uint32_t failAt = 0) : failAt_(failAt) {}
  uint32_t writeItems(const void* buf, uint32_t itemSize, uint32_t count, LogBase*) override {
    calls.push_back(count);
    // Taking count - 1 items is a short write; its bytes are not kept, so `bytes` holds only the
    // writes taken in full.
    if (calls.size() == failAt_) return count - 1;
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    bytes.insert(bytes.end(), p, p + itemSize * count);
    return count;
  }
  std::vector<uint32_t> calls;
  std::vector<uint8_t> bytes;

 private:
  size_t failAt_;
};

TEST(FileDataSink, WriteRules) {
  const uint8_t data[3] = {1, 2, 3};
  {
    SCOPED_TRACE("no output attached");
    FileDataSink sink;
    EXPECT_FALSE(sink.writeBytes(data, 3));
    EXPECT_FALSE(sink.writeFailed());
  }
  {
    SCOPED_TRACE("zero bytes and a null pointer leave the output alone");
    RecordingOutput out;
    FileDataSink sink;
    sink.setOutput(&out);
    EXPECT_TRUE(sink.writeBytes(data, 0));
    EXPECT_TRUE(sink.writeBytes(nullptr, 0));
    EXPECT_FALSE(sink.writeBytes(nullptr, 3));
    EXPECT_FALSE(sink.writeFailed());
    EXPECT_TRUE(out.calls.empty());
    EXPECT_EQ(sink.totalWritten(), 0u);
  }
  {
    SCOPED_TRACE("a refused write fails every later one");
    // Write 2 is taken short. Write 3 never reaches the output because the sink has detached it,
    // so calls ends as {3, 2} and totalWritten counts only the first 3 bytes.
    RecordingOutput out(2);
    FileDataSink sink;
    sink.setOutput(&out);
    EXPECT_TRUE(sink.writeBytes(data, 3));
    EXPECT_FALSE(sink.writeBytes(data, 2));
    EXPECT_TRUE(sink.writeFailed());
    EXPECT_FALSE(sink.writeBytes(data, 1));  // the output would take it, but is detached
    EXPECT_EQ(out.calls, (std::vector<uint32_t>{3, 2}));
    EXPECT_EQ(sink.totalWritten(), 3u);
  }
}

TEST(FileDataSink, ReportsWrittenBytesToTheMonitorAndHasUnlimitedRoom) {
  ProgressMonitor monitor;
  monitor.setTotal(1000);
  RecordingOutput out;
  FileDataSink sink;
  sink.setOutput(&out);
  sink.setMonitor(&monitor);
  const uint8_t data[100] = {};
  EXPECT_TRUE(sink.writeBytes(data, 100));
  EXPECT_TRUE(sink.writeBytes(data, 50));
  // 100 + 50: the monitor is told each write that the output took in full.
  EXPECT_EQ(monitor.done(), 150);
  uint32_t room = 0;
  EXPECT_TRUE(sink.roomAvailable(&room));
  EXPECT_EQ(room, FileDataSink::kUnlimitedRoom);
}

TEST(DataSink, BaseSinkTakesNothing) {
  DataSink sink;
  const uint8_t b = 0;
  EXPECT_FALSE(sink.writeBytes(&b, 1));
  // Room starts at 77 so the check proves that a false answer leaves *room untouched.
  uint32_t room = 77;
  EXPECT_FALSE(sink.roomAvailable(&room));
  EXPECT_EQ(room, 77u);
  EXPECT_EQ(sink.bufferedCount(), 0u);
  EXPECT_FALSE(sink.isFinished());
  sink.markFinished();
  EXPECT_TRUE(sink.isFinished());
}

// The decoder's road into memory: InflateState2 -> FileDataSink -> OutputDataBuffer.
TEST(FileDataSink, CarriesDecodedPiecesIntoADataBuffer) {
  std::vector<uint8_t> data(90000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251 + i / 1000);
  std::vector<uint8_t> stream = testkit::zlibDeflateRaw(data, 6);
  // The decoder may read kInputSpareBytes past the stream, so zeros are appended there;
  // streamBytes leaves them out of the length it is given.
  stream.resize(stream.size() + InflateState2::kInputSpareBytes, 0);
  const uint32_t streamBytes =
      static_cast<uint32_t>(stream.size() - InflateState2::kInputSpareBytes);

  DataBuffer buffer;
  OutputDataBuffer out(&buffer);
  FileDataSink sink;
  sink.setOutput(&out);
  auto dec = std::make_unique<InflateState2>();
  dec->setSink(&sink);
  dec->inflateMemory(stream.data(), streamBytes);
  EXPECT_FALSE(dec->hasFailed());
  EXPECT_FALSE(sink.writeFailed());
  ASSERT_EQ(buffer.getSize(), data.size());
  EXPECT_EQ(0, memcmp(buffer.getData(), data.data(), data.size()));

  // The same stream through an output that refuses the second piece: only the first window
  // arrives and the failure is recorded.
  RecordingOutput refusing(2);
  FileDataSink sink2;
  sink2.setOutput(&refusing);
  auto dec2 = std::make_unique<InflateState2>();
  dec2->setSink(&sink2);
  dec2->inflateMemory(stream.data(), streamBytes);
  // The decoder passes 32,768-byte windows. The second is taken short, and no third call appears
  // because the detached sink fails later writes without touching the output.
  EXPECT_EQ(refusing.calls, (std::vector<uint32_t>{32768, 32768}));
  EXPECT_EQ(refusing.bytes.size(), 32768u);
  EXPECT_TRUE(sink2.writeFailed());
}

TEST(MemoryDataSink, RecordsPiecesAndHonoursLimits) {
  MemoryDataSink sink;
  const uint8_t d[4] = {1, 2, 3, 4};
  EXPECT_TRUE(sink.writeBytes(d, 4));
  EXPECT_TRUE(sink.writeBytes(d, 0));
  // Two writes are already logged (4 bytes and the empty one), so the third is refused and neither
  // its bytes nor its size are kept.
  sink.failAfter(2);
  EXPECT_FALSE(sink.writeBytes(d, 2));
  EXPECT_EQ(sink.pieces(), (std::vector<uint32_t>{4, 0}));
  EXPECT_EQ(sink.bytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
  uint32_t room = 0;
  sink.setRoom(10);
  EXPECT_TRUE(sink.roomAvailable(&room));
  EXPECT_EQ(room, 10u);
  sink.refuseRoom();
  EXPECT_FALSE(sink.roomAvailable(&room));
}

}  // namespace
}  // namespace qx
