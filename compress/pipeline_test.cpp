/*
 * Exercises the codec pipeline end to end: the ring's wrap into two regions, PipelineHelp's
 * deflate, copy, CRC, traditional-encryption and inflate operations, and a DataPipeline of two
 * chained stages. Most tests build input with mixedBytes and run an operation into a DataBuffer
 * through OutputDataBuffer. They then check the bytes with the testkit's raw inflate and the CRC
 * with one ZipCRC call over the whole input. Sizes sit below, at and above the buffer sizes.
 * FullOutput makes writes fail. OpenFileWatcher tells a streamed inflate from an in-memory one by
 * the file still being open while it writes.
 */
#include "compress/pipeline.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "compress/zip_crc.h"
#include "compress/zlib_inflate_test_support.h"
#include "crypto/zip_crypt.h"
#include "io/data_source.h"
#include "io/file_system.h"
#include "io/output.h"
#include "io/progress_monitor.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/zlib_oracle.h"
#include "text/data_buffer.h"
#include "text/log_base.h"
#include "text/xstring.h"

namespace qx {
namespace {

using testkit::zlibInflateRaw;

// Words that testkit::wordBytes repeats to make compressible text.
const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "pipeline ", "ring "};

std::vector<uint8_t> mixedBytes(size_t n, uint32_t seed) {
  // Half text that compresses, half noise that does not: both paths of the compressor.
  auto v = testkit::wordBytes(n, seed, kWords);
  const auto noise = testkit::randomBytes(n / 2, seed + 1);
  // The noise replaces the first n / 2 bytes (3 of 7 for n = 7), and the text keeps the rest; the
  // seed + 1 keeps the noise from following the text's seed.
  std::copy(noise.begin(), noise.end(), v.begin());
  return v;
}

// A pointer to the vector's bytes that is valid also for an empty vector (a null data pointer is
// refused by the operations).
const uint8_t* dataOf(const std::vector<uint8_t>& v) {
  // Static so the pointer stays valid after return; it is only ever paired with a count of 0.
  static const uint8_t kNothing = 0;
  return v.empty() ? &kNothing : v.data();
}

// The reference CRC-32, taken in one call over the whole input, against which the piecewise CRC of
// the pipeline is compared.
uint32_t crcOf(const std::vector<uint8_t>& v) {
  return ZipCRC().crcBuffer(v.data(), static_cast<uint32_t>(v.size()));
}

// Copies the buffer's bytes into a vector so results compare with EXPECT_EQ.
std::vector<uint8_t> bytes(const DataBuffer& b) {
  return std::vector<uint8_t>(b.getData(), b.getData() + b.getSize());
}

// Ring of 10: put 7, consume 5 (read position 5, two held), then fill past the end so the held
// bytes wrap.
TEST(StreamingBuffer, WrapsAndGivesTwoRegions) {
  StreamingBuffer ring;
  ring.allocateRing(10);
  const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(ring.putBytes(data, 7), 7u);
  ring.consumeBytes(5);                       // read position 5, two held
  EXPECT_EQ(ring.putBytes(data + 7, 5), 5u);  // 3 at the end, 2 wrapped to the start
  EXPECT_EQ(ring.putBytes(data, 4), 3u);      // only 3 free
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  // The full ring is read from position 5: the first region is positions 5 to 9 (6 to 10), the
  // second 0 to 4 (11, 12, 1, 2, 3).
  ASSERT_EQ(ring.heldRegions(&p1, &n1, &p2, &n2), 2);
  std::vector<uint8_t> held(p1, p1 + n1);
  held.insert(held.end(), p2, p2 + n2);
  EXPECT_EQ(held, (std::vector<uint8_t>{6, 7, 8, 9, 10, 11, 12, 1, 2, 3}));
  // Consuming more than is held just empties the ring.
  ring.consumeBytes(100);
  EXPECT_EQ(ring.used(), 0u);
  EXPECT_EQ(ring.freeBytes(), 10u);
  // Into an empty ring the bytes go to the start again.
  EXPECT_EQ(ring.putBytes(data, 3), 3u);
  ASSERT_EQ(ring.heldRegions(&p1, &n1, &p2, &n2), 1);
  EXPECT_EQ(n1, 3u);
  EXPECT_EQ(p1[0], 1);
}

TEST(PipelineHelp, DeflateMemoryRoundTripsAroundEveryBufferBoundary) {
  // The stage's 60,000-byte reads, the 25,000-byte compressed output buffer and the ring's
  // 50,000 bytes, each met below, at and above.
  const size_t sizes[] = {0,     1,     24999, 25000, 25001,  49999,  50000,
                          50001, 59999, 60000, 60001, 120000, 1000003};
  for (size_t n : sizes) {
    for (int level : {0, 6, 9}) {
      SCOPED_TRACE(testing::Message() << n << " bytes, level " << level);
      const auto in = mixedBytes(n, static_cast<uint32_t>(n));
      DataBuffer out;
      OutputDataBuffer output(&out);
      // Preset to 1 so that a result left unwritten shows; for n = 0 the CRC and the read count
      // must come back 0.
      uint32_t crc = 1, written = 1, read = 1;
      PipelineHelp help;
      ASSERT_TRUE(help.deflateMemoryToOutput(dataOf(in), static_cast<uint32_t>(n), &output, &crc,
                                             &written, &read, level));
      // The output is a raw deflate stream, so the testkit's raw inflate must give back the input
      // exactly.
      EXPECT_EQ(zlibInflateRaw(out.getData(), out.getSize()), in);
      EXPECT_EQ(crc, crcOf(in));
      EXPECT_EQ(read, n);
      EXPECT_EQ(written, out.getSize());
    }
  }
}

TEST(PipelineHelp, DeflateFileOfTensOfMegabytes) {
  testkit::ScratchDir dir;
  // 24u << 20 is 25,165,824 bytes, hundreds of ring and work-buffer fills, read through a real
  // file handle.
  const auto in = mixedBytes(24u << 20, 3);
  const std::string path = dir / "big.bin";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(in.data(), 1, in.size(), f);
    std::fclose(f);
  }
  XString x;
  x.setFromUtf8(path.c_str());
  platform::FileHandle h = openFileForRead(x, nullptr);
  ASSERT_NE(h, platform::kInvalidHandle);
  DataBuffer out;
  OutputDataBuffer output(&out);
  uint32_t crc = 0, written = 0, read = 0;
  PipelineHelp help;
  ASSERT_TRUE(help.deflateFileToOutput(h, &output, &crc, &written, &read, 6));
  // The operation neither closes nor owns the handle, so the test closes it.
  closeFileHandle(h, nullptr);
  EXPECT_EQ(read, in.size());
  EXPECT_EQ(written, out.getSize());
  EXPECT_EQ(crc, crcOf(in));
  // Compared with == so a failure does not print megabytes of vector contents.
  EXPECT_TRUE(zlibInflateRaw(out.getData(), out.getSize()) == in);
}

