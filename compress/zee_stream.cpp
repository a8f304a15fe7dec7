// Raw deflate compression through zlib.
#include "compress/zee_stream.h"

#include <zlib.h>

#include <new>

namespace qx {

// Allocating with nothrow means a failed allocation leaves state_ null instead of throwing. Every
// later method checks state_ and then does nothing or answers false.
ZeeStream::ZeeStream(int32_t level) {
  state_ = new (std::nothrow) z_stream{};
  if (!state_) return;
  // Negative window bits select raw deflate. The level goes through effectiveLevel, so a requested
  // 12 starts zlib at 6.
  if (deflateInit2(state_, effectiveLevel(level), Z_DEFLATED, -kWindowBits, kMemoryLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    // Nulling state_ after a failed init keeps the destructor from calling deflateEnd and makes
    // deflateStep answer false.
    delete state_;
    state_ = nullptr;
  }
}

ZeeStream::~ZeeStream() {
  if (state_) {
    deflateEnd(state_);
    delete state_;
    state_ = nullptr;
  }
}

void ZeeStream::lendCursorsToZlib() {
  state_->next_in = const_cast<Bytef*>(nextIn_);
  state_->avail_in = availIn_;
  state_->next_out = nextOut_;
  state_->avail_out = availOut_;
}

void ZeeStream::takeCursorsFromZlib() {
  nextIn_ = state_->next_in;
  availIn_ = state_->avail_in;
  nextOut_ = state_->next_out;
  availOut_ = state_->avail_out;
  totalIn_ = static_cast<uint32_t>(state_->total_in);
  totalOut_ = static_cast<uint32_t>(state_->total_out);
}

void ZeeStream::setLevel(int32_t level) {
  if (!state_) return;
  // deflateParams can consume pending input and write output, so the cursors go in before the call
  // and come back after it.
  lendCursorsToZlib();
  deflateParams(state_, effectiveLevel(level), Z_DEFAULT_STRATEGY);
  takeCursorsFromZlib();
}

void ZeeStream::setInput(const uint8_t* data, uint32_t nBytes) {
  nextIn_ = data;
  availIn_ = nBytes;
}

void ZeeStream::setOutput(uint8_t* out, uint32_t nBytes) {
  nextOut_ = out;
  availOut_ = nBytes;
}

bool ZeeStream::deflateStep(bool finish, bool* finished) {
  if (finished) *finished = false;
  if (!state_) return false;
  // Once a finishing step has run, status stays kStatusFinishing; no method sets it back to busy.
  if (finish) status_ = kStatusFinishing;
  lendCursorsToZlib();
  int r = deflate(state_, finish ? Z_FINISH : Z_NO_FLUSH);
  takeCursorsFromZlib();
  if (r == Z_STREAM_END) {
    if (finished) *finished = true;
    return true;
  }
  // Any other zlib result, including the buffer error for no possible progress, answers false.
  return r == Z_OK;
}

}  // namespace qx
