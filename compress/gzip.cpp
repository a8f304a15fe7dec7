// Chunk inflation: the Gzip object's decoder, restarted for each call, and a sink built for the
// call in front of an Output.
#include "compress/gzip.h"

#include <cstdint>
#include <memory>

#include "compress/data_sink.h"
#include "compress/zip_pipeline.h"
#include "io/output.h"
#include "text/data_buffer.h"

namespace qx {

namespace {

// A FileDataSink that also tells the decoder to stop once its output has refused a write. The
// plain sink keeps answering "room" after a failure, so the decoder would go on decoding a chunk
// that may inflate to gigabytes only to drop every byte; answering "no room" ends it at once.
// It also counts the bytes accepted in 64 bits, which totalWritten() cannot.
class ChunkSink : public FileDataSink {
 public:
  bool writeBytes(const uint8_t* p, uint32_t n) override {
    if (!FileDataSink::writeBytes(p, n)) return false;
    nAccepted_ += n;
    return true;
  }
  bool roomAvailable(uint32_t* room) override {
    if (writeFailed()) return false;
    return FileDataSink::roomAvailable(room);
  }
  uint64_t accepted() const { return nAccepted_; }

 private:
  uint64_t nAccepted_ = 0;
};

}  // namespace

Gzip::Gzip() = default;

Gzip::~Gzip() = default;

bool Gzip::run(const uint8_t* data, uint32_t nBytes, Output* out, uint64_t* nProduced) {
  if (!decoder_) decoder_ = std::make_unique<InflateState2>();
  ChunkSink sink;
  sink.setOutput(out);
  decoder_->setSink(&sink);
  decoder_->inflateMemory(data, nBytes);
  decoder_->setSink(nullptr);  // the sink dies with this call
  if (nProduced) *nProduced = sink.accepted();
  return !decoder_->hasFailed() && !sink.writeFailed();
}

bool Gzip::inflateBuffer(const DataBuffer& in, DataBuffer& out) {
  out.clear();
  const uint32_t nBytes = in.getSize();
  if (nBytes == 0) return true;
  if (nBytes > UINT32_MAX - kInputSpareBytes) return false;  // no room for the spare bytes
  // The zip codec driver configured for one memory-to-memory inflation: it copies the input with
  // the decoder's spare bytes and inflates it into `out` with no temporary file.
  ZipPipeline driver;
  driver.setCompressLevel(ZipPipeline::kDefaultLevel);
  driver.setDecryptFirst(false);
  OutputDataBuffer output(&out);
  driver.setDestination(&output);
  driver.setMemoryInput(in.getData(), nBytes);
  driver.setInputDeflated(true);
  driver.setDeflateOutput(false);
  uint32_t crc = 0;  // not computed by the inflate road
  return driver.runDriver(&crc, nullptr);
}

bool Gzip::inflateToOutput(const uint8_t* data, uint32_t nBytes, Output* out, uint64_t* nProduced) {
  if (nProduced) *nProduced = 0;
  if (nBytes == 0) return true;
  return run(data, nBytes, out, nProduced);
}

}  // namespace qx