TEST(PipelineHelp, TraditionalEncryptionWrapsTheDeflatedStream) {
  const auto in = mixedBytes(70000, 4);
  PipelineHelp help;
  help.traditional = 1;
  help.password.setString("zip secret");
  // The check value of the 12-byte header is the input's CRC, which the check below compares with
  // the crc the run returned.
  help.checkCrc = crcOf(in);
  DataBuffer out;
  OutputDataBuffer output(&out);
  uint32_t crc = 0, written = 0, read = 0;
  ASSERT_TRUE(help.deflateMemoryToOutput(in.data(), 70000, &output, &crc, &written, &read, 6));
  EXPECT_EQ(written, out.getSize());
  auto data = bytes(out);
  PwdProtect p;
  p.setPassword("zip secret");
  p.initKeys();
  // The header sits first; after it is checked, the rest is decrypted in place and must inflate to
  // the input.
  ASSERT_TRUE(p.checkHeader(data.data(), 0, crc, false));
  p.decryptBytes(data.data() + 12, data.size() - 12);
  EXPECT_EQ(zlibInflateRaw(data.data() + 12, data.size() - 12), in);

  // The decode stage takes it back off.
  DataBuffer plain;
  OutputDataBuffer plainOut(&plain);
  // A new decryptor, since p's keys have moved through the whole stream; checking the header
  // advances q past the 12 header bytes, so only the body is passed to the decode operation.
  PwdProtect q;
  q.setPassword("zip secret");
  q.initKeys();
  ASSERT_TRUE(q.checkHeader(out.getData(), 0, crc, false));
  ASSERT_TRUE(help.pwdDecodeMemoryToOutput(out.getData() + 12, out.getSize() - 12, &plainOut, &q));
  EXPECT_EQ(zlibInflateRaw(plain.getData(), plain.getSize()), in);
}

