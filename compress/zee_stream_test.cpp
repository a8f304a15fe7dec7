/*
 * These tests check ZeeStream by round trip. compress drives the stream in configurable input and
 * output portions, and inflateAll decodes the result with InflateState2 so it can be compared with
 * the input. sampleData gives the same word-heavy data on every run, which lets one test compare
 * outputs byte for byte. Further tests pin the out-of-range level mapping, the two-byte empty
 * stream and the steps that answer false.
 */
#include "compress/zee_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "compress/data_sink.h"
#include "compress/inflate_state.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

// Compresses `in` with a ZeeStream, feeding input in `inStep` portions and offering output
// room `outStep` bytes at a time.
Bytes compress(ZeeStream& z, const Bytes& in, size_t inStep, size_t outStep) {
  Bytes out;
  std::vector<uint8_t> room(outStep);
  size_t fed = 0;
  bool finished = false;
  int guard = 0;
  // The guard bounds the loop, so a stream that never finishes fails the EXPECT below instead of
  // hanging.
  while (!finished && guard++ < 10000000) {
    // setInput replaces the cursors, so a new portion is given only after the previous one is
    // consumed. For example, inStep 4096 over 300000 bytes gives 73 full portions and a last one
    // of 992 bytes.
    if (z.inputCount() == 0 && fed < in.size()) {
      size_t n = std::min(inStep, in.size() - fed);
      z.setInput(in.data() + fed, static_cast<uint32_t>(n));
      fed += n;
    }
    z.setOutput(room.data(), static_cast<uint32_t>(room.size()));
    // Finishing starts as soon as the last portion is handed over, even though part of it may
    // still be unconsumed.
    bool finish = fed == in.size();
    bool ok = z.deflateStep(finish, &finished);
    out.insert(out.end(), room.data(), z.nextOutput());
    // A false step with no room left only means the output filled up. A false step with room
    // remaining is a real failure.
    if (!ok && z.outputRoom() != 0) {
      ADD_FAILURE() << "deflateStep failed with output room";
      break;
    }
  }
  EXPECT_TRUE(finished);
  return out;
}

Bytes inflateAll(const Bytes& stream) {
  Bytes in(stream);
  in.resize(stream.size() + InflateState2::kInputSpareBytes, 0);
  MemoryDataSink sink;
  auto dec = std::make_unique<InflateState2>();
  dec->setSink(&sink);
  dec->inflateMemory(in.data(), static_cast<uint32_t>(stream.size()));
  EXPECT_EQ(dec->stopReason(), InflateStop::kDone);
  return sink.bytes();
}

Bytes sampleData(size_t n) {
  // The fixed seed gives identical data in every test, which OutOfRangeLevelsCompressLikeLevel6
  // needs to compare compressed bytes.
  std::mt19937 rng(3);
  Bytes b;
  static const char* words[] = {"alpha ", "beta ", "gamma\n", "delta ", "0123456789"};
  while (b.size() < n) {
    // About one pick in ten is a random byte and the rest are repeated words, so the compressor
    // finds matches but cannot collapse the data trivially.
    if (rng() % 10 == 0) {
      b.push_back(static_cast<uint8_t>(rng()));
    } else {
      const char* w = words[rng() % 5];
      b.insert(b.end(), w, w + strlen(w));
    }
  }
  b.resize(n);
  return b;
}

TEST(ZeeStream, RoundTripsAtEveryLevelAndStepSize) {
  Bytes data = sampleData(300000);
  // Levels -1 and 12 are out of range. Step sizes go down to single input bytes and 7-byte output
  // room.
  struct Case {
    int32_t level;
    size_t inStep, outStep;
  } cases[] = {{0, 300000, 1 << 20}, {1, 4096, 100},  {3, 1, 65536},      {4, 65536, 7},
               {6, 300000, 1 << 20}, {9, 12345, 999}, {-1, 300000, 4096}, {12, 100000, 50000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "level " << c.level << " in " << c.inStep << " out " << c.outStep);
    ZeeStream z(c.level);
    Bytes packed = compress(z, data, c.inStep, c.outStep);
    EXPECT_EQ(z.totalInput(), data.size());
    EXPECT_EQ(z.totalOutput(), packed.size());
    EXPECT_TRUE(inflateAll(packed) == data);
  }
}

