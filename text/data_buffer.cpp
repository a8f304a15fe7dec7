#include "text/data_buffer.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "crypto/quorvex_rand.h"
#include "text/fatal.h"

namespace qx {
namespace {

uint8_t* allocate(uint32_t n) {
  // malloc(0) may answer null; a 1-byte block keeps "storage present" meaningful.
  auto* p = static_cast<uint8_t*>(std::malloc(n ? n : 1));
  if (!p) fatal("out of memory");
  return p;
}

// size + extra, or fatal when it leaves the 32-bit range.
uint32_t checkedSum(uint32_t size, uint32_t extra) {
  if (extra > UINT32_MAX - size) fatal("data buffer too large");
  return size + extra;
}

}  // namespace

DataBuffer::DataBuffer() = default;

DataBuffer::DataBuffer(uint32_t n) : data_(allocate(n)), capacity_(n) {
  std::memset(data_, 0, n);
}

DataBuffer::DataBuffer(DataBuffer&& other) noexcept { takeFrom(other); }

DataBuffer& DataBuffer::operator=(DataBuffer&& other) noexcept {
  takeFrom(other);
  return *this;
}

DataBuffer::~DataBuffer() {
  check();
  release();
  // Volatile: the object's lifetime ends here and a plain store would be optimised away; the
  // cleared marker is what lets a later use of a dead buffer be caught.
  *static_cast<volatile uint8_t*>(&marker_) = 0;
}

void DataBuffer::check() const {
  if (*static_cast<const volatile uint8_t*>(&marker_) != kMarker) {
    fatal("DataBuffer used after destruction or overwritten (bad validity marker)");
  }
}

void DataBuffer::release() {
  if (data_ && !borrowed_) std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  borrowed_ = false;
}

uint8_t* DataBuffer::moveToNewStorage(uint32_t n) {
  uint8_t* fresh = allocate(n);
  if (size_) std::memcpy(fresh, data_, size_);
  uint8_t* toFree = borrowed_ ? nullptr : data_;
  data_ = fresh;
  capacity_ = n;
  borrowed_ = false;  // the bytes are our own copy now
  return toFree;
}

void DataBuffer::reallocate(uint32_t n) { std::free(moveToNewStorage(n)); }

const uint8_t* DataBuffer::getDataAt(int i) const {
  if (!data_ || i < 0 || static_cast<uint32_t>(i) >= size_) return nullptr;
  return data_ + i;
}

uint8_t* DataBuffer::getDataAt(int i) {
  return const_cast<uint8_t*>(static_cast<const DataBuffer*>(this)->getDataAt(i));
}

void DataBuffer::clear() {
  check();
  size_ = 0;
}

void DataBuffer::shorten(uint32_t n) {
  check();
  size_ -= n < size_ ? n : size_;
}

void DataBuffer::setSize(uint32_t n) {
  check();
  size_ = n < capacity_ ? n : capacity_;
}

void DataBuffer::ensureCapacity(uint32_t n) {
  check();
  if (capacity_ < n) reallocate(n);
}

void DataBuffer::append(const void* p, uint32_t n) {
  check();
  if (!p || n == 0) return;
  uint32_t needed = checkedSum(size_, n);
  if (needed > capacity_) {
    uint32_t newCapacity = checkedSum(size_, n > kMinGrowth ? n : kMinGrowth);
    // p may point into the current storage, which must outlive the copy.
    uint8_t* old = moveToNewStorage(newCapacity);
    std::memcpy(data_ + size_, p, n);
    std::free(old);
  } else {
    std::memmove(data_ + size_, p, n);
  }
  size_ = needed;
}

void DataBuffer::appendChar(uint8_t b) {
  check();
  if (checkedSum(size_, 1) > capacity_) reallocate(checkedSum(size_, kMinGrowth));
  data_[size_++] = b;
}

void DataBuffer::appendDb(const DataBuffer& other) {
  check();
  other.check();
  if (other.size_ != 0) append(other.data_, other.size_);
}

void DataBuffer::appendWideStr(const char16_t* s) {
  check();
  uint32_t units = 0;
  if (s) {
    while (s[units] != 0) {
      if (units >= (UINT32_MAX - 2) / 2) fatal("data buffer too large");
      ++units;
    }
  }
  // The text and its 0 unit, little-endian (code page 1200) whatever the host's order.
  uint32_t n = 2 * units + 2;
  uint32_t needed = checkedSum(size_, n);
  // s may point into the current storage: free the old block only after reading s.
  uint8_t* old = nullptr;
  if (needed > capacity_) old = moveToNewStorage(checkedSum(size_, n > kMinGrowth ? n : kMinGrowth));
  uint8_t* out = data_ + size_;
  for (uint32_t i = 0; i < units; ++i) {
    out[2 * i] = static_cast<uint8_t>(s[i] & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(s[i] >> 8);
  }
  out[2 * units] = 0;
  out[2 * units + 1] = 0;
  size_ = needed;
  std::free(old);
}

void DataBuffer::borrowData(void* p, uint32_t n) {
  check();
  // Releasing first would free p itself when it is our own storage.
  if (p != data_) release();
  data_ = static_cast<uint8_t*>(p);
  // Without storage there are no valid bytes, whatever n says.
  size_ = capacity_ = data_ ? n : 0;
  borrowed_ = data_ != nullptr;
}

void DataBuffer::takeData(void* p, uint32_t n) {
  check();
  if (p != data_) release();
  data_ = static_cast<uint8_t*>(p);
  size_ = capacity_ = data_ ? n : 0;
  borrowed_ = false;
}

void DataBuffer::takeFrom(DataBuffer& other) {
  check();
  other.check();
  if (&other == this) return;
  release();
  data_ = other.data_;
  size_ = other.size_;
  capacity_ = other.capacity_;
  borrowed_ = other.borrowed_;
  other.detach();
}

void DataBuffer::takeFromOrClear(DataBuffer* other) {
  if (other) {
    takeFrom(*other);
  } else {
    clear();
  }
}

void DataBuffer::detach() {
  check();
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  borrowed_ = false;
}

void DataBuffer::byteSwap32() {
  check();
  uint32_t whole = size_ & ~3u;
  for (uint32_t i = 0; i < whole; i += 4) {
    std::swap(data_[i], data_[i + 3]);
    std::swap(data_[i + 1], data_[i + 2]);
  }
  // A partial last group of 2 or 3 bytes has its outer bytes swapped; 1 byte stays.
  uint32_t tail = size_ - whole;
  if (tail >= 2) std::swap(data_[whole], data_[whole + tail - 1]);
}

void DataBuffer::appendPadding(int scheme) {
  check();
  if (scheme < kPadPkcs7 || scheme > kPadSpaces) return;
  uint32_t rem = size_ % kPaddingBlockSize;
  // The two schemes that record the pad length need at least one byte, so aligned data gets a
  // whole block; the others leave aligned data alone.
  if (rem == 0 && scheme != kPadPkcs7 && scheme != kPadIso10126) return;
  uint32_t n = kPaddingBlockSize - rem;
  uint32_t needed = checkedSum(size_, n);
  if (capacity_ < needed) reallocate(needed);  // exact size, not the append growth rule
  uint8_t* pad = data_ + size_;
  switch (scheme) {
    case kPadPkcs7:
      std::memset(pad, static_cast<int>(n), n);
      break;
    case kPadIso10126:
      for (uint32_t i = 0; i + 1 < n; ++i) pad[i] = static_cast<uint8_t>(QuorvexRand::smallNext());
      pad[n - 1] = static_cast<uint8_t>(n);
      break;
    case kPadRandom:
      for (uint32_t i = 0; i < n; ++i) pad[i] = static_cast<uint8_t>(QuorvexRand::smallNext());
      break;
    case kPadZeros:
      std::memset(pad, 0, n);
      break;
    case kPadSpaces:
      std::memset(pad, ' ', n);
      break;
  }
  size_ = needed;
}

void DataBuffer::removePadding(int scheme) {
  check();
  if (size_ == 0) return;
  uint8_t last = data_[size_ - 1];
  if (scheme == kPadPkcs7) {
    // Only the last byte is read: a wrong key is caught by explicit check values elsewhere.
    if (last >= 1 && last <= kPaddingBlockSize) shorten(last);
  } else if (scheme == kPadIso10126) {
    shorten(last);
  }
}

}  // namespace qx
