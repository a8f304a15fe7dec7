// The codec pipeline: bytes move from a DataSource through processing stages into a DataSink in
// bounded pieces, so that large data is compressed, checksummed or decrypted without being held
// in memory. A DataPipeline drives its stages pass by pass until every stage has drained.
//
// A stage (DataProcessor) is itself a ring sink. It works in one of two ways:
//   pull  it has a source: it reads up to its work buffer's size when nothing is pending,
//         processes, and pushes to its next sink as far as that sink has room;
//   push  it has no source: an earlier stage writes into its ring, and it processes the held
//         bytes (in up to two regions, as the ring wraps) the same way. The earlier stage marks
//         it finished when no more will come.
// When a stage has passed everything on and its input has ended, it marks its next sink
// finished.
//
// PipelineHelp assembles the one-stage pipelines the zip codec driver needs and offers the
// inflate operations over the library's decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "compress/data_sink.h"
#include "compress/zip_crc.h"
#include "crypto/zip_crypt.h"
#include "platform/platform.h"
#include "text/ext_ptr_array.h"
#include "text/quorvex_object.h"
#include "text/string_buffer.h"

namespace qx {

class DataSource;
class LogBase;
class Output;
class ProgressMonitor;
class ZeeStream;

// The common part of every stage: its ring, its work buffer, its source and next sink, and the
// input read but not yet passed on. The base stage does nothing.
class DataProcessor : public RingDataSink, public QuorvexObject, public ZipCryptParams {
 public:
  static constexpr uint32_t kRingBytes = 50000;
  // Bytes beyond the work size that allocWorkBuffer adds.
  static constexpr uint32_t kWorkSpareBytes = 4;

  // Labels the stage "processor_N" (process-wide counter from 1) and allocates its ring.
  DataProcessor();
  // Releases the work buffer if the stage allocated it.
  ~DataProcessor() override;

  // The held bytes: the ring's, plus the input read from the source and not yet passed on.
  uint32_t bufferedCount() override;

  // What the stage is.
  virtual const char* stageLabel() { return "nothing"; }
  // Resets the stage for a run.
  virtual void startStage() {}
  // Ends a run (takes final results).
  virtual void finishStage() {}
  // One step of work. 0, or -1 when a read from the source or a write to the next sink failed.
  virtual int stepStage() { return 0; }

  // Releases any previous work buffer and allocates n + kWorkSpareBytes bytes (work size n).
  void allocWorkBuffer(uint32_t n);
  // Releases any previous work buffer and borrows [p, p + n) (must outlive the stage's runs).
  void useWorkBuffer(uint8_t* p, uint32_t n);
  // The source to pull from (not owned; null: the stage is fed through its ring).
  void setSource(DataSource* source) { source_ = source; }
  // The sink to push to (not owned).
  void setNext(DataSink* next) { next_ = next; }
  // True when there is no source or the source is at its end.
  bool sourceExhausted();

  const StringBuffer& label() const { return label_; }
  uint32_t bytesRead() const { return bytesRead_; }

 protected:
  // Pull side: when nothing is pending and the source is not at its end, reads up to the work
  // size into the work buffer, which becomes the pending input. *atEnd receives whether the
  // source is at its end afterwards. False when the read failed.
  bool readPending(bool* atEnd);
  // Passes up to n bytes at p on to the next sink, as far as it has room; prepareForNext runs on
  // exactly the bytes passed, just before they go. Answers the count passed, or -1 when a write
  // failed.
  int64_t passOn(uint8_t* p, uint32_t n);
  // Runs on bytes about to go to the next sink (may change them in place). False: fail the step.
  virtual bool prepareForNext(uint8_t* p, uint32_t n);
  // Clears the pending input and the counters.
  void resetCounters();
  // The step of the stages that pass their input on unchanged but for prepareForNext.
  int passThroughStep();