TEST(ZeeStream, OutOfRangeLevelsCompressLikeLevel6) {
  Bytes data = sampleData(100000);
  ZeeStream six(6);
  // Each compression in this test uses the same whole-input portion and ample room, so any byte
  // difference can come only from the level.
  Bytes expected = compress(six, data, data.size(), 1 << 20);
  for (int32_t level : {-5, -1, 10, 12}) {
    SCOPED_TRACE(level);
    ZeeStream byConstructor(level);
    EXPECT_TRUE(compress(byConstructor, data, data.size(), 1 << 20) == expected);
    // Starting at 1 and changing before any step shows that setLevel maps levels the same way the
    // constructor does.
    ZeeStream bySetLevel(1);
    bySetLevel.setLevel(level);
    EXPECT_TRUE(compress(bySetLevel, data, data.size(), 1 << 20) == expected);
  }
  // setLevel before the first step decides the level: 0 stores.
  ZeeStream stored(9);
  stored.setLevel(0);
  Bytes s = compress(stored, data, data.size(), 1 << 20);
  // Level 0 stores the data, so block overhead makes the output longer than the input.
  EXPECT_GT(s.size(), data.size());
  EXPECT_TRUE(inflateAll(s) == data);
}

TEST(ZeeStream, FinishingAnEmptyInputGivesAnEmptyStream) {
  ZeeStream z(6);
  uint8_t out[64];
  z.setOutput(out, sizeof out);
  bool finished = false;
  EXPECT_TRUE(z.deflateStep(true, &finished));
  EXPECT_TRUE(finished);
  Bytes stream(out, z.nextOutput());
  EXPECT_EQ(stream, (Bytes{0x03, 0x00}));  // one empty final block with the fixed code
  EXPECT_TRUE(inflateAll(stream).empty());
}

TEST(ZeeStream, StepsWithoutPossibleProgressAnswerFalse) {
  struct Case {
    const char* name;
    uint32_t inBytes, outBytes;
    bool finish;
  } cases[] = {
      {"no output room", 100, 0, false},
      {"no output room when finishing", 100, 0, true},
  };
  uint8_t in[100] = {1, 2, 3};
  uint8_t out[100];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZeeStream z(6);
    z.setInput(in, c.inBytes);
    z.setOutput(out, c.outBytes);
    bool finished = true;
    EXPECT_FALSE(z.deflateStep(c.finish, &finished));
    EXPECT_FALSE(finished);
  }
  // Input without finishing is taken in and answers true, even with nothing written yet.
  ZeeStream z(6);
  z.setInput(in, sizeof in);
  z.setOutput(out, sizeof out);
  bool finished = true;
  EXPECT_TRUE(z.deflateStep(false, &finished));
  EXPECT_FALSE(finished);
  // All 100 bytes are taken into zlib's buffers even though little or nothing may have been
  // written.
  EXPECT_EQ(z.inputCount(), 0u);
  // Then no input and nothing new to flush: no progress possible.
  EXPECT_FALSE(z.deflateStep(false, &finished));
  EXPECT_EQ(z.status(), ZeeStream::kStatusBusy);
  // The finishing step flushes the buffered bytes, and 100 bytes of room is enough for them and
  // the end of the stream.
  EXPECT_TRUE(z.deflateStep(true, &finished));
  EXPECT_TRUE(finished);
  EXPECT_EQ(z.status(), ZeeStream::kStatusFinishing);
}

}  // namespace
}  // namespace qx
