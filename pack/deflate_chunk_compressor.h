// The packager's chunk compressor: libdeflate's raw deflate at the chosen level. It compresses
// a whole piece in one call, faster and smaller than zlib at the same level; any inflater of
// RFC 1951 streams (ours, zlib) decodes the result. Only qxpack uses it: the library's
// ZeeChunkCompressor keeps zlib.
#pragma once

#include <cstdint>
#include <vector>

#include "payload/chunk_maker.h"

struct libdeflate_compressor;

namespace qx {

class DeflateChunkCompressor : public ChunkCompressor {
 public:
  // `level` 1-9 (libdeflate's levels up to 12 are not used: 9 is the packager's highest).
  explicit DeflateChunkCompressor(int32_t level);
  ~DeflateChunkCompressor() override;
  DeflateChunkCompressor(const DeflateChunkCompressor&) = delete;
  DeflateChunkCompressor& operator=(const DeflateChunkCompressor&) = delete;

  // False when the stream would not be smaller than the piece (storing it is better) or the
  // compressor could not be allocated.
  bool compressPiece(const uint8_t* data, uint32_t nBytes, std::vector<uint8_t>* out,
                     LogBase* log) override;

 private:
  libdeflate_compressor* compressor_;
};

}  // namespace qx
