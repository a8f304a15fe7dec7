/*
 * Gives the base DataSource its empty answers, and the delivery step that concrete sources call
 * after a read: it adds to the running total and lets the monitor fail the read.
 */
#include "io/data_source.h"

namespace qx {

bool DataSource::readSource(void*, uint32_t, uint32_t* nBytesRead, LogBase*) {
  if (nBytesRead) *nBytesRead = 0;
  return false;
}

bool DataSource::endOfStream() { return true; }

bool DataSource::seekTo(uint32_t, LogBase*) { return false; }

bool DataSource::findUint32(uint32_t, uint32_t* nSkipped, LogBase*) {
  if (nSkipped) *nSkipped = 0;
  return false;
}

bool DataSource::deliver(uint32_t nBytes, LogBase* log) {
  bytesDelivered_ += nBytes;  // wraps at 2^32 by design
  if (monitor_ == nullptr) return true;
  bool abort = false;
  // consumeProgress may set abort, but the bytes are counted before it is asked, so an aborted
  // read still shows in the total.
  monitor_->consumeProgress(nBytes, &abort);
  if (!abort) return true;
  logInfo(log, kAbortedByApplication);
  return false;
}

}  // namespace qx
