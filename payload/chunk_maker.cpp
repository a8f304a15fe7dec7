#include "payload/chunk_maker.h"

#include <cstring>
#include <memory>
#include <string>

#include "crypto/rijndael.h"
#include "crypto/secure_memory.h"
#include "payload/payload_marker.h"
#include "text/byte_order.h"
#include "text/data_buffer.h"

namespace qx {

namespace {

// True when `nBytes` of chunk data fit the reader's limit; logs the refusal otherwise.
bool fitsChunkLimit(size_t nBytes, LogBase* log) {
  if (nBytes <= kMaxChunkDataBytes) return true;
  logError(log, "Chunk is too large");
  logData(log, "nBytes", std::to_string(nBytes).c_str());
  return false;
}

}  // namespace

bool ZeeChunkCompressor::compressPiece(const uint8_t* data, uint32_t nBytes,
                                       std::vector<uint8_t>* out, LogBase* log) {
  // Room for exactly the piece's size: a stream that does not finish within it would not be
  // written anyway, since a piece is kept stored unless compression makes it smaller.
  out->resize(nBytes);
  ZeeStream zee(level_);
  zee.setInput(data, nBytes);
  zee.setOutput(out->data(), nBytes);
  bool finished = false;
  if (!zee.deflateStep(true, &finished) || !finished) {
    logInfo(log, "Piece stored: compression does not make it smaller");
    out->clear();
    return false;
  }
  out->resize(size_t(zee.nextOutput() - out->data()));
  return true;
}

void encryptPayloadBytes(Rijndael2* cipher, const void* data, size_t nBytes,
                         std::vector<uint8_t>* out) {
  DataBuffer plain;
  plain.append(data, uint32_t(nBytes));
  std::unique_ptr<DataBuffer> cipherText = cipher->encryptBuffer(plain);
  out->assign(cipherText->getData(), cipherText->getData() + cipherText->getSize());
  // The copy held a piece of the user's file or name: do not leave it in freed memory.
  secureWipe(plain);
}

bool ChunkMaker::makeChunk(const uint8_t* piece, size_t nBytes, std::vector<uint8_t>* chunk,
                           LogBase* log) {
  if (compressor_ && compressor_->compressPiece(piece, uint32_t(nBytes), &compressed_, log) &&
      compressed_.size() < nBytes) {
    return encodeChunk(false, compressed_.data(), compressed_.size(), chunk, log);
  }
  return encodeChunk(true, piece, nBytes, chunk, log);
}

bool ChunkMaker::encodeChunk(bool stored, const void* data, size_t nBytes,
                             std::vector<uint8_t>* chunk, LogBase* log) {
  // Checked before padding too: the cipher takes 32-bit lengths.
  if (!fitsChunkLimit(nBytes, log)) return false;
  if (cipher_ && nBytes > 0) {
    encryptPayloadBytes(cipher_, data, nBytes, &encrypted_);
    data = encrypted_.data();
    nBytes = encrypted_.size();
    if (!fitsChunkLimit(nBytes, log)) return false;
  }
  chunk->resize(kChunkHeaderBytes + nBytes);
  storeLe32(chunk->data(), uint32_t(nBytes) | (stored ? kChunkStoredFlag : 0));
  if (nBytes > 0) std::memcpy(chunk->data() + kChunkHeaderBytes, data, nBytes);
  return true;
}

}  // namespace qx
