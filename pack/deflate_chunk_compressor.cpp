#include "pack/deflate_chunk_compressor.h"

#include <libdeflate.h>

#include <algorithm>

namespace qx {

DeflateChunkCompressor::DeflateChunkCompressor(int32_t level)
    : compressor_(libdeflate_alloc_compressor(std::clamp(level, 1, 9))) {}

DeflateChunkCompressor::~DeflateChunkCompressor() {
  if (compressor_) libdeflate_free_compressor(compressor_);
}

bool DeflateChunkCompressor::compressPiece(const uint8_t* data, uint32_t nBytes,
                                           std::vector<uint8_t>* out, LogBase* log) {
  if (compressor_ == nullptr) {
    logError(log, "Failed to allocate the compressor");
    out->clear();
    return false;
  }
  // Room for one byte less than the piece: libdeflate returns 0 when the stream does not fit,
  // and a stream that is not smaller would be stored anyway.
  out->resize(nBytes);
  const size_t n =
      nBytes > 1 ? libdeflate_deflate_compress(compressor_, data, nBytes, out->data(), nBytes - 1)
                 : 0;
  if (n == 0) {
    logInfo(log, "Piece stored: compression does not make it smaller");
    out->clear();
    return false;
  }
  out->resize(n);
  return true;
}

}  // namespace qx
