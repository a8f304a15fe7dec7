#include "compress/gzip.h"

#include <gtest/gtest.h>

#include <vector>

#include "io/output.h"
#include "tests/support/sample_bytes.h"
#include "tests/support/zlib_oracle.h"
#include "text/data_buffer.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kWin = InflateState2::kWindowBytes;

using testkit::randomBytes;
using testkit::zlibDeflateRaw;

// Text-like bytes that compress well but not trivially.
Bytes sampleBytes(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"chunk ", "window ", "stream ", "deflate ", "block\n"};
  return testkit::wordBytes(n, seed, kWords);
}

// Fixed-code block pieces (RFC 1951 3.2.6), written bit by bit: header fields least significant
// bit first, Huffman codes most significant bit first.
class FixedBlockWriter {
 public:
  FixedBlockWriter() {
    bits(1, 1);  // BFINAL
    bits(1, 2);  // BTYPE 01: fixed codes
  }
  // Literals 0-143: 8-bit codes 0x30 + value.
  void literal(uint8_t v) { code(0x30u + v, 8); }
  // Length 3 (symbol 257, 7-bit code 1) at distance d = 1..4 (5-bit distance codes 0..3).
  void match3(uint32_t distance) {
    code(1, 7);
    code(distance - 1, 5);
  }
  Bytes finish() {
    code(0, 7);  // end of block, symbol 256
    return out_;
  }

 private:
  void bits(uint32_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) bit((v >> i) & 1);
  }
  void code(uint32_t c, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) bit((c >> i) & 1);
  }
  void bit(uint32_t b) {
    if (numBits_ % 8 == 0) out_.push_back(0);
    out_.back() |= static_cast<uint8_t>(b << (numBits_ % 8));
    ++numBits_;
  }
  Bytes out_;
  uint32_t numBits_ = 0;
};

DataBuffer bufferOf(const Bytes& b) {
  DataBuffer d;
  d.append(b.data(), static_cast<uint32_t>(b.size()));
  return d;
}

Bytes bytesOf(const DataBuffer& d) { return Bytes(d.getData(), d.getData() + d.getSize()); }

// An Output that keeps what it is given, with the size of each write, and refuses every write
// from the `failAt`-th on (counting from 0).
class RecordingOutput : public Output {
 public:
  explicit RecordingOutput(size_t failAt = SIZE_MAX) : failAt_(failAt) {}
  uint32_t writeItems(const void* buf, uint32_t itemSize, uint32_t count, LogBase*) override {
    ++calls;
    if (calls > failAt_) return 0;
    const auto* p = static_cast<const uint8_t*>(buf);
    bytes.insert(bytes.end(), p, p + size_t{itemSize} * count);
    pieces.push_back(itemSize * count);
    return count;
  }
  Bytes bytes;
  std::vector<uint32_t> pieces;
  size_t calls = 0;

 private:
  size_t failAt_;
};

TEST(GzipInflateBuffer, DecodesStreamsAndForgivesDamage) {
  const Bytes text = sampleBytes(90000, 1);
  const Bytes stored = randomBytes(90000, 2);
  // Level 0 keeps the data stored, so a cut at compressed byte 40,020 falls after about 40,000
  // decoded bytes: inside the second window.
  Bytes cut = zlibDeflateRaw(stored, 0);
  cut.resize(40020);
  Bytes trailing = zlibDeflateRaw(text, 6);
  trailing.insert(trailing.end(), {0xFF, 0x00, 0x13, 0x37, 0xFF});

  struct Case {
    const char* name;
    Bytes in;
    Bytes expected;
  };
  const Case cases[] = {
      {"empty input", {}, {}},
      {"empty final fixed block", {0x03, 0x00}, {}},
      {"compressed text", zlibDeflateRaw(text, 9), text},
      {"stored blocks", zlibDeflateRaw(stored, 0), stored},
      {"trailing bytes ignored", trailing, text},
      {"cut inside the second window keeps the first", cut,
       Bytes(stored.begin(), stored.begin() + kWin)},
  };
  Gzip gzip;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataBuffer out;
    out.append("old", 3);  // the call clears what out held
    EXPECT_TRUE(gzip.inflateBuffer(bufferOf(c.in), out));
    EXPECT_EQ(bytesOf(out), c.expected);
  }
}

