// Byte consumers of the compression subsystem.
#include "compress/data_sink.h"

#include "io/output.h"
#include "io/progress_monitor.h"

namespace qx {

bool DataSink::writeBytes(const uint8_t*, uint32_t) { return false; }
uint32_t DataSink::totalWritten() { return written_; }
uint32_t DataSink::bufferedCount() { return 0; }
bool DataSink::roomAvailable(uint32_t*) { return false; }

bool FileDataSink::writeBytes(const uint8_t* p, uint32_t n) {
  if (!output_) return false;
  if (n == 0) return true;
  if (!p) return false;
  if (output_->writeItems(p, 1, n, nullptr) != n) {
    writeFailed_ = true;
    output_ = nullptr;
    return false;
  }
  if (monitor_) {
    bool abort = false;
    monitor_->consumeProgress(n, &abort);  // decoding is not interrupted from here
  }
  written_ += n;
  return true;
}

bool FileDataSink::roomAvailable(uint32_t* room) {
  *room = kUnlimitedRoom;
  return true;
}

bool MemoryDataSink::writeBytes(const uint8_t* p, uint32_t n) {
  if (!p && n > 0) return false;
  if (pieces_.size() >= failAfter_) return false;
  if (n) bytes_.insert(bytes_.end(), p, p + n);
  pieces_.push_back(n);
  written_ += n;
  return true;
}

bool MemoryDataSink::roomAvailable(uint32_t* room) {
  if (!roomKnown_) return false;
  *room = room_;
  return true;
}

bool NullDataSink::writeBytes(const uint8_t* p, uint32_t n) {
  if (!p && n > 0) return false;
  written_ += n;
  return true;
}

bool NullDataSink::roomAvailable(uint32_t* room) {
  *room = FileDataSink::kUnlimitedRoom;
  return true;
}

}  // namespace qx