TEST(PipelineHelp, CopyMemoryEdgeCases) {
  PipelineHelp help;
  DataBuffer out;
  OutputDataBuffer output(&out);
  uint32_t crc = 7;
  // A null data pointer is refused even with a count of 0.
  EXPECT_FALSE(help.copyMemoryToOutput(nullptr, 0, &output, &crc));
  const uint8_t one[] = {0x42};
  EXPECT_TRUE(help.copyMemoryToOutput(one, 0, &output, &crc));
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(out.getSize(), 0u);
  // The 0-byte copy wrote nothing, so out now holds just this byte.
  EXPECT_TRUE(help.copyMemoryToOutput(one, 1, &output, &crc));
  EXPECT_EQ(bytes(out), std::vector<uint8_t>{0x42});
  EXPECT_EQ(crc, crcOf({0x42}));
  // Sizes around the 60,000-byte work buffer; crc is reused, and each successful run overwrites
  // it.
  for (size_t n : {size_t{59999}, size_t{60000}, size_t{60001}, size_t{200000}}) {
    SCOPED_TRACE(n);
    const auto in = testkit::randomBytes(n, static_cast<uint32_t>(n));
    DataBuffer copy;
    OutputDataBuffer copyOut(&copy);
    ASSERT_TRUE(help.copyMemoryToOutput(in.data(), static_cast<uint32_t>(n), &copyOut, &crc));
    EXPECT_TRUE(bytes(copy) == in);
    EXPECT_EQ(crc, crcOf(in));
  }
}

TEST(PipelineHelp, CrcByDeflateEqualsTheCrc) {
  PipelineHelp help;
  for (size_t n : {size_t{0}, size_t{1}, size_t{60001}, size_t{300000}}) {
    SCOPED_TRACE(n);
    const auto in = mixedBytes(n, 9);
    uint32_t crc = 1;
    // The compressed output is discarded; only the CRC taken along the deflate run is kept.
    ASSERT_TRUE(help.crcOfMemoryByDeflate(dataOf(in), static_cast<uint32_t>(n), &crc, 6));
    EXPECT_EQ(crc, crcOf(in));
  }
}

TEST(PipelineHelp, AnAbortingMonitorGivesFalseAndZeroedResults) {
  struct Stop : ProgressEvent {
    // Aborts at the first report of either kind, so the run stops before the data is through.
    void onPercentDone(uint32_t, bool* abort) override { *abort = true; }
    void onHeartbeat(bool* abort) override { *abort = true; }
  } stop;
  ProgressMonitor monitor;
  monitor.setEventSink(&stop);
  monitor.setTotal(500000);
  PipelineHelp help;
  help.setMonitor(&monitor);
  const auto in = mixedBytes(500000, 5);
  DataBuffer out;
  OutputDataBuffer output(&out);
  uint32_t crc = 1, written = 1, read = 1;
  EXPECT_FALSE(help.deflateMemoryToOutput(in.data(), 500000, &output, &crc, &written, &read, 6));
  // Result A: a failed run zeroes every result, including those preset to 1.
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(read, 0u);
  crc = 1;
  EXPECT_FALSE(help.copyMemoryToOutput(in.data(), 500000, &output, &crc));
  EXPECT_EQ(crc, 0u);
}

