// Fuzz target: InflateState2 on arbitrary bytes, in memory mode and in source mode.
//
// Properties checked on every input:
//  - Source mode decodes exactly as memory mode: the same bytes and the same reason to stop,
//    whether the source hands out everything at once and then fails (a memory source) or a few
//    bytes per read and then 0 bytes with success (as a file source does at its end).
//  - A stream that did not end leaves a whole number of 32,768-byte windows, possibly none.
//  - Where zlib decodes the input completely as one raw deflate stream, the decoder ends the
//    stream too and produces zlib's bytes. The one code zlib accepts and the decoder refuses by
//    its own rule (an incomplete litlen code: zlib takes a code made of one 1-bit symbol) may
//    stop the decoder, at a dynamic block that holds nothing but its end-of-block code; the
//    windows before that block must then be zlib's.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "compress/data_sink.h"
#include "compress/inflate_state.h"
#include "fuzz/fuzz_check.h"
#include "io/data_source.h"

namespace {

using qx::InflateState2;
using qx::InflateStop;
using qx::fuzz::check;

// zlib's output grows in steps of this size, up to the limit (a fuzz input of 64 KB decodes to
// at most 258 bytes per bit, well below it).
constexpr size_t kZlibOutputStepBytes = 1 << 16;
constexpr size_t kMaxZlibOutputBytes = 1 << 28;

struct Decoded {
  std::vector<uint8_t> bytes;
  InflateStop stop = InflateStop::kNotRun;
};

Decoded inflateInMemory(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  input.resize(size + InflateState2::kInputSpareBytes, 0);
  qx::MemoryDataSink sink;
  auto decoder = std::make_unique<InflateState2>();
  decoder->setSink(&sink);
  decoder->inflateMemory(input.data(), static_cast<uint32_t>(size));
  check(!decoder->hasFailed(), "memory mode: no input sets the failed flag");
  return {sink.bytes(), decoder->stopReason()};
}

// Hands out its bytes a few at a time, the count changing from read to read, and answers true
// with 0 bytes at the end.
class PieceDataSource : public qx::DataSource {
 public:
  PieceDataSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool readSource(void* buf, uint32_t maxBytes, uint32_t* nBytesRead, qx::LogBase*) override {
    static constexpr uint32_t kPieceBytes[] = {1, 7, 2, 16, 3, 5};
    uint32_t n = kPieceBytes[reads_++ % std::size(kPieceBytes)];
    n = static_cast<uint32_t>(std::min<size_t>({n, maxBytes, size_ - position_}));
    std::memcpy(buf, data_ + position_, n);
    position_ += n;
    if (nBytesRead) *nBytesRead = n;
    return true;
  }
  bool endOfStream() override { return position_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
  uint32_t reads_ = 0;
};

Decoded inflateFromSource(qx::DataSource& source) {
  qx::MemoryDataSink sink;
  auto decoder = std::make_unique<InflateState2>();
  decoder->setSink(&sink);
  check(decoder->inflateSource(source), "source mode: the input buffer is allocated");
  check(!decoder->hasFailed(), "source mode: no input sets the failed flag");
  return {sink.bytes(), decoder->stopReason()};
}

// zlib's view of the input: whether it decodes to the end of a stream, what it produces, and
// the output size before the first block that only a one-symbol litlen code can explain (a
// dynamic block whose codes take at most a byte and produce nothing), or SIZE_MAX.
struct ZlibView {
  bool complete = false;
  std::vector<uint8_t> bytes;
  size_t outputBeforeOneSymbolBlock = SIZE_MAX;
};

uint32_t bitsAt(const uint8_t* data, size_t size, uint64_t bitPos, uint32_t numBits) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < numBits; ++i) {
    uint64_t p = bitPos + i;
    if (p / 8 >= size) break;
    value |= ((data[p / 8] >> (p % 8)) & 1u) << i;
  }
  return value;
}

