// zlib as the reference compressor of the tests and benchmarks: raw deflate streams (RFC 1951,
// no zlib or gzip wrapper) made in one call. zlib is an oracle here only, never part of the
// product. Free of GoogleTest so that benchmarks can use it; tests use tests/support/zlib_oracle.h.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace qx::testkit {

// Room beyond deflateBound: some zlib releases compute the bound a few bytes short for unusual
// parameters (level 0 with memory level 9), and the stream must end in the one call.
constexpr size_t kDeflateSlackBytes = 16;

// Compresses `in` into one raw deflate stream in *out, with zlib's `level` (0-9), `strategy`
// (Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED), `memLevel` (1-9) and a window
// of 2^`windowBits` bytes (9-15). False when zlib refuses the parameters (*out then empty) or
// does not end the stream (*out then holds what it wrote).
inline bool zlibDeflateRawInto(const std::vector<uint8_t>& in, std::vector<uint8_t>* out,
                               int level, int strategy = Z_DEFAULT_STRATEGY, int memLevel = 8,
                               int windowBits = 15) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -windowBits, memLevel, strategy) != Z_OK) {
    out->clear();
    return false;
  }
  out->resize(deflateBound(&z, in.size()) + kDeflateSlackBytes);
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  const bool ended = deflate(&z, Z_FINISH) == Z_STREAM_END;
  out->resize(z.total_out);
  deflateEnd(&z);
  return ended;
}

}  // namespace qx::testkit