// An output that takes `limit` bytes and then refuses.
class FullOutput : public Output {
 public:
  explicit FullOutput(uint32_t limit) : limit_(limit) {}
  // Takes a write whole only while the running total stays within limit_; a write that would pass
  // it answers 0 and takes nothing, though a later smaller one can still fit.
  uint32_t writeItems(const void*, uint32_t itemSize, uint32_t count, LogBase*) override {
    if (taken_ + itemSize * count > limit_) return 0;
    taken_ += itemSize * count;
    return count;
  }

 private:
  uint32_t limit_;
  uint32_t taken_ = 0;
};

TEST(DataPipeline, FailedWritesEndTheRunAndEmptyPipelinesFail) {
  DataPipeline empty;
  // A pipeline with no stages fails at once.
  EXPECT_FALSE(empty.runPipeline(nullptr));
  // A refused write can never drain: the run ends with false instead of passing forever.
  const auto in = testkit::randomBytes(200000, 1);
  FullOutput full(1000);
  PipelineHelp help;
  uint32_t crc = 1;
  // 200,000 bytes cannot fit in 1,000, so some write is refused and the copy answers false.
  EXPECT_FALSE(help.copyMemoryToOutput(in.data(), 200000, &full, &crc));
  uint32_t written = 1, read = 1;
  FullOutput full2(1000);
  EXPECT_FALSE(help.deflateMemoryToOutput(in.data(), 200000, &full2, &crc, &written, &read, 6));
}

TEST(DataPipeline, ChainedStagesPushThroughTheRing) {
  // A CRC stage pulling from memory feeds a deflate stage through its 50,000-byte ring; the
  // deflate stage writes to the output. The stream decodes back and both CRCs match.
  for (size_t n : {size_t{0}, size_t{49999}, size_t{50000}, size_t{50001}, size_t{400000}}) {
    SCOPED_TRACE(n);
    const auto in = mixedBytes(n, 11);
    MemoryDataSource source;
    source.setSourceData(dataOf(in), static_cast<uint32_t>(n));
    DataBuffer out;
    OutputDataBuffer output(&out);
    FileDataSink sink;
    sink.setOutput(&output);
    CrcProcessor first;
    // The first stage pulls from the source and so needs a work buffer; the second has no source
    // and is fed through its ring.
    first.allocWorkBuffer(PipelineHelp::kWorkBytes);
    first.setSource(&source);
    DeflateProcessor second(6);
    // The first stage's next sink is the second stage's ring, which is how bytes pass between
    // them.
    first.setNext(&second);
    second.setNext(&sink);
    DataPipeline pipeline;
    pipeline.addStage(&first);
    pipeline.addStage(&second);
    ASSERT_TRUE(pipeline.runPipeline(nullptr));
    EXPECT_EQ(first.crcResult(), crcOf(in));
    EXPECT_EQ(second.crcResult(), crcOf(in));
    // The last stage marks its sink finished only after everything is passed on and its input has
    // ended.
    EXPECT_TRUE(sink.isFinished());
    EXPECT_TRUE(zlibInflateRaw(out.getData(), out.getSize()) == in);
  }
}

// An output that notes, at each write, whether the process holds the file open: a streaming
// decoder reads the file while it writes, an in-memory one has closed it before.
class OpenFileWatcher : public Output {
 public:
  explicit OpenFileWatcher(std::string path) : path_(std::move(path)) {}
  uint32_t writeItems(const void*, uint32_t, uint32_t count, LogBase*) override {
    // Checked at each write, so one write made while the file is open is enough.
    if (isOpen()) sawOpen_ = true;
    ++writes_;
    return count;
  }
  bool sawOpen() const { return sawOpen_; }
  int writes() const { return writes_; }

 private:
  // Scans the process's descriptor links under /proc (Linux) and compares each target with path_,
  // so path_ must be the canonical path.
  bool isOpen() const {
    DIR* d = opendir("/proc/self/fd");
    bool found = false;
    // Ends when the directory cannot be opened or has no more entries; "." and ".." are not links,
    // so readlink fails and they are skipped.
    while (dirent* e = d != nullptr ? readdir(d) : nullptr) {
      char target[PATH_MAX];
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      // readlink adds no terminator, so the target string is built from its length n.
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == path_) found = true;
    }
    if (d != nullptr) closedir(d);
    return found;
  }
  std::string path_;
  bool sawOpen_ = false;
  int writes_ = 0;
};

