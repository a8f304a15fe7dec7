// Gzip: inflation of one payload chunk, a complete raw deflate stream (RFC 1951, no zlib or
// gzip wrapper, no checksum), with the library's own decoder InflateState2. Every call starts
// from nothing: the decoder begins a fresh stream whose window is zero-filled, so no dictionary,
// window content or bit position carries over from one chunk to the next.
//
// Like the decoder, the calls are lenient about damage: a damaged or truncated stream is not
// reported, the output then holds the 32,768-byte windows decoded before the fault (possibly
// none). Only a refused write is reported.
#pragma once

#include <cstdint>
#include <memory>

#include "compress/inflate_state.h"

namespace qx {

class DataBuffer;
class Output;

class Gzip {
 public:
  // Bytes the decoder may read after the last input byte; inflateToOutput's caller provides
  // them (inflateBuffer makes its own copy with them).
  static constexpr uint32_t kInputSpareBytes = InflateState2::kInputSpareBytes;

  Gzip();
  virtual ~Gzip();
  Gzip(const Gzip&) = delete;
  Gzip& operator=(const Gzip&) = delete;

  // Clears `out`, then appends the decoded bytes of the raw deflate stream held in `in`
  // (pieces of 32,768 bytes and a final piece). An empty `in` gives true and an empty `out`.
  // Bytes after the final block are ignored. False only when `out` refused a piece; from that
  // piece on nothing more reaches it. The input is copied once (with 4 zero spare bytes), so
  // `in` needs no spare room.
  bool inflateBuffer(const DataBuffer& in, DataBuffer& out);

  // Streams the decoded bytes of the raw deflate stream at data[0, nBytes) to `out`, in pieces of
  // 32,768 bytes and a final piece, without holding more than the decoder's window: the memory
  // used does not depend on how far the stream inflates. *nProduced (may be null) receives the
  // number of bytes `out` accepted. False when `out` did not take a piece in full: decoding
  // stops there and nothing more is written. nBytes = 0 writes nothing and answers true.
  // Requires: data[nBytes, nBytes + kInputSpareBytes) readable (zeros are the natural content);
  // `out` not null.
  bool inflateToOutput(const uint8_t* data, uint32_t nBytes, Output* out, uint64_t* nProduced);

 private:
  // Decodes data[0, nBytes) into `out`; see inflateToOutput.
  bool run(const uint8_t* data, uint32_t nBytes, Output* out, uint64_t* nProduced);

  // The decoder (a 64 KB window and its tables: too much for every caller's stack), made on the
  // first call and reused by the later ones, so that a file of many chunks allocates it once.
  // Every call starts it on a fresh stream, so nothing but the storage carries over.
  std::unique_ptr<InflateState2> decoder_;
};

}  // namespace qx