// zlib's data_type after an inflate call with Z_TREES: the low six bits count the bits held back
// from the bytes taken, 128 marks a block boundary, 256 the end of a block header.
constexpr int kHeldBitsMask = 63;
constexpr int kAtBlockBoundary = 128;
constexpr int kAtHeaderEnd = 256;
constexpr uint32_t kDynamicBlock = 2;
constexpr uint64_t kOneSymbolBlockMaxBits = 8;  // the end code, plus the final byte's padding

ZlibView inflateWithZlib(const uint8_t* data, size_t size) {
  ZlibView view;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return view;
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);

  uint64_t blockStart = 0;     // bit position of the current block's header
  uint64_t headerEnd = 0;      // bit position after its header
  size_t outAtHeaderEnd = 0;   // output size there
  for (;;) {
    if (z.avail_out == 0 && view.bytes.size() < kMaxZlibOutputBytes) {
      view.bytes.resize(view.bytes.size() + kZlibOutputStepBytes);
      z.next_out = view.bytes.data() + z.total_out;
      z.avail_out = static_cast<uInt>(view.bytes.size() - z.total_out);
    }
    const uInt inBefore = z.avail_in;
    const uInt outBefore = z.avail_out;
    const int typeBefore = z.data_type;
    const int rc = inflate(&z, Z_TREES);
    const uint64_t pos = (size - z.avail_in) * 8 - (z.data_type & kHeldBitsMask);
    const bool blockEnded = rc == Z_STREAM_END || (z.data_type & kAtBlockBoundary) != 0;
    if ((z.data_type & kAtHeaderEnd) != 0) {
      headerEnd = pos;
      outAtHeaderEnd = z.total_out;
    } else if (blockEnded && headerEnd > blockStart) {
      const bool oneSymbol = bitsAt(data, size, blockStart + 1, 2) == kDynamicBlock &&
                             z.total_out == outAtHeaderEnd &&
                             pos - headerEnd <= kOneSymbolBlockMaxBits;
      if (oneSymbol && view.outputBeforeOneSymbolBlock == SIZE_MAX) {
        view.outputBeforeOneSymbolBlock = outAtHeaderEnd;
      }
      blockStart = pos;
      headerEnd = pos;
    }
    if (rc == Z_STREAM_END) {
      view.complete = true;
      break;
    }
    const bool moved =
        z.avail_in != inBefore || z.avail_out != outBefore || z.data_type != typeBefore;
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && moved)) break;
  }
  view.bytes.resize(z.total_out);
  inflateEnd(&z);
  return view;
}

bool isWholeWindowPrefix(const std::vector<uint8_t>& part, const std::vector<uint8_t>& whole,
                         size_t wholeBytes) {
  const size_t windows = wholeBytes / InflateState2::kWindowBytes * InflateState2::kWindowBytes;
  return part.size() == windows && std::memcmp(part.data(), whole.data(), windows) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Decoded memory = inflateInMemory(data, size);
  qx::MemoryDataSource whole;
  whole.setSourceData(data, static_cast<uint32_t>(size));
  PieceDataSource pieces(data, size);
  qx::DataSource* sources[] = {&whole, &pieces};
  for (qx::DataSource* from : sources) {
    const Decoded source = inflateFromSource(*from);
    check(memory.bytes == source.bytes, "source mode produces the bytes of memory mode");
    check(memory.stop == source.stop, "source mode stops where memory mode does");
  }
  if (memory.stop != InflateStop::kDone) {
    check(memory.bytes.size() % InflateState2::kWindowBytes == 0,
          "a stream that did not end leaves whole windows");
  }

  const ZlibView zlib = inflateWithZlib(data, size);
  if (!zlib.complete) return 0;
  if (memory.stop == InflateStop::kDone) {
    check(memory.bytes == zlib.bytes, "a stream zlib decodes decodes to zlib's bytes");
  } else {
    check(zlib.outputBeforeOneSymbolBlock != SIZE_MAX,
          "a stream zlib decodes is refused only for a one-symbol litlen code");
    check(isWholeWindowPrefix(memory.bytes, zlib.bytes, zlib.outputBeforeOneSymbolBlock),
          "the windows before a refused block are zlib's");
  }
  return 0;
}
