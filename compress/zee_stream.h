// ZeeStream: the raw deflate compressor (RFC 1951, no zlib or gzip wrapper) of the codec
// pipeline. zlib does the compressing; this class fixes its parameters (32 KB window, memory
// level 8, default strategy, levels 0 to 9 with out-of-range levels meaning 6) and the calling
// convention: the caller points it at input and output, then calls deflateStep until finished.
#pragma once

#include <cstdint>

struct z_stream_s;

namespace qx {

// zlib's deflate state; ZeeStream owns one per stream.
using ZeeDeflateState = z_stream_s;

class ZeeStream {
 public:
  // Compression levels: 0 stores, 1..3 use the fast matcher, 4..9 the lazy one.
  static constexpr int32_t kDefaultLevel = 6;
  static constexpr int32_t kMinLevel = 0;
  static constexpr int32_t kMaxLevel = 9;
  // Raw deflate with the full 32 KB window (negative window bits: no zlib header or trailer).
  static constexpr int kWindowBits = 15;
  static constexpr int kMemoryLevel = 8;
  // Values of status().
  static constexpr int32_t kStatusBusy = 113;
  static constexpr int32_t kStatusFinishing = 666;

  // Creates the compressor state for `level` (outside 0..9: 6). If zlib cannot allocate its
  // state, every deflateStep answers false.
  explicit ZeeStream(int32_t level);
  // Releases the compressor state.
  virtual ~ZeeStream();
  ZeeStream(const ZeeStream&) = delete;
  ZeeStream& operator=(const ZeeStream&) = delete;

  // Changes the level (outside 0..9: 6). Meant for before the first deflateStep; later, zlib may
  // need output room to close the block compressed at the old level, and the level stays as it
  // was when there is none.
  void setLevel(int32_t level);

  // Input for the next steps: `nBytes` at `data` (not copied; must stay valid until consumed).
  void setInput(const uint8_t* data, uint32_t nBytes);
  // Room for the next steps' output.
  void setOutput(uint8_t* out, uint32_t nBytes);

  // Runs the compressor once on the current input and output, advancing both. With finish,
  // all input is to be compressed and the stream ended (call again, with fresh output room,
  // until *finished). Returns false when zlib reports a stream error or that no progress was
  // possible (no output room, or no input and nothing to flush); true otherwise. *finished (may
  // be null) becomes true exactly when the stream's end has been written out.
  bool deflateStep(bool finish, bool* finished);

  const uint8_t* nextInput() const { return nextIn_; }
  uint32_t inputCount() const { return availIn_; }
  uint32_t totalInput() const { return totalIn_; }
  uint8_t* nextOutput() const { return nextOut_; }
  uint32_t outputRoom() const { return availOut_; }
  uint32_t totalOutput() const { return totalOut_; }
  int32_t status() const { return status_; }

  // The level a requested level stands for.
  static int32_t effectiveLevel(int32_t level) {
    return level < kMinLevel || level > kMaxLevel ? kDefaultLevel : level;
  }

 private:
  // zlib works on the pointers and counts inside its state, this class keeps its own copies
  // between calls: the first hands ours to zlib before a call, the second takes zlib's back
  // (with the running totals) after it. Requires: state_ not null.
  void lendCursorsToZlib();
  void takeCursorsFromZlib();

  int32_t status_ = kStatusBusy;
  ZeeDeflateState* state_ = nullptr;
  const uint8_t* nextIn_ = nullptr;
  uint32_t availIn_ = 0;
  uint32_t totalIn_ = 0;
  uint8_t* nextOut_ = nullptr;
  uint32_t availOut_ = 0;
  uint32_t totalOut_ = 0;
};

}  // namespace qx
