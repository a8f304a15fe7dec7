// Decompression of framed bzip2 buffers, as the compressed code-page tables store them. The
// frame is a fixed 8-byte header in front of one ordinary bzip2 stream; the stream itself is
// decoded by libbz2 in a single buffer-to-buffer call. There is no compressor here.
//
// Frame layout (little-endian):
//   offset 0  4 bytes  magic 0xB394A7E1 (bytes E1 A7 94 B3)
//   offset 4  4 bytes  decompressed size; only sizes the output, which gets 20 bytes of slack
//   offset 8  rest     one bzip2 stream ("BZh", block-size digit, blocks, end-of-stream marker)
#pragma once

#include <cstdint>

#include "text/data_buffer.h"
#include "text/log_base.h"

namespace qx {

class QuorvexBzip2 {
 public:
  static constexpr uint32_t kFrameMagic = 0xB394A7E1;
  static constexpr uint32_t kMagicBytes = 4;
  static constexpr uint32_t kLengthBytes = 4;
  static constexpr uint32_t kFrameHeaderBytes = kMagicBytes + kLengthBytes;
  // Extra output room beyond the declared size: a stream may decompress to up to this many
  // bytes more than its frame declares and still succeed.
  static constexpr uint32_t kOutputSlackBytes = 20;
  // Largest decompressed size a frame may declare. The output is allocated from the declared
  // size before a single byte is decoded, so the size must be bounded before it is trusted. The
  // frames hold code-page tables: a single-byte table decodes to under 1 KB, and even a full
  // double-byte table (a 4-byte record for each of 65,536 codes) stays below 300 KB.
  static constexpr uint32_t kMaxDeclaredBytes = 1u << 20;

  QuorvexBzip2() = default;
  virtual ~QuorvexBzip2() = default;

  // Unpacks the framed buffer `in` into `out` (replacing out's content).
  //  - in empty: out is cleared, result true.
  //  - in shorter than the 8-byte header, wrong magic, or a declared size above
  //    kMaxDeclaredBytes: false, out untouched and nothing allocated.
  //  - otherwise out gets room for declared size + 20 bytes and libbz2 decodes the first
  //    bzip2 stream after the header (anything after its end-of-stream marker is ignored).
  //    On success out holds exactly the bytes produced and the result is true; on any libbz2
  //    error (damaged or truncated stream, output larger than declared size + 20, no memory)
  //    out is left empty and the result is false.
  // The reason for a false result is written to log when it is not null.
  // Requires: in and out are different buffers.
  bool decompressBuffer(const DataBuffer& in, DataBuffer& out, LogBase* log = nullptr);
};

}  // namespace qx
