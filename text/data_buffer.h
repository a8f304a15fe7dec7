// DataBuffer: the library's growable byte buffer. Unlike StringBuffer it keeps no terminator,
// and it can own its storage, adopt memory allocated elsewhere (takeData) or merely borrow it
// (borrowData). It also carries the 16-byte block padding used by the cipher framework.
//
// Storage is allocated with std::malloc and freed with std::free; memory given to takeData must
// come from std::malloc (or calloc/realloc).
//
// Integrity: the mutating operations check the validity marker first and call qx::fatal when it
// is wrong (the object was destroyed or overwritten). Storage that cannot be allocated, or a
// size beyond 32 bits, is also fatal.
#pragma once

#include <cstdint>

namespace qx {

// Padding schemes of appendPadding / removePadding. The block size is fixed at 16 bytes.
enum PaddingScheme : int {
  kPadPkcs7 = 0,      // n bytes of value n; a full block when already aligned
  kPadIso10126 = 1,   // n - 1 random bytes, then n; a full block when already aligned
  kPadRandom = 2,     // n random bytes; nothing when aligned
  kPadZeros = 3,      // n zero bytes; nothing when aligned
  kPadSpaces = 4,     // n space bytes; nothing when aligned
};

class DataBuffer {
 public:
  // No storage, size 0, capacity 0.
  DataBuffer();
  // Owned storage of `n` zero bytes; size 0, capacity n.
  explicit DataBuffer(uint32_t n);
  // Moving is takeFrom: the storage changes hands without copying; `other` is left empty.
  DataBuffer(DataBuffer&& other) noexcept;
  DataBuffer& operator=(DataBuffer&& other) noexcept;
  DataBuffer(const DataBuffer&) = delete;
  DataBuffer& operator=(const DataBuffer&) = delete;
  // Frees the storage unless borrowed; clears the marker, pointer, size and capacity.
  virtual ~DataBuffer();

  // The storage (null when there is none).
  uint8_t* getData() { return data_; }
  const uint8_t* getData() const { return data_; }
  // Number of valid bytes.
  uint32_t getSize() const { return size_; }
  // Number of bytes the storage holds.
  uint32_t getCapacity() const { return capacity_; }
  // True while the storage belongs to someone else (after borrowData).
  bool isBorrowed() const { return borrowed_; }
  // Pointer to byte i when there is storage and 0 <= i < size, else null.
  uint8_t* getDataAt(int i);
  const uint8_t* getDataAt(int i) const;

  // size = 0; storage and capacity stay.
  void clear();
  // size decreases by min(n, size).
  void shorten(uint32_t n);
  // size = min(n, capacity); the bytes are not touched.
  void setSize(uint32_t n);
  // When capacity < n, reallocates to exactly n bytes (owned, content kept).
  void ensureCapacity(uint32_t n);
  // Appends n bytes from p; when they do not fit, first reallocates to size + max(n, 20000).
  // Null p or n = 0: no change at all. p may point into this buffer's own storage.
  void append(const void* p, uint32_t n);
  // Appends one byte; when it does not fit, first reallocates to size + 20000.
  void appendChar(uint8_t b);
  // Appends all bytes of `other` (may be this buffer).
  void appendDb(const DataBuffer& other);
  // Appends the 16-bit units of `s` up to and including its 0 unit, little-endian (UTF-16LE,
  // code page 1200): 2 x count + 2 bytes. Null `s` appends two zero bytes. Growth as append.
  void appendWideStr(const char16_t* s);
  // Releases the current storage (freeing it unless borrowed) and borrows [p, p + n): size and
  // capacity become n, and the buffer never frees p. p must outlive the borrowing. Borrowing
  // the buffer's own current storage keeps that storage alive.
  void borrowData(void* p, uint32_t n);
  // As borrowData, but the buffer owns p afterwards and frees it with std::free.
  void takeData(void* p, uint32_t n);
  // Releases the current storage, adopts other's storage, size, capacity and borrowed flag, and
  // leaves `other` empty without storage. Taking from itself changes nothing.
  void takeFrom(DataBuffer& other);
  // takeFrom(*other) when other is not null, else clear().
  void takeFromOrClear(DataBuffer* other);
  // Forgets the storage without freeing it: null, size 0, capacity 0. The caller must have taken
  // the pointer (getData) if it is owned.
  void detach();
  // Reverses the bytes of each whole 4-byte group; a final group of 2 is swapped, of 3 has its
  // first and third bytes swapped, a final single byte stays.
  void byteSwap32();
  // Appends the pad of `scheme` (PaddingScheme) for the 16-byte block: see PaddingScheme. Other
  // numbers append nothing. Random bytes are the low 8 bits of QuorvexRand::smallNext(). The
  // storage grows to exactly the needed size when short.
  void appendPadding(int scheme);
  // Removes a pad whose length the data records. kPadPkcs7: the last byte p, when 1..16, is
  // removed with p - 1 bytes before it (which are not checked). kPadIso10126: the last byte's
  // value in bytes is removed (at most the whole buffer). Other schemes remove nothing. An
  // empty buffer is left alone.
  void removePadding(int scheme);

  static constexpr uint32_t kPaddingBlockSize = 16;
  // append/appendChar grow by at least this many bytes beyond the current size.
  static constexpr uint32_t kMinGrowth = 20000;

 private:
  // Unit tests reach the marker through this to show what a damaged object does.
  friend class DataBufferTestPeer;

  static constexpr uint8_t kMarker = 0xDB;

  void check() const;
  // Moves the content into new owned storage of exactly n bytes (n >= size).
  void reallocate(uint32_t n);
  // As reallocate, but hands back the old block for the caller to free (null when it was
  // borrowed or absent), so bytes can still be read from it.
  uint8_t* moveToNewStorage(uint32_t n);
  // Frees the storage unless borrowed and forgets it.
  void release();

  uint8_t marker_ = kMarker;
  bool borrowed_ = false;
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

}  // namespace qx