  StringBuffer label_;
  bool ownsWork_ = false;
  uint8_t* work_ = nullptr;
  uint32_t workSize_ = 0;
  DataSource* source_ = nullptr;
  DataSink* next_ = nullptr;
  uint8_t* pending_ = nullptr;  // input read and not yet passed on (pull side)
  uint32_t pendingBytes_ = 0;
  uint32_t bytesRead_ = 0;
  uint32_t bytesSent_ = 0;
};

// Compresses (raw deflate through ZeeStream) and computes the CRC-32 of the uncompressed bytes.
// With `traditional` set and `encryptionMethod` 0 (its ZipCryptParams) the compressed bytes are
// encrypted with the traditional zip method, preceded by its 12-byte header (check value
// checkCrc), both counted in bytesWritten.
class DeflateProcessor : public DataProcessor {
 public:
  static constexpr uint32_t kOutputBytes = 25000;

  explicit DeflateProcessor(int32_t level = 6);
  ~DeflateProcessor() override;

  // Held bytes, plus compressed output not yet passed on, plus 1 until compression finished.
  uint32_t bufferedCount() override;
  const char* stageLabel() override { return "DeflateProcessor"; }
  // A new compressor of the level; counters, CRC and output cleared.
  void startStage() override;
  void finishStage() override;
  int stepStage() override;

  uint32_t bytesWritten() const { return bytesWritten_; }
  uint32_t crcResult() const { return crcResult_; }

 protected:
  bool prepareForNext(uint8_t* p, uint32_t n) override;

 private:
  // Runs the compressor over the input it holds (finishing when `finish`) into the emptied
  // output buffer. False on a compressor error.
  bool compress(bool finish);
  // Passes the waiting compressed bytes on. -1 when a write failed.
  int passOutput();

  int32_t level_;
  std::unique_ptr<ZeeStream> compressor_;
  bool compressionFinished_ = false;
  std::unique_ptr<uint8_t[]> output_;
  uint32_t produced_ = 0;
  uint32_t sent_ = 0;
  PwdProtect cipher_;
  bool headerWritten_ = false;
  uint32_t bytesWritten_ = 0;
  uint32_t crcResult_ = 0;
  ZipCRC crc_;
};

// Passes the bytes on unchanged, or decrypted with the traditional zip method when it has a
// decryptor.
class ZipDecodeProcessor : public DataProcessor {
 public:
  const char* stageLabel() override { return "PassThruProcessor"; }
  void startStage() override { resetCounters(); }
  int stepStage() override;
  // Not owned; null passes the bytes through unchanged.
  void setDecryptor(PwdProtect* decryptor) { decryptor_ = decryptor; }
  uint32_t bytesSent() const { return bytesSent_; }

 protected:
  bool prepareForNext(uint8_t* p, uint32_t n) override;

 private:
  PwdProtect* decryptor_ = nullptr;
};

// Passes the bytes on unchanged and computes their CRC-32.
class CrcProcessor : public DataProcessor {
 public:
  const char* stageLabel() override { return "CrcProcessor"; }
  void startStage() override;
  void finishStage() override { crcResult_ = crc_.endCrc(); }
  int stepStage() override;
  uint32_t bytesSent() const { return bytesSent_; }
  uint32_t crcResult() const { return crcResult_; }

 protected:
  bool prepareForNext(uint8_t* p, uint32_t n) override;

 private:
  uint32_t crcResult_ = 0;
  ZipCRC crc_;
};

class DataPipeline {
 public:
  // Labels the pipeline "DataPipeline_N" (its own process-wide counter from 1).
  DataPipeline();
  virtual ~DataPipeline() = default;
  DataPipeline(const DataPipeline&) = delete;
  DataPipeline& operator=(const DataPipeline&) = delete;

  // Appends a stage (not owned; must outlive the runs).
  void addStage(DataProcessor* stage);
  // Starts every stage, then runs passes (each stage steps once, in order) until a pass in
  // which the first stage's source was exhausted and no stage holds anything; then finishes
  // every stage. False without stages, when a step fails (-1), or when the monitor (may be
  // null) reports an abort after a step.
  bool runPipeline(ProgressMonitor* monitor);

  const StringBuffer& label() const { return label_; }

