// ChunkMaker makes the chunks of a payload's chunk stream (layout in payload/payload_marker.h):
// it decides whether a piece of a file is stored or compressed, encrypts the chunk's data on
// its own when the payload is encrypted, and puts the 4-byte chunk header in front. The
// PayloadWriter and the packager's parallel pipeline both make their chunks here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compress/zee_stream.h"
#include "text/log_base.h"

namespace qx {

class Rijndael2;

// Turns one piece of a file into one complete raw deflate stream (RFC 1951, no zlib or gzip
// framing) that inflates independently of every other piece.
class ChunkCompressor {
 public:
  virtual ~ChunkCompressor() = default;
  // Replaces `*out` with the deflate stream of the `nBytes` bytes at `data`. False on failure;
  // the piece is then stored.
  virtual bool compressPiece(const uint8_t* data, uint32_t nBytes, std::vector<uint8_t>* out,
                             LogBase* log) = 0;
};

// The library's compressor: ZeeStream (zlib's raw deflate, 32 KB window) at `level`. qxpack
// uses libdeflate instead (pack/deflate_chunk_compressor.h); both make plain RFC 1951 streams.
class ZeeChunkCompressor : public ChunkCompressor {
 public:
  explicit ZeeChunkCompressor(int32_t level = ZeeStream::kDefaultLevel) : level_(level) {}
  // False also when the stream would not be smaller than the piece: storing it is better.
  bool compressPiece(const uint8_t* data, uint32_t nBytes, std::vector<uint8_t>* out,
                     LogBase* log) override;

 private:
  int32_t level_;
};

// Replaces `*out` with the AES-CBC encryption (zero IV, PKCS#7) of the `nBytes` at `data`, on
// its own; the plaintext copy the cipher needed is wiped. Empty input gives empty output.
// Requires: `cipher` keyed for payloads (keyPayloadCipher); nBytes fits 32 bits.
void encryptPayloadBytes(Rijndael2* cipher, const void* data, size_t nBytes,
                         std::vector<uint8_t>* out);

class ChunkMaker {
 public:
  // `compressor` null: every piece is stored. `cipher` null: nothing is encrypted; else it
  // must be keyed for payloads. Neither is owned; both must outlive the maker.
  ChunkMaker(ChunkCompressor* compressor, Rijndael2* cipher)
      : compressor_(compressor), cipher_(cipher) {}

  // Replaces `*chunk` with the chunk of the `nBytes`-byte piece at `piece`: compressed when
  // the compressor makes it smaller, stored otherwise; encrypted with the cipher. False (with
  // a log line) when its data would exceed kMaxChunkDataBytes.
  bool makeChunk(const uint8_t* piece, size_t nBytes, std::vector<uint8_t>* chunk, LogBase* log);

  // Replaces `*chunk` with the chunk of data already in its final form before encryption: the
  // file's bytes (`stored`) or a deflate stream. Encrypted with the cipher when there is data
  // (an empty chunk stays empty). False when its data would exceed kMaxChunkDataBytes.
  bool encodeChunk(bool stored, const void* data, size_t nBytes, std::vector<uint8_t>* chunk,
                   LogBase* log);

 private:
  ChunkCompressor* compressor_;
  Rijndael2* cipher_;
  std::vector<uint8_t> compressed_;  // the compressor's output
  std::vector<uint8_t> encrypted_;   // the cipher's output
};

}  // namespace qx
