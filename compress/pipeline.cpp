/*
 * Runs data through chains of processing stages: a DataProcessor either pulls input from a
 * DataSource (when source_ is set) or is pushed into through its ring, transforms the bytes and
 * hands them to the next sink with passOn, which writes only as much as that sink has room for.
 * DataPipeline starts every stage, steps them in order again and again until the first stage's
 * source is exhausted and no stage holds bytes, then finishes them. PipelineHelp builds one-stage
 * pipelines for deflating, CRC-by-deflate, password decoding and copying with a CRC, and drives
 * the library's inflater directly through a FileDataSink. Results such as CRCs and byte counts are
 * read from the stage after the run and reported as zero when it fails.
 */
#include "compress/pipeline.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "compress/inflate_state.h"
#include "compress/zee_stream.h"
#include "io/data_source.h"
#include "io/file_system.h"
#include "io/output.h"
#include "text/data_buffer.h"
#include "text/log_base.h"

namespace qx {

namespace {

// Numbering for labels; atomic, so processors or pipelines built on different threads still get
// distinct numbers.
std::atomic<uint32_t> processorCounter{0};
std::atomic<uint32_t> pipelineCounter{0};

// The counter is pre-incremented, so the first processor is labelled "processor_1"; snprintf
// truncates rather than overflows if the prefix is long.
void setLabel(StringBuffer* label, const char* prefix, std::atomic<uint32_t>* counter) {
  char text[48];
  std::snprintf(text, sizeof text, "%s_%u", prefix, ++*counter);
  label->setString(text);
}

// The library's decoder (a heap object: its window and tables are too large for a stack frame)
// writing through a FileDataSink to an output, with the monitor on the sink.
struct InflateRun {
  // The decoder keeps the address of the member sink, so a run is used where it was built; output
  // and monitor are set on the sink before the decoder is given it.
  InflateRun(Output* out, ProgressMonitor* monitor) : decoder(std::make_unique<InflateState2>()) {
    sink.setOutput(out);
    sink.setMonitor(monitor);
    decoder->setSink(&sink);
  }
  std::unique_ptr<InflateState2> decoder;
  FileDataSink sink;
};

// Lets callers pass nullptr for any result they do not want, as copyMemoryToOutput does for
// bytesSent.
template <typename T>
void store(T* out, T value) {
  if (out != nullptr) *out = value;
}

}  // namespace

// ---- DataProcessor ------------------------------------------------------------------------------

DataProcessor::DataProcessor() {
  // The ring is what earlier stages write into when this processor is fed by push rather than by a
  // source.
  setLabel(&label_, "processor", &processorCounter);
  ring().allocateRing(kRingBytes);
}

DataProcessor::~DataProcessor() {
  // Only a buffer from allocWorkBuffer is freed; one passed to useWorkBuffer stays the caller's.
  if (ownsWork_) delete[] work_;
}

uint32_t DataProcessor::bufferedCount() {
  // Pending bytes count only in pull mode; the pipeline ends only when every stage reports zero
  // here.
  return RingDataSink::bufferedCount() + (source_ != nullptr ? pendingBytes_ : 0);
}

// kWorkSpareBytes extra bytes are allocated, but workSize_ records only n, so a read fills at most
// n bytes and the spare bytes stay behind the data.
void DataProcessor::allocWorkBuffer(uint32_t n) {
  if (ownsWork_) delete[] work_;
  work_ = new uint8_t[n + kWorkSpareBytes];
  workSize_ = n;
  ownsWork_ = true;
}

// The caller keeps the buffer alive for the whole run; crcByDeflateRun sizes its array with the
// same spare bytes that allocWorkBuffer adds.
void DataProcessor::useWorkBuffer(uint8_t* p, uint32_t n) {
  if (ownsWork_) delete[] work_;
  work_ = p;
  workSize_ = n;
  ownsWork_ = false;
}

// A stage without a source counts as exhausted, so only a pulling first stage can keep the
// pipeline's loop going through this test.
bool DataProcessor::sourceExhausted() { return source_ == nullptr || source_->endOfStream(); }

// Called by each startStage so that a stage can be run again from zero.
void DataProcessor::resetCounters() {
  pending_ = nullptr;
  pendingBytes_ = 0;
  bytesRead_ = 0;
  bytesSent_ = 0;
}

// No read happens while pending bytes remain, so leftover input always goes on before new input;
// atEnd is read again after the read because the read itself may reach the end. A zero-byte read
// still returns true with nothing pending.
bool DataProcessor::readPending(bool* atEnd) {
  *atEnd = source_->endOfStream();
  if (pendingBytes_ != 0 || *atEnd) return true;
  uint32_t n = 0;
  if (!source_->readSource(work_, workSize_, &n, nullptr)) return false;
  *atEnd = source_->endOfStream();
  bytesRead_ += n;
  pending_ = work_;
  pendingBytes_ = n;
  return true;
}

// Default hook: bytes go on unchanged.
bool DataProcessor::prepareForNext(uint8_t*, uint32_t) { return true; }

// Returns the bytes written, 0 when nothing can go (no bytes, no next sink, or no room) and -1
// when the hook or the write fails. The hook sees only the k bytes about to be written, so an
// in-place transform never touches bytes that stay behind: with room 100 and n 300, 100 bytes are
// transformed and sent and 200 wait for a later step.
int64_t DataProcessor::passOn(uint8_t* p, uint32_t n) {
  uint32_t room = 0;
  if (n == 0 || next_ == nullptr || !next_->roomAvailable(&room)) return 0;
  const uint32_t k = std::min(room, n);
  if (k == 0) return 0;
  if (!prepareForNext(p, k) || !next_->writeBytes(p, k)) return -1;
  bytesSent_ += k;
  return k;
}

// ---- Pass-through stages ------------------------------------------------------------------------
//
// Pull: read when nothing is pending, pass the pending input on as room allows. Push: pass the
// ring's first held region on as room allows and consume what went. Either way the next sink is
// marked finished once everything has gone and the input has ended.

int DataProcessor::passThroughStep() {
  if (source_ != nullptr) {
    bool atEnd = false;
    if (!readPending(&atEnd)) return -1;
    const int64_t passed = passOn(pending_, pendingBytes_);
    if (passed < 0) return -1;
    pending_ += passed;
    pendingBytes_ -= static_cast<uint32_t>(passed);
    // The next sink is finished only once the source has ended and every pending byte has been
    // passed on.
    if (pendingBytes_ == 0 && atEnd && next_ != nullptr) next_->markFinished();
    return 0;
  }
  // Only the first held region goes on per step; bytes after the ring's wrap point follow on a
  // later step, once the first region is consumed.
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  ring().heldRegions(&p1, &n1, &p2, &n2);
  const int64_t passed = passOn(p1, n1);
  if (passed < 0) return -1;
  ring().consumeBytes(static_cast<uint32_t>(passed));
  // Finished only when the ring is empty and the earlier stage has itself marked this one
  // finished.
  if (ring().used() == 0 && isFinished() && next_ != nullptr) next_->markFinished();
  return 0;
}

int ZipDecodeProcessor::stepStage() { return passThroughStep(); }

// Decryption happens in place, on exactly the bytes passOn is about to write.
bool ZipDecodeProcessor::prepareForNext(uint8_t* p, uint32_t n) {
  if (decryptor_ != nullptr) decryptor_->decryptBytes(p, n);
  return true;
}

// Clears the CRC state so each run starts a fresh checksum.
void CrcProcessor::startStage() {
  resetCounters();
  crcResult_ = 0;
  crc_.beginCrc();
}

int CrcProcessor::stepStage() { return passThroughStep(); }

// The CRC covers the bytes as they leave, so it matches what the next sink received.
bool CrcProcessor::prepareForNext(uint8_t* p, uint32_t n) {
  crc_.moreData(p, n);
  return true;
}

// ---- DeflateProcessor ---------------------------------------------------------------------------

DeflateProcessor::DeflateProcessor(int32_t level)
    : level_(level), output_(new uint8_t[kOutputBytes]) {}

DeflateProcessor::~DeflateProcessor() = default;

// The extra 1 while compression is unfinished keeps the pipeline stepping until the compressor has
// flushed its last output, even after all input has been consumed.
uint32_t DeflateProcessor::bufferedCount() {
  return DataProcessor::bufferedCount() + (produced_ - sent_) + (compressionFinished_ ? 0 : 1);
}

// A new compressor each run, with no input set, so nothing from a previous run is fed to it.
void DeflateProcessor::startStage() {
  compressor_ = std::make_unique<ZeeStream>(level_);
  compressor_->setLevel(level_);
  compressor_->setInput(nullptr, 0);
  compressor_->setOutput(output_.get(), kOutputBytes);
  crc_.beginCrc();
  resetCounters();
  compressionFinished_ = false;
  produced_ = sent_ = 0;
  headerWritten_ = false;
  bytesWritten_ = 0;
  crcResult_ = 0;
}

void DeflateProcessor::finishStage() { crcResult_ = crc_.endCrc(); }

// The whole output buffer is handed over again; stepStage calls this only when produced_ is 0, so
// no unsent output is overwritten. produced_ is the capacity minus the room left.
bool DeflateProcessor::compress(bool finish) {
  compressor_->setOutput(output_.get(), kOutputBytes);
  bool finished = false;
  if (!compressor_->deflateStep(finish, &finished)) return false;
  // Finishing can take several calls when the output buffer fills; only the call on which the
  // compressor reports completion sets the flag.
  if (finish && finished) compressionFinished_ = true;
  produced_ = kOutputBytes - compressor_->outputRoom();
  sent_ = 0;
  return true;
}

int DeflateProcessor::passOutput() {
  if (produced_ <= sent_) return 0;
  const int64_t passed = passOn(output_.get() + sent_, produced_ - sent_);
  if (passed < 0) return -1;
  sent_ += static_cast<uint32_t>(passed);
  // Resetting both to 0 is what lets the next stepStage compress again.
  if (sent_ == produced_) produced_ = sent_ = 0;
  return 0;
}

// Without the traditional cipher only the count is kept; with it, the cipher header is written
// before the first data bytes and counted in bytesWritten_, then the data is encrypted in place
// just before passOn writes it.
bool DeflateProcessor::prepareForNext(uint8_t* p, uint32_t n) {
  if (traditional == 0 || encryptionMethod != kMethodNone) {
    bytesWritten_ += n;
    return true;
  }
  if (!headerWritten_) {
    uint8_t header[PwdProtect::kHeaderBytes];
    cipher_.setPassword(password.getString());
    cipher_.makeHeader(checkCrc, header);
    if (!next_->writeBytes(header, sizeof header)) return false;
    bytesWritten_ += sizeof header;
    headerWritten_ = true;
  }
  cipher_.encryptBytes(p, n);
  bytesWritten_ += n;
  return true;
}

int DeflateProcessor::stepStage() {
  if (source_ != nullptr) {
    // Pull: read, compress what is pending (finishing once the source has ended), pass on.
    bool atEnd = false;
    // Comparing bytesRead_ tells whether readPending read fresh bytes; only fresh bytes feed the
    // CRC and the compressor, so leftover pending input is never counted twice.
    const uint32_t before = bytesRead_;
    if (!readPending(&atEnd)) return -1;
    if (bytesRead_ != before) {
      crc_.moreData(pending_, pendingBytes_);
      compressor_->setInput(pending_, pendingBytes_);
    }
    // Compresses only after the previous output has all gone, and once more at the end to finish
    // the stream; the input the compressor left unconsumed becomes the new pending input.
    if (produced_ == 0 && (pendingBytes_ != 0 || (atEnd && !compressionFinished_))) {
      if (!compress(atEnd)) return -1;
      pendingBytes_ = compressor_->inputCount();
      pending_ = const_cast<uint8_t*>(compressor_->nextInput());
    }
    if (passOutput() < 0) return -1;
    // Finished only when input, output and compression are all done.
    if (produced_ == 0 && pendingBytes_ == 0 && atEnd && compressionFinished_)
      next_->markFinished();
    return 0;
  }
  // Push: compress the ring's first held region; what the compressor consumed leaves the ring
  // and goes into the CRC. Finish once the earlier stage is done and this region is all there is.
  if (produced_ == 0) {
    uint8_t *p1, *p2;
    uint32_t n1, n2;
    ring().heldRegions(&p1, &n1, &p2, &n2);
    // Finishing is asked for only when the earlier stage is done and no wrapped second region
    // remains, so this region is the last input.
    const bool finish = isFinished() && n2 == 0;
    if (n1 != 0 || (finish && !compressionFinished_)) {
      compressor_->setInput(p1, n1);
      if (!compress(finish)) return -1;
      // The CRC reads the consumed bytes before consumeBytes frees them in the ring; clearing the
      // input afterwards keeps the compressor from holding a pointer into ring space that may be
      // reused.
      const uint32_t consumed = n1 - compressor_->inputCount();
      crc_.moreData(p1, consumed);
      ring().consumeBytes(consumed);
      compressor_->setInput(nullptr, 0);
    }
  }
  if (passOutput() < 0) return -1;
  if (produced_ == 0 && ring().used() == 0 && isFinished() && compressionFinished_) {
    next_->markFinished();
  }
  return 0;
}

// ---- DataPipeline -------------------------------------------------------------------------------

DataPipeline::DataPipeline() { setLabel(&label_, "DataPipeline", &pipelineCounter); }

void DataPipeline::addStage(DataProcessor* stage) { stages_.appendObject(stage); }

// Returns false with no stages, on any failed step or on abort; finishStage runs only after a full
// run, so the CRC results are set only on success.
bool DataPipeline::runPipeline(ProgressMonitor* monitor) {
  const int n = stages_.getSize();
  if (n == 0) return false;
  auto stage = [&](int i) { return static_cast<DataProcessor*>(stages_.getAt(i)); };
  for (int i = 0; i < n; ++i) stage(i)->startStage();
  for (;;) {
    uint64_t held = 0;
    bool firstExhausted = false;
    for (int i = 0; i < n; ++i) {
      // A failed step leaves data that can never drain: end the run instead of passing forever.
      if (stage(i)->stepStage() < 0) return false;
      // Abort is checked after every single stage step, not once per round.
      if (monitor != nullptr && monitor->wasAborted()) return false;
      if (i == 0) firstExhausted = stage(i)->sourceExhausted();
      held += stage(i)->bufferedCount();
    }
    if (held == 0 && firstExhausted) break;
  }
  for (int i = 0; i < n; ++i) stage(i)->finishStage();
  return true;
}

// ---- PipelineHelp -------------------------------------------------------------------------------

bool PipelineHelp::runOneStage(DataProcessor* stage, DataSource* source, DataSink* sink) {
  DataPipeline pipeline;
  stage->setNext(sink);
  stage->setSource(source);
  pipeline.addStage(stage);
  return pipeline.runPipeline(monitor_);
}

// copyFrom copies this helper's settings into the stage; the sink's write error is checked
// separately because the stage can succeed while the file sink has failed a write.
bool PipelineHelp::deflateRun(DataSource* source, Output* out, uint32_t* crc,
                              uint32_t* bytesWritten, uint32_t* bytesRead, int32_t level) {
  FileDataSink sink;
  sink.setOutput(out);
  DeflateProcessor stage(level);
  stage.copyFrom(*this);
  if (monitor_ != nullptr) source->setMonitor(monitor_);
  stage.allocWorkBuffer(kWorkBytes);
  const bool ok = runOneStage(&stage, source, &sink);
  store(crc, ok ? stage.crcResult() : 0u);
  store(bytesWritten, ok ? stage.bytesWritten() : 0u);
  store(bytesRead, ok ? stage.bytesRead() : 0u);
  return ok && !sink.writeFailed();
}

bool PipelineHelp::deflateFileToOutput(platform::FileHandle file, Output* out, uint32_t* crc,
                                       uint32_t* bytesWritten, uint32_t* bytesRead, int32_t level) {
  if (file == platform::kInvalidHandle || out == nullptr) return false;
  FileDataSource source;
  source.attachHandle(file);
  return deflateRun(&source, out, crc, bytesWritten, bytesRead, level);
}

bool PipelineHelp::deflateMemoryToOutput(const uint8_t* data, uint32_t nBytes, Output* out,
                                         uint32_t* crc, uint32_t* bytesWritten, uint32_t* bytesRead,
                                         int32_t level) {
  if (data == nullptr || out == nullptr) return false;
  MemoryDataSource source;
  source.setSourceData(data, nBytes);
  return deflateRun(&source, out, crc, bytesWritten, bytesRead, level);
}

bool PipelineHelp::deflateSourceToOutput(DataSource* source, Output* out, uint32_t* crc,
                                         uint32_t* bytesWritten, uint32_t* bytesRead,
                                         int32_t level) {
  if (out == nullptr) return false;
  return deflateRun(source, out, crc, bytesWritten, bytesRead, level);
}

// The NullDataSink discards the compressed bytes, so only the CRC of the input is kept.
bool PipelineHelp::crcByDeflateRun(DataSource* source, uint32_t* crc, int32_t level) {
  NullDataSink sink;
  DeflateProcessor stage(level);
  stage.copyFrom(*this);
  // The work buffer is borrowed from this frame rather than allocated.
  uint8_t work[kWorkBytes + DataProcessor::kWorkSpareBytes];
  stage.useWorkBuffer(work, kWorkBytes);
  const bool ok = runOneStage(&stage, source, &sink);
  store(crc, ok ? stage.crcResult() : 0u);
  return ok;
}

bool PipelineHelp::crcOfFileByDeflate(platform::FileHandle file, uint32_t* crc, int32_t level) {
  if (file == platform::kInvalidHandle) return false;
  FileDataSource source;
  source.attachHandle(file);
  return crcByDeflateRun(&source, crc, level);
}

bool PipelineHelp::crcOfMemoryByDeflate(const uint8_t* data, uint32_t nBytes, uint32_t* crc,
                                        int32_t level) {
  if (data == nullptr) return false;
  MemoryDataSource source;
  source.setSourceData(data, nBytes);
  return crcByDeflateRun(&source, crc, level);
}

// ZipDecodeProcessor passes bytes through, decrypting each chunk just before it is written.
bool PipelineHelp::decodeRun(DataSource* source, Output* out, PwdProtect* decryptor) {
  FileDataSink sink;
  sink.setOutput(out);
  ZipDecodeProcessor stage;
  stage.allocWorkBuffer(kWorkBytes);
  stage.setDecryptor(decryptor);
  const bool ok = runOneStage(&stage, source, &sink);
  return ok && !sink.writeFailed();
}

bool PipelineHelp::pwdDecodeSourceToOutput(DataSource* source, Output* out, PwdProtect* decryptor) {
  if (out == nullptr || decryptor == nullptr) return false;
  return decodeRun(source, out, decryptor);
}

bool PipelineHelp::pwdDecodeMemoryToOutput(const uint8_t* data, uint32_t nBytes, Output* out,
                                           PwdProtect* decryptor) {
  if (data == nullptr || out == nullptr || decryptor == nullptr) return false;
  MemoryDataSource source;
  source.setSourceData(data, nBytes);
  source.setMonitor(monitor_);
  return decodeRun(&source, out, decryptor);
}

// CrcProcessor copies bytes unchanged while computing their CRC and counting what was sent.
bool PipelineHelp::copyRun(DataSource* source, Output* out, uint32_t* crc, uint32_t* bytesSent) {
  FileDataSink sink;
  sink.setOutput(out);
  CrcProcessor stage;
  if (monitor_ != nullptr) source->setMonitor(monitor_);
  stage.allocWorkBuffer(kWorkBytes);
  const bool ok = runOneStage(&stage, source, &sink);
  store(crc, ok ? stage.crcResult() : 0u);
  store(bytesSent, ok ? stage.bytesSent() : 0u);
  return ok && !sink.writeFailed();
}

bool PipelineHelp::copyFileToOutput(platform::FileHandle file, Output* out, uint32_t* crc,
                                    uint32_t* bytesSent) {
  if (file == platform::kInvalidHandle || out == nullptr) return false;
  FileDataSource source;
  source.attachHandle(file);
  return copyRun(&source, out, crc, bytesSent);
}

bool PipelineHelp::copyMemoryToOutput(const uint8_t* data, uint32_t nBytes, Output* out,
                                      uint32_t* crc) {
  if (data == nullptr || out == nullptr) return false;
  MemoryDataSource source;
  source.setSourceData(data, nBytes);
  return copyRun(&source, out, crc, nullptr);
}

// Success is judged from the decoder's failure state and the sink's write error, not from a return
// value of inflateMemory.
bool PipelineHelp::inflateMemoryToOutput(const uint8_t* data, uint32_t nBytes, Output* out) {
  if (data == nullptr || out == nullptr) return false;
  InflateRun run(out, monitor_);
  run.decoder->inflateMemory(data, nBytes);
  return !run.decoder->hasFailed() && !run.sink.writeFailed();
}

// Each of the three failures is logged with its own message; a decoder that has not failed and a
// sink that wrote everything leave the result of inflateSource as the answer.
bool PipelineHelp::inflateSourceToOutput(DataSource* source, Output* out, LogBase* log) {
  if (out == nullptr) {
    logError(log, "Cannot inflate from data source, no output object");
    return false;
  }
  InflateRun run(out, monitor_);
  const bool ok = run.decoder->inflateSource(*source);
  if (run.decoder->hasFailed()) {
    logError(log, "Failed to inflate from data source (2)");
    return false;
  }
  if (run.sink.writeFailed()) {
    logError(log, "Failed to inflate from data source because sink write failed.");
    return false;
  }
  return ok;
}

bool PipelineHelp::inflateFileToOutput(const char* utf8Path, Output* out) {
  if (utf8Path == nullptr || out == nullptr) return false;
  FileInfo info;
  // Files above kInflateInMemoryMaxBytes are streamed; if the size cannot be read, the file is
  // small or the source cannot be opened, the whole file is loaded into memory instead.
  if (loadFileInfo(&info, utf8Path, nullptr) && info.size() > kInflateInMemoryMaxBytes) {
    FileDataSource* opened = createFileDataSource(utf8Path, nullptr);
    if (opened != nullptr) {
      std::unique_ptr<FileDataSource> source(opened);
      InflateRun run(out, monitor_);
      const bool ok = run.decoder->inflateSource(*source);
      return ok && !run.sink.writeFailed();
    }
  }
  DataBuffer whole;
  if (!loadFile(&whole, utf8Path, nullptr)) return false;
  // An empty file succeeds without running the decoder.
  if (whole.getSize() == 0) return true;  // an empty file decodes to nothing
  // loadFile leaves four zero bytes after the content: the decoder's spare bytes.
  return inflateMemoryToOutput(whole.getData(), whole.getSize(), out);
}

}  // namespace qx
