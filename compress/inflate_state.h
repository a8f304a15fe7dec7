// InflateState2: the library's raw deflate decoder (RFC 1951; no zlib or gzip wrapper, no
// checksum). It decodes one stream held in memory or read from a DataSource and hands the
// output to a DataSink in pieces of 32,768 bytes plus one final shorter piece.
//
// The decoder is lenient by design: it never reports a damaged stream. On any fault (a bad
// block type, LEN/NLEN mismatch, a bad code, input that runs out, a sink without room) it
// stops at once and keeps only the pieces already written, so the output of a damaged stream
// is always a whole number of 32,768-byte windows, possibly none. stopReason() tells callers
// that care why decoding ended.
//
// Why it is fast: the whole input is decoded from one buffer through a 64-bit bit buffer that
// is refilled a word at a time; a litlen symbol and its extra bits, and a distance and its extra
// bits, each take one table lookup (two for codes longer than the primary table bits, see
// compress/inflate_tables.h); a fast loop runs without bounds checks while the input has a
// worst-case margin left, and a careful loop decodes the last few bytes of the input.
#pragma once

#include <cstdint>
#include <memory>

#include "compress/inflate_fast.h"
#include "compress/inflate_tables.h"

namespace qx {

class DataSink;
class DataSource;

// Why a decoding call ended.
enum class InflateStop : uint8_t {
  kNotRun,     // no call yet
  kDone,       // the final block ended and all output reached the sink
  kBadData,    // the stream is invalid at the point where decoding stopped
  kTruncated,  // the stream needs bits beyond the end of the input
  kNoRoom,     // no sink, or the sink had no room for a piece
  kNoMemory,   // source mode: the input buffer could not be allocated
  kAborted,    // the sink or the source threw an exception
};

class InflateState2 {
 public:
  // Bytes the caller must make readable after an in-memory stream. Their content is decoded
  // like any other bits (zeros are the natural choice).
  static constexpr uint32_t kInputSpareBytes = 4;
  // Size of every piece but the last.
  static constexpr uint32_t kWindowBytes = 32768;

  // Builds the fixed-code tables of the process if they do not exist yet (thread-safe).
  InflateState2();
  virtual ~InflateState2() = default;
  InflateState2(const InflateState2&) = delete;
  InflateState2& operator=(const InflateState2&) = delete;

  // Attaches the sink that receives the output (not owned; must outlive the decoding call).
  void setSink(DataSink* sink) { sink_ = sink; }

  // Decodes the raw deflate stream in data[0, size). Bytes after the final block are ignored.
  // null data or size 0 writes nothing and stops as kTruncated (no block header), as source
  // mode does on an empty source. Each call starts a fresh stream
  // (zero-filled window: back-references before the start copy zero bytes).
  // Requires: data[size, size + kInputSpareBytes) readable.
  void inflateMemory(const uint8_t* data, uint32_t size);

  // Decodes one raw deflate stream read from `source` until the final block ends or the source
  // has nothing more (a failing read or a read of 0 bytes ends the input). Decodes exactly as
  // inflateMemory on the same bytes followed by 4 zero bytes. False only when the input buffer
  // cannot be allocated.
  bool inflateSource(DataSource& source);

  // True only when the decoder met an internal inconsistency while building a table (no input
  // can cause it); damaged streams leave it false.
  bool hasFailed() const { return failed_; }

  // Why the last call ended.
  InflateStop stopReason() const { return stop_; }

 private:
  // The window buffer: a ring of two 32 KB halves used in turn (inflate::kRingBytes), then room
  // for the last symbol to run past the ring's end (the fast loop's word stores). The half being
  // filled is the window; the other half holds the rest of the last 32 KB of output (zeros at
  // the start of a stream, which starts in the second half). When the window is full it goes to
  // the sink and the other half becomes the window: bytes that ran past the second half's end
  // move to the first half's start; those that ran past the first half's end already lie at the
  // second half's start. Nothing slides.
  static constexpr uint32_t kOverrunBytes = 320;
  static constexpr uint32_t kWindowBufferBytes = inflate::kRingBytes + kOverrunBytes;
  static_assert(inflate::kRingBytes == 2 * kWindowBytes, "two halves");

  // Source mode reads this many bytes at a time.
  static constexpr uint32_t kSourceBufferBytes = 4000000;

  // Result of a decoding step: go on, the block ended, or decoding stopped.
  enum class Step { kMore, kEnd, kStop };

  void resetStream();
  void run();
  bool decodeBlockHeader(bool* isFinal, uint32_t* blockType);
  bool copyStoredBlock();
  bool readDynamicTables(uint32_t* litlenBits, uint32_t* distanceBits);
  bool decodeCodes(const inflate::CodeTables& tables);
  Step decodeFast(const inflate::CodeTables& tables);
  Step decodeCarefulSymbol(const inflate::CodeTables& tables);
  bool lookupCareful(const uint32_t* table, uint32_t tableBits, uint32_t* entry);
  bool refillWord();
  bool readLengthSymbol(const uint32_t* table, uint32_t tableBits, uint32_t* sym,
                        uint32_t* extra);
  bool readBits(uint32_t numBits, uint32_t* value);
  void loadBytes();
  bool moreInput();
  int64_t bitPosition() const;
  uint32_t windowEnd() const { return windowStart_ + kWindowBytes; }
  bool flushWindow();
  bool writeToSink(const uint8_t* p, uint32_t nBytes);
  bool stop(InflateStop why);

  DataSink* sink_ = nullptr;
  DataSource* source_ = nullptr;
  bool failed_ = false;
  InflateStop stop_ = InflateStop::kNotRun;

  // Bit reader. Bits are consumed from the low end of bitBuf_; bitsLeft_ of them are valid.
  // Bits above bitsLeft_ are zero or already hold the bytes at in_ (a word load puts more
  // bytes in than it counts), so OR-ing those bytes in again is harmless.
  const uint8_t* in_ = nullptr;        // next byte to load
  const uint8_t* bufStart_ = nullptr;  // bit positions count from here
  const uint8_t* validEnd_ = nullptr;  // end of the stream bytes in the buffer
  const uint8_t* loadEnd_ = nullptr;   // end of loadable bytes (valid end + spare, once known)
  uint64_t bitBuf_ = 0;
  uint32_t bitsLeft_ = 0;
  // A field (header field, code, extra bits, stored byte) may start only before this bit
  // position. With the input end E bytes into the stream, the limit is bit 16 * (E / 2 + 1):
  // input is taken as 16-bit steps, and a step may begin at E, so bits of the spare bytes are
  // decoded like any others. Unlimited while a source may still deliver.
  int64_t limitBits_ = 0;
  bool sourceDone_ = true;
  uint64_t bufOffset_ = 0;  // stream offset of bufStart_ (source mode)
  std::unique_ptr<uint8_t[]> sourceBuffer_;

  uint32_t windowStart_ = kWindowBytes;  // the half being filled: 0 or kWindowBytes
  uint32_t outPos_ = kWindowBytes;       // next output byte in window_
  bool final_ = false;

  uint8_t codeLengths_[inflate::kNumLitlenSyms + inflate::kNumDistanceSyms];
  uint32_t litlenTable_[inflate::kLitlenTableCapacity];
  uint32_t distanceTable_[inflate::kDistanceTableCapacity];
  uint8_t window_[kWindowBufferBytes];
};

}  // namespace qx
