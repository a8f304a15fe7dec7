#include "pack/deflate_chunk_compressor.h"

#include <zlib.h>

#include <string>
#include <vector>

#include "compress/data_sink.h"
#include "compress/inflate_state.h"
#include "gtest/gtest.h"
#include "pack/pack_test_support.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes inflateWithZlib(const Bytes& stream, size_t expectedBytes) {
  Bytes out(expectedBytes + 1);
  z_stream z{};
  EXPECT_EQ(::inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<Bytes::value_type*>(stream.data());
  z.avail_in = uInt(stream.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(::inflate(&z, Z_FINISH), Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the final block";
  out.resize(z.total_out);
  ::inflateEnd(&z);
  return out;
}

Bytes inflateWithOurs(Bytes stream) {
  const size_t n = stream.size();
  stream.resize(n + InflateState2::kInputSpareBytes);
  MemoryDataSink sink;
  InflateState2 inflater;
  inflater.setSink(&sink);
  inflater.inflateMemory(stream.data(), uint32_t(n));
  EXPECT_EQ(inflater.stopReason(), InflateStop::kDone);
  return sink.bytes();
}

// Every piece the packager compresses is one whole raw deflate stream that both our inflater
// and zlib decode to the piece; a piece that would not shrink is refused, so it is stored.
TEST(DeflateChunkCompressor, PiecesDecodeWithOurInflaterAndZlib) {
  const std::string mixed = packtest::mixedData(1u << 20, 9);
  const std::string text(300000, 'a');
  struct Case {
    const char* name;
    std::string piece;
    int32_t level;
  };
  const Case cases[] = {
      {"mixed 1 MiB, level 6", mixed, 6},
      {"mixed 1 MiB, level 1", mixed, 1},
      {"mixed 1 MiB, level 9", mixed, 9},
      {"long runs", text, 6},
      {"one byte", "x", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes piece(c.piece.begin(), c.piece.end());
    DeflateChunkCompressor compressor(c.level);
    Bytes stream;
    const bool compressed = compressor.compressPiece(piece.data(), uint32_t(piece.size()),
                                                     &stream, nullptr);
    if (piece.size() == 1) {
      EXPECT_FALSE(compressed);  // nothing is smaller than one byte
      continue;
    }
    ASSERT_TRUE(compressed);
    EXPECT_LT(stream.size(), piece.size());
    EXPECT_TRUE(inflateWithZlib(stream, piece.size()) == piece);
    EXPECT_TRUE(inflateWithOurs(stream) == piece);
  }
  // Random bytes do not shrink.
  const std::string random = packtest::mixedData(65536, 4);  // the first block is random
  const Bytes piece(random.begin(), random.end());
  DeflateChunkCompressor compressor(6);
  Bytes stream;
  EXPECT_FALSE(compressor.compressPiece(piece.data(), uint32_t(piece.size()), &stream, nullptr));
  EXPECT_TRUE(stream.empty());
}

}  // namespace
}  // namespace qx