TEST(PipelineHelp, InflateFileStreamsAboveFourMillionBytes) {
  testkit::ScratchDir dir;
  // Stored blocks make the compressed size exact: level 0 adds 5 bytes per block of up to
  // 65,535 bytes, so the data size is chosen for each compressed size.
  struct Case {
    uint32_t compressedBytes;
    bool streamed;
  };
  for (const Case& c : {Case{4000000, false}, Case{4000001, true}}) {
    SCOPED_TRACE(c.compressedBytes);
    std::vector<uint8_t> stream;
    // Starts from an estimate of the data size: for 4,000,000 it is 4,000,000 / 65540 + 1 = 62
    // blocks, 310 bytes, so n starts at 3,999,690, then grows by one until the stream is large
    // enough.
    size_t n = c.compressedBytes - 5 * (c.compressedBytes / 65540 + 1);
    for (;; ++n) {
      stream = testkit::zlibDeflateRaw(testkit::randomBytes(n, 1), 0);
      if (stream.size() >= c.compressedBytes) break;
    }
    // The size must be exact, since a step into a new block adds 5 bytes at once and could
    // overshoot the target.
    ASSERT_EQ(stream.size(), c.compressedBytes);
    // Canonical so it matches the link targets that the watcher reads.
    const std::string path = std::filesystem::canonical(dir.path()).string() + "/stream.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
    OpenFileWatcher watcher(path);
    PipelineHelp help;
    // 4,000,000 is not above kInflateInMemoryMaxBytes, so it is loaded whole and closed before any
    // write; 4,000,001 is streamed while the file is open.
    ASSERT_TRUE(help.inflateFileToOutput(path.c_str(), &watcher));
    EXPECT_GT(watcher.writes(), 0);
    EXPECT_EQ(watcher.sawOpen(), c.streamed);
  }
  PipelineHelp help;
  DataBuffer out;
  OutputDataBuffer output(&out);
  EXPECT_FALSE(help.inflateFileToOutput((dir / "missing").c_str(), &output));
}

TEST(PipelineHelp, InflateMemoryAndSource) {
  const auto in = mixedBytes(100000, 12);
  auto stream = testkit::zlibDeflateRaw(in, 6);
  const uint32_t n = static_cast<uint32_t>(stream.size());
  // Four extra zero bytes meet the requirement that data[nBytes, nBytes + 4) be readable; n still
  // excludes them.
  stream.resize(n + 4, 0);
  PipelineHelp help;
  DataBuffer out;
  OutputDataBuffer output(&out);
  ASSERT_TRUE(help.inflateMemoryToOutput(stream.data(), n, &output));
  EXPECT_EQ(bytes(out), in);
  EXPECT_FALSE(help.inflateMemoryToOutput(nullptr, 0, &output));

  MemoryDataSource source;
  source.setSourceData(stream.data(), n);
  DataBuffer out2;
  OutputDataBuffer output2(&out2);
  ASSERT_TRUE(help.inflateSourceToOutput(&source, &output2, nullptr));
  EXPECT_EQ(bytes(out2), in);
  LogRecorder log;
  // The null output is refused first, with its own log message, even though this source is already
  // read through.
  EXPECT_FALSE(help.inflateSourceToOutput(&source, nullptr, &log));
  EXPECT_TRUE(log.hasError("Cannot inflate from data source, no output object"));
  // 100 bytes is far below the 100,000 inflated bytes, so a write is refused and the sink-write
  // message is logged.
  FullOutput full(100);
  MemoryDataSource again;
  again.setSourceData(stream.data(), n);
  LogRecorder log2;
  EXPECT_FALSE(help.inflateSourceToOutput(&again, &full, &log2));
  EXPECT_TRUE(log2.hasError("Failed to inflate from data source because sink write failed."));
}

}  // namespace
}  // namespace qx