 private:
  ExtPtrArray stages_;
  StringBuffer label_;
};

// Builds and runs the pipelines of the zip codec driver, and inflates with the library's
// decoder. Its ZipCryptParams are copied into every deflate stage it builds. "file" arguments are
// open handles that the operations neither close nor own.
//
// Result A (deflate and copy operations): a run that succeeds writes the results and answers
// true unless the sink's write failed; a run that fails (abort, failed read or write) sets the
// results to 0 and answers false. An invalid file handle, a null data pointer, a null output or
// a null decryptor answers false at once.
class PipelineHelp : public ZipCryptParams {
 public:
  static constexpr uint32_t kWorkBytes = 60000;
  // Files up to this size are inflated from memory; larger ones are streamed.
  static constexpr uint32_t kInflateInMemoryMaxBytes = 4000000;

  PipelineHelp() = default;
  ~PipelineHelp() override = default;

  // Attached to the sources (sinks for the inflate operations) of later operations. Not owned.
  void setMonitor(ProgressMonitor* monitor) { monitor_ = monitor; }

  bool deflateFileToOutput(platform::FileHandle file, Output* out, uint32_t* crc,
                           uint32_t* bytesWritten, uint32_t* bytesRead, int32_t level);
  bool deflateMemoryToOutput(const uint8_t* data, uint32_t nBytes, Output* out, uint32_t* crc,
                             uint32_t* bytesWritten, uint32_t* bytesRead, int32_t level);
  // Does not test its source. Requires: source not null.
  bool deflateSourceToOutput(DataSource* source, Output* out, uint32_t* crc, uint32_t* bytesWritten,
                             uint32_t* bytesRead, int32_t level);
  // The CRC-32 computed along a deflate run whose output is discarded; answers the run's result.
  bool crcOfFileByDeflate(platform::FileHandle file, uint32_t* crc, int32_t level);
  bool crcOfMemoryByDeflate(const uint8_t* data, uint32_t nBytes, uint32_t* crc, int32_t level);
  // Decrypt with the traditional method into out; false also when a write failed.
  bool pwdDecodeSourceToOutput(DataSource* source, Output* out, PwdProtect* decryptor);
  bool pwdDecodeMemoryToOutput(const uint8_t* data, uint32_t nBytes, Output* out,
                               PwdProtect* decryptor);
  // Copy with CRC-32 (result A).
  bool copyFileToOutput(platform::FileHandle file, Output* out, uint32_t* crc, uint32_t* bytesSent);
  bool copyMemoryToOutput(const uint8_t* data, uint32_t nBytes, Output* out, uint32_t* crc);

  // Inflates the raw deflate file at utf8Path: streamed when larger than
  // kInflateInMemoryMaxBytes (and it can be opened), else loaded whole. False for null
  // arguments, a file that cannot be loaded, a failed write or (in memory) a failed decoder.
  bool inflateFileToOutput(const char* utf8Path, Output* out);
  // Inflates from the source; logs "Cannot inflate from data source, no output object",
  // "Failed to inflate from data source (2)" or "Failed to inflate from data source because sink
  // write failed." with false.
  bool inflateSourceToOutput(DataSource* source, Output* out, LogBase* log);
  // True exactly when neither the decoder nor a write failed; false for null data or output.
  // Requires: data[nBytes, nBytes + 4) readable.
  bool inflateMemoryToOutput(const uint8_t* data, uint32_t nBytes, Output* out);

 private:
  // Runs a one-stage pipeline: the stage reads from `source` and writes to `sink`.
  bool runOneStage(DataProcessor* stage, DataSource* source, DataSink* sink);
  bool deflateRun(DataSource* source, Output* out, uint32_t* crc, uint32_t* bytesWritten,
                  uint32_t* bytesRead, int32_t level);
  bool crcByDeflateRun(DataSource* source, uint32_t* crc, int32_t level);
  bool decodeRun(DataSource* source, Output* out, PwdProtect* decryptor);
  bool copyRun(DataSource* source, Output* out, uint32_t* crc, uint32_t* bytesSent);

  ProgressMonitor* monitor_ = nullptr;
};

}  // namespace qx