TEST(GzipInflateBuffer, EachChunkStartsFromAZeroWindow) {
  // "ABC" then a back-reference of 3 at distance 3: "ABCABC" when self-contained.
  FixedBlockWriter first;
  for (uint8_t c : {'A', 'B', 'C'}) first.literal(c);
  first.match3(3);
  // The next chunk opens with the same back-reference: there is nothing before its start, so
  // it copies zeros, not the previous chunk's "ABC".
  FixedBlockWriter second;
  second.match3(3);
  second.literal('Z');

  Gzip gzip;
  DataBuffer out;
  ASSERT_TRUE(gzip.inflateBuffer(bufferOf(first.finish()), out));
  EXPECT_EQ(bytesOf(out), (Bytes{'A', 'B', 'C', 'A', 'B', 'C'}));
  ASSERT_TRUE(gzip.inflateBuffer(bufferOf(second.finish()), out));
  EXPECT_EQ(bytesOf(out), (Bytes{0, 0, 0, 'Z'}));
}

TEST(GzipInflateBuffer, ADamagedStreamLeavesNothingForTheNextCall) {
  // One Gzip inflates a file's chunks one after the other; a chunk that stops the decoder in the
  // middle of a block (its tables built, bits buffered, a window half full) must not change what
  // the next chunk decodes to.
  const Bytes text = sampleBytes(100000, 5);
  const Bytes clean = zlibDeflateRaw(text, 9);
  Bytes cut = clean;
  cut.resize(clean.size() / 2);
  Bytes badType = {0x07};  // BFINAL 1, BTYPE 11: a reserved block type
  Bytes flipped = clean;
  flipped[flipped.size() / 3] ^= 0x40;

  struct Case {
    const char* name;
    Bytes damaged;
  };
  const Case cases[] = {{"cut in half", cut}, {"reserved block type", badType},
                        {"flipped bit", flipped}};
  Gzip gzip;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataBuffer out;
    gzip.inflateBuffer(bufferOf(c.damaged), out);
    ASSERT_TRUE(gzip.inflateBuffer(bufferOf(clean), out));
    EXPECT_TRUE(bytesOf(out) == text);
  }
}

// inflateToOutput needs the spare bytes after the stream; this keeps them zero.
Bytes withSpare(Bytes stream) {
  stream.resize(stream.size() + Gzip::kInputSpareBytes, 0);
  return stream;
}

TEST(GzipInflateToOutput, StreamsWindowsToTheOutput) {
  const Bytes text = sampleBytes(90000, 3);
  const Bytes in = withSpare(zlibDeflateRaw(text, 6));
  const uint32_t nBytes = static_cast<uint32_t>(in.size() - Gzip::kInputSpareBytes);

  RecordingOutput out;
  uint64_t produced = 7;
  Gzip gzip;
  EXPECT_TRUE(gzip.inflateToOutput(in.data(), nBytes, &out, &produced));
  EXPECT_EQ(out.bytes, text);
  EXPECT_EQ(out.pieces, (std::vector<uint32_t>{kWin, kWin, 90000 - 2 * kWin}));
  EXPECT_EQ(produced, 90000u);

  // Nothing to decode: nothing written, nothing produced.
  RecordingOutput none;
  EXPECT_TRUE(gzip.inflateToOutput(in.data(), 0, &none, &produced));
  EXPECT_EQ(none.calls, 0u);
  EXPECT_EQ(produced, 0u);
}

TEST(GzipInflateToOutput, StopsAtTheFirstRefusedWrite) {
  const Bytes text = sampleBytes(200000, 4);
  const Bytes in = withSpare(zlibDeflateRaw(text, 6));
  const uint32_t nBytes = static_cast<uint32_t>(in.size() - Gzip::kInputSpareBytes);

  RecordingOutput out(/*failAt=*/2);
  uint64_t produced = 0;
  Gzip gzip;
  EXPECT_FALSE(gzip.inflateToOutput(in.data(), nBytes, &out, &produced));
  // Two windows went through; the third was refused and decoding ended there rather than
  // offering the remaining windows to an output that has already failed.
  EXPECT_EQ(out.calls, 3u);
  EXPECT_EQ(produced, 2u * kWin);
  EXPECT_EQ(out.bytes, Bytes(text.begin(), text.begin() + 2 * kWin));
}

}  // namespace
}  // namespace qx
