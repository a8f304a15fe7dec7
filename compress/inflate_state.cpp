// Raw deflate decoding (RFC 1951, section 3.2).
#include "compress/inflate_state.h"

#include <cstring>
#include <new>

#include "compress/data_sink.h"
#include "compress/inflate_fast.h"
#include "io/data_source.h"
#include "text/byte_order.h"

namespace qx {

using namespace inflate;

namespace {

// Block types, RFC 1951 3.2.3.
constexpr uint32_t kBlockStored = 0;
constexpr uint32_t kBlockFixed = 1;
constexpr uint32_t kBlockDynamic = 2;

// Dynamic header fields, RFC 1951 3.2.7.
constexpr uint32_t kHlitBits = 5, kHlitBase = 257;
constexpr uint32_t kHdistBits = 5, kHdistBase = 1;
constexpr uint32_t kHclenBits = 4, kHclenBase = 4;
constexpr uint32_t kPrecodeLengthBits = 3;
constexpr uint32_t kRepeatPrevious = 16;   // 3..6 copies of the previous length (2 extra bits)
constexpr uint32_t kRepeatZeroShort = 17;  // 3..10 zeros (3 extra bits)
constexpr uint32_t kRepeatZeroLong = 18;   // 11..138 zeros (7 extra bits)

}  // namespace

InflateState2::InflateState2() { (void)fixedTables(); }

bool InflateState2::stop(InflateStop why) {
  stop_ = why;
  return false;
}

void InflateState2::resetStream() {
  failed_ = false;
  stop_ = InflateStop::kNotRun;
  std::memset(window_, 0, kWindowBytes);
  windowStart_ = kWindowBytes;
  outPos_ = kWindowBytes;
  final_ = false;
  bitBuf_ = 0;
  bitsLeft_ = 0;
}

void InflateState2::inflateMemory(const uint8_t* data, uint32_t size) {
  resetStream();
  if (!data || size == 0) {
    stop_ = InflateStop::kTruncated;  // not even a block header: as in source mode
    return;
  }
  source_ = nullptr;
  sourceDone_ = true;
  bufOffset_ = 0;
  bufStart_ = in_ = data;
  validEnd_ = data + size;
  loadEnd_ = validEnd_ + kInputSpareBytes;
  limitBits_ = 16 * (int64_t{size} / 2 + 1);
  run();
}

bool InflateState2::inflateSource(DataSource& source) {
  resetStream();
  if (!sourceBuffer_) {
    sourceBuffer_.reset(new (std::nothrow) uint8_t[kSourceBufferBytes + kInputSpareBytes]);
    if (!sourceBuffer_) {
      stop_ = InflateStop::kNoMemory;
      return false;
    }
  }
  source_ = &source;
  sourceDone_ = false;
  bufOffset_ = 0;
  bufStart_ = in_ = validEnd_ = loadEnd_ = sourceBuffer_.get();
  limitBits_ = INT64_MAX;
  run();
  source_ = nullptr;
  sourceBuffer_.reset();
  return true;
}

// ---- Input --------------------------------------------------------------------------------

int64_t InflateState2::bitPosition() const { return (in_ - bufStart_) * int64_t{8} - bitsLeft_; }

// Source mode: called when every buffered byte is in the bit buffer. Reads the next part of the
// stream to the front of the buffer. When the source has nothing more, the stream's end is
// known: 4 zero bytes follow it and the limit is set.
bool InflateState2::moreInput() {
  if (!source_ || sourceDone_) return false;
  bufOffset_ += static_cast<uint64_t>(validEnd_ - bufStart_);
  uint8_t* buf = sourceBuffer_.get();
  uint32_t got = 0;
  bool ok = source_->readSource(buf, kSourceBufferBytes, &got, nullptr);
  if (got > kSourceBufferBytes) got = 0;  // a source that claims more than it was asked for
  if (!ok || got == 0) sourceDone_ = true;
  bufStart_ = in_ = buf;
  validEnd_ = buf + got;
  bitBuf_ = lowBits(bitBuf_, bitsLeft_);
  if (sourceDone_) {
    std::memset(buf + got, 0, kInputSpareBytes);
    loadEnd_ = validEnd_ + kInputSpareBytes;
    uint64_t streamBytes = bufOffset_ + got;
    limitBits_ =
        16 * static_cast<int64_t>(streamBytes / 2 + 1) - 8 * static_cast<int64_t>(bufOffset_);
  } else {
    loadEnd_ = validEnd_;
  }
  return true;
}

// Loads whole bytes until the bit buffer holds more than 56 bits or the input is exhausted.
void InflateState2::loadBytes() {
  while (bitsLeft_ <= kRefilledBits) {
    if (in_ >= loadEnd_) {
      if (!moreInput()) return;
      continue;
    }
    bitBuf_ |= uint64_t{*in_++} << bitsLeft_;
    bitsLeft_ += 8;
  }
}

// Reads a header field of up to 16 bits.
bool InflateState2::readBits(uint32_t numBits, uint32_t* value) {
  if (bitPosition() >= limitBits_) return stop(InflateStop::kTruncated);
  if (bitsLeft_ < numBits) loadBytes();
  if (bitsLeft_ < numBits) return stop(InflateStop::kTruncated);
  *value = static_cast<uint32_t>(lowBits(bitBuf_, numBits));
  bitBuf_ >>= numBits;
  bitsLeft_ -= numBits;
  return true;
}

// Looks up the next code in `table`, following a link, with every input check. On success
// the link bits are consumed and the entry is valid; the caller checks and consumes the rest.
bool InflateState2::lookupCareful(const uint32_t* table, uint32_t tableBits, uint32_t* entry) {
  if (bitPosition() >= limitBits_) return stop(InflateStop::kTruncated);
  loadBytes();
  uint32_t e = table[lowBits(bitBuf_, tableBits)];
  if (e & kEntryLink) {
    uint32_t n = entryNumBits(e);
    if (bitsLeft_ < n) return stop(InflateStop::kTruncated);
    bitBuf_ >>= n;
    bitsLeft_ -= n;
    if (bitPosition() >= limitBits_) return stop(InflateStop::kTruncated);
    loadBytes();
    e = table[entryValue(e) + lowBits(bitBuf_, entryCodeBits(e))];
  }
  if (e & kEntryInvalid) return stop(InflateStop::kBadData);
  uint32_t codeBits = entryCodeBits(e);
  if (bitsLeft_ < codeBits) return stop(InflateStop::kTruncated);
  // Extra bits are a field of their own: they too must start before the limit.
  if (entryNumBits(e) > codeBits && bitPosition() + codeBits >= limitBits_)
    return stop(InflateStop::kTruncated);
  if (bitsLeft_ < entryNumBits(e)) return stop(InflateStop::kTruncated);
  *entry = e;
  return true;
}

// Fills the bit buffer a word at a time when the input has the fast loop's margin left: the
// bits it then holds (at least kRefilledBits) are all stream bits before the input's end, so
// fields taken from them need no checks. False (nothing done) near the input's end.
bool InflateState2::refillWord() {
  if (validEnd_ - in_ < kFastInputMargin) return false;
  bitBuf_ |= loadLe64(in_) << bitsLeft_;
  in_ += (63 - bitsLeft_) >> 3;
  bitsLeft_ |= kRefilledBits;
  return true;
}

// Reads a code-length symbol (0..18, RFC 1951 3.2.7) and, for the repeat symbols 16, 17 and 18,
// its 2, 3 or 7 extra bits into *extra.
bool InflateState2::readLengthSymbol(const uint32_t* table, uint32_t tableBits, uint32_t* sym,
                                     uint32_t* extra) {
  static_assert(kMaxPrecodeBits + 7 <= kRefilledBits, "a symbol and its extra bits per refill");
  const bool checked = !refillWord();
  uint32_t e = 0;
  if (checked) {
    if (!lookupCareful(table, tableBits, &e)) return false;
  } else {
    e = table[lowBits(bitBuf_, tableBits)];  // no links: the codes fit the primary table
    if (e & kEntryInvalid) return stop(InflateStop::kBadData);
  }
  bitBuf_ >>= entryNumBits(e);
  bitsLeft_ -= entryNumBits(e);
  *sym = entryValue(e);
  const uint32_t extraBits = *sym == kRepeatPrevious    ? 2
                             : *sym == kRepeatZeroShort ? 3
                             : *sym == kRepeatZeroLong  ? 7
                                                        : 0;
  if (extraBits == 0) return true;
  if (checked) return readBits(extraBits, extra);
  *extra = static_cast<uint32_t>(lowBits(bitBuf_, extraBits));
  bitBuf_ >>= extraBits;
  bitsLeft_ -= extraBits;
  return true;
}

// ---- Output -------------------------------------------------------------------------------

bool InflateState2::writeToSink(const uint8_t* p, uint32_t nBytes) {
  if (!sink_) return stop(InflateStop::kNoRoom);
  uint32_t room = 0;
  if (!sink_->roomAvailable(&room) || room < nBytes) return stop(InflateStop::kNoRoom);
  sink_->writeBytes(p, nBytes);  // a failing sink records its failure itself
  return true;
}

// Writes the full window and makes the other half of the ring the window.
bool InflateState2::flushWindow() {
  if (!writeToSink(window_ + windowStart_, kWindowBytes)) return false;
  if (windowStart_ == 0) {
    windowStart_ = kWindowBytes;  // bytes past the first half's end are already in place
    return true;
  }
  const uint32_t overrun = outPos_ - kRingBytes;
  std::memcpy(window_, window_ + kRingBytes, overrun);
  windowStart_ = 0;
  outPos_ = overrun;
  return true;
}

// ---- Blocks -------------------------------------------------------------------------------

void InflateState2::run() {
  try {
    while (!final_) {
      uint32_t header = 0;
      // BFINAL (1 bit) then BTYPE (2 bits), RFC 1951 3.2.3.
      if (!readBits(1, &header)) return;
      final_ = header != 0;
      uint32_t type = 0;
      if (!readBits(2, &type)) return;
      switch (type) {
        case kBlockStored:
          if (!copyStoredBlock()) return;
          break;
        case kBlockFixed: {
          const FixedTables& fixed = fixedTables();
          if (!decodeCodes({fixed.litlen, fixed.litlenBits, fixed.distance, fixed.distanceBits}))
            return;
          break;
        }
        case kBlockDynamic: {
          uint32_t litlenBits = 0, distanceBits = 0;
          if (!readDynamicTables(&litlenBits, &distanceBits)) return;
          if (!decodeCodes({litlenTable_, litlenBits, distanceTable_, distanceBits})) return;
          break;
        }
        default:
          stop(InflateStop::kBadData);  // BTYPE 3 is reserved
          return;
      }
    }
    // The final block ended: the window's unwritten bytes are the last piece.
    if (outPos_ > windowStart_ && !writeToSink(window_ + windowStart_, outPos_ - windowStart_))
      return;
    stop_ = InflateStop::kDone;
  } catch (...) {
    // A sink or source that throws ends decoding like any other fault.
    stop_ = InflateStop::kAborted;
  }
}

// Stored block, RFC 1951 3.2.4: skip to a byte boundary, LEN and NLEN (16 bits each, NLEN the
// one's complement of LEN), then LEN bytes copied as they are.
bool InflateState2::copyStoredBlock() {
  uint32_t skip = bitsLeft_ & 7;
  bitBuf_ >>= skip;
  bitsLeft_ -= skip;
  uint32_t len = 0, nlen = 0;
  if (!readBits(16, &len) || !readBits(16, &nlen)) return false;
  if (len != (~nlen & 0xFFFFu)) return stop(InflateStop::kBadData);

  while (len > 0) {
    if (outPos_ >= windowEnd() && !flushWindow()) return false;
    uint32_t room = windowEnd() - outPos_;
    if (bitsLeft_ >= 8) {
      // Whole bytes already in the bit buffer come first.
      if (bitPosition() >= limitBits_) return stop(InflateStop::kTruncated);
      window_[outPos_++] = static_cast<uint8_t>(bitBuf_);
      bitBuf_ >>= 8;
      bitsLeft_ -= 8;
      len--;
      continue;
    }
    bitBuf_ = 0;  // bitsLeft_ is 0: drop bits that a word load put ahead of in_
    // Bytes that may still be read: up to the load end and before the limit (a multiple of 8).
    const uint8_t* end = loadEnd_;
    if (limitBits_ != INT64_MAX) {
      int64_t limitByte = limitBits_ / 8;
      if (limitByte < end - bufStart_) end = bufStart_ + (limitByte > 0 ? limitByte : 0);
    }
    ptrdiff_t avail = end - in_;
    if (avail <= 0) {
      if (in_ >= loadEnd_ && moreInput()) continue;
      return stop(InflateStop::kTruncated);
    }
    uint32_t n = len;
    if (n > room) n = room;
    if (static_cast<ptrdiff_t>(n) > avail) n = static_cast<uint32_t>(avail);
    std::memcpy(window_ + outPos_, in_, n);
    in_ += n;
    outPos_ += n;
    len -= n;
  }
  if (outPos_ >= windowEnd() && !flushWindow()) return false;
  return true;
}

// Dynamic header, RFC 1951 3.2.7: HLIT, HDIST, HCLEN, the code-length code, then the litlen
// and distance code lengths coded with it (16, 17 and 18 repeat).
bool InflateState2::readDynamicTables(uint32_t* litlenBits, uint32_t* distanceBits) {
  uint32_t hlit = 0, hdist = 0, hclen = 0;
  if (!readBits(kHlitBits, &hlit) || !readBits(kHdistBits, &hdist) || !readBits(kHclenBits, &hclen))
    return false;
  const uint32_t numLitlen = hlit + kHlitBase;      // up to 288
  const uint32_t numDistance = hdist + kHdistBase;  // up to 32
  const uint32_t numPrecode = hclen + kHclenBase;   // up to 19
  static_assert((1u << kHlitBits) - 1 + kHlitBase == kNumLitlenSyms, "HLIT range");
  static_assert((1u << kHdistBits) - 1 + kHdistBase == kNumDistanceSyms, "HDIST range");
  static_assert((1u << kHclenBits) - 1 + kHclenBase == kNumPrecodeSyms, "HCLEN range");

  uint8_t precodeLengths[kNumPrecodeSyms] = {};
  for (uint32_t i = 0; i < numPrecode; ++i) {
    uint32_t v = 0;
    if (!readBits(kPrecodeLengthBits, &v)) return false;
    precodeLengths[kPrecodeOrder[i]] = static_cast<uint8_t>(v);
  }
  uint32_t precodeTable[kPrecodeTableCapacity];
  uint32_t precodeBits = 0;
  bool fits = true;
  CodeShape shape =
      buildTable(CodeKind::kPrecode, precodeLengths, kNumPrecodeSyms, kPrecodePrimaryBits,
                 precodeTable, kPrecodeTableCapacity, &precodeBits, &fits);
  if (!fits) {
    failed_ = true;
    return stop(InflateStop::kBadData);
  }
  if (shape != CodeShape::kComplete && shape != CodeShape::kSingleOneBit)
    return stop(InflateStop::kBadData);

  const uint32_t total = numLitlen + numDistance;
  uint32_t i = 0;
  uint8_t last = 0;  // a leading 16 repeats a zero length
  while (i < total) {
    uint32_t sym = 0, extra = 0;
    if (!readLengthSymbol(precodeTable, precodeBits, &sym, &extra)) return false;
    if (sym < kRepeatPrevious) {
      codeLengths_[i++] = last = static_cast<uint8_t>(sym);
      continue;
    }
    uint32_t count = 0;
    uint8_t value = 0;
    if (sym == kRepeatPrevious) {
      count = 3 + extra;
      value = last;
    } else if (sym == kRepeatZeroShort) {
      count = 3 + extra;
      last = 0;
    } else if (sym == kRepeatZeroLong) {
      count = 11 + extra;
      last = 0;
    } else {
      return stop(InflateStop::kBadData);  // the code-length alphabet ends at 18
    }
    if (count > total - i) return stop(InflateStop::kBadData);
    std::memset(codeLengths_ + i, value, count);
    i += count;
  }

  shape = buildTable(CodeKind::kLitlen, codeLengths_, numLitlen, kLitlenPrimaryBits, litlenTable_,
                     kLitlenTableCapacity, litlenBits, &fits);
  if (!fits) {
    failed_ = true;
    return stop(InflateStop::kBadData);
  }
  // An incomplete litlen code is refused (one 1-bit code is allowed); an empty one cannot
  // even end its block.
  if (shape != CodeShape::kComplete && shape != CodeShape::kSingleOneBit)
    return stop(InflateStop::kBadData);

  shape =
      buildTable(CodeKind::kDistance, codeLengths_ + numLitlen, numDistance, kDistancePrimaryBits,
                 distanceTable_, kDistanceTableCapacity, distanceBits, &fits);
  if (!fits) {
    failed_ = true;
    return stop(InflateStop::kBadData);
  }
  // Incomplete and empty distance codes are accepted: their unused patterns are invalid
  // entries, which stop decoding only if a match uses them.
  if (shape == CodeShape::kOverSubscribed) return stop(InflateStop::kBadData);
  return true;
}

// ---- Codes --------------------------------------------------------------------------------

bool InflateState2::decodeCodes(const CodeTables& tables) {
  for (;;) {
    Step end = Step::kMore;
    if (outPos_ < windowEnd()) {
      end = validEnd_ - in_ >= kFastInputMargin ? decodeFast(tables) : decodeCarefulSymbol(tables);
    }
    if (end == Step::kStop) return false;
    if (outPos_ >= windowEnd() && !flushWindow()) return false;
    if (end == Step::kEnd) return true;
  }
}

// The fast loop (compress/inflate_fast.h) up to the window's end or the input margin.
InflateState2::Step InflateState2::decodeFast(const CodeTables& tables) {
  static_assert(kOverrunBytes >= kFastOutputOverrun, "overrun room");
  FastLoopState s = {in_,
                     validEnd_ - kFastInputMargin,
                     bitBuf_,
                     bitsLeft_,
                     window_ + outPos_,
                     window_ + windowEnd(),
                     window_};
  const FastLoopEnd end = runFastLoop(&s, tables);
  in_ = s.in;
  bitBuf_ = s.bitBuf;
  bitsLeft_ = s.bitsLeft;
  outPos_ = static_cast<uint32_t>(s.out - window_);
  if (end == FastLoopEnd::kBadCode) {
    stop(InflateStop::kBadData);
    return Step::kStop;
  }
  return end == FastLoopEnd::kEndOfBlock ? Step::kEnd : Step::kMore;
}

// One symbol with every input check: used near the input's end.
InflateState2::Step InflateState2::decodeCarefulSymbol(const CodeTables& tables) {
  uint32_t e = 0;
  if (!lookupCareful(tables.litlen, tables.litlenBits, &e)) return Step::kStop;
  uint32_t value =
      entryValue(e) + static_cast<uint32_t>(lowBits(bitBuf_, entryNumBits(e)) >> entryCodeBits(e));
  bitBuf_ >>= entryNumBits(e);
  bitsLeft_ -= entryNumBits(e);
  if (e & kEntryLiteral) {
    window_[outPos_++] = static_cast<uint8_t>(value);
    return Step::kMore;
  }
  if (e & kEntryEndOfBlock) return Step::kEnd;
  const uint32_t length = value;

  uint32_t d = 0;
  if (!lookupCareful(tables.distance, tables.distanceBits, &d)) return Step::kStop;
  const uint32_t dist =
      entryValue(d) + static_cast<uint32_t>(lowBits(bitBuf_, entryNumBits(d)) >> entryCodeBits(d));
  bitBuf_ >>= entryNumBits(d);
  bitsLeft_ -= entryNumBits(d);
  copyMatchInRing(window_, window_ + outPos_, dist, length);
  outPos_ += length;
  return Step::kMore;
}

}  // namespace qx
