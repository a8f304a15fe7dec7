// Mapping tables of the table-driven code pages and their process-wide cache.
//
// Each code page with data is compiled in as one short table text (text/codepage_data.inc,
// written by tools/gen_codepages.py): a type letter, then base64. Type "x": the base64 holds the
// decoded table itself; any other letter ("c" in our texts): it holds a framed bzip2 block
// (magic 0xB394A7E1, decoded length, bzip2 stream; see compress/bzip2.h). The decoded table:
//
//   offset 0       1 byte   'a' when bytes 0x00-0x7F are U+0000-U+007F (then not listed)
//   offset 1       1 byte   'u'
//   offset 2       3 x n    single-byte records: byte delta (1), unit delta (2, little-endian)
//   2 + 3n         1 byte   0, end of the single-byte records
//   3 + 3n         4 x m    double-byte records: code delta (2, LE), unit delta (2, LE)
//   3 + 3n + 4m    2 bytes  0, end of the double-byte records
//
// A running byte, code and unit start at 0; each record adds its deltas (bytes mod 256, codes
// and units mod 65536) and the sums are one mapping pair. A table is decoded only when its code
// page is first converted, in the direction needed, and kept until the process ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {

// Maps byte strings of 1 to 4 bytes (keys) to byte strings of 1 to 4 bytes (values). Each
// bucket is a chain of entries, each: key length (1 byte), key bytes, value length (1 byte),
// value bytes; a key length of 0 ends the chain. The bucket of a key is its bytes read as a
// little-endian unsigned integer modulo the bucket count.
class HashConvert {
 public:
  static constexpr int kMaxKeyBytes = 4;
  static constexpr int kMaxValueBytes = 4;

  // No buckets: every lookup misses and insert does nothing until setBucketCount.
  HashConvert() = default;
  explicit HashConvert(int bucketCount);
  virtual ~HashConvert();

  // Frees all chains and makes n empty buckets (none when n <= 0).
  void setBucketCount(int n);
  uint32_t getBucketCount() const { return static_cast<uint32_t>(buckets_.size()); }

  // Appends an entry at the end of the key's chain; an existing equal key is kept and wins.
  // Keys or values outside 1..4 bytes, and inserts into a table without buckets, are ignored.
  void insert(const uint8_t* key, int keyLength, const uint8_t* value, int valueLength);

  // Copies the value of the first entry with an equal key into value and sets *valueLength to
  // its length; *valueLength = 0 when there is none.
  // Requires: value has room for kMaxValueBytes bytes.
  void lookup(const uint8_t* key, int keyLength, uint8_t* value, int* valueLength) const;

  // Calls fn(key, keyLength, value, valueLength) for every entry, bucket by bucket in chain
  // order.
  template <typename Fn>
  void forEach(Fn&& fn) const;

  // True when bytes 0x00-0x7F stand for U+0000-U+007F and are not listed in the table.
  bool isAsciiCompatible() const { return asciiCompatible_; }
  void setAsciiCompatible(bool on) { asciiCompatible_ = on; }

  // Number of entries inserted.
  uint32_t getCount() const { return count_; }

 private:
  uint32_t bucketOf(const uint8_t* key, int keyLength) const;

  bool asciiCompatible_ = false;
  uint32_t count_ = 0;
  // Each chain in the layout above, terminator included; an empty vector is an empty bucket.
  std::vector<std::vector<uint8_t>> buckets_;
};

// The to-Unicode table of a single-byte code page: one UTF-16 unit per byte. Entry 0 is 0; a 0
// entry elsewhere means the byte has no mapping.
class UnicodeLookup {
 public:
  UnicodeLookup() = default;
  virtual ~UnicodeLookup() = default;

  uint16_t units[256] = {};
};

// Decodes the table text `text` and inserts its pairs into target: with fromUnicode, key = the
// unit (2 bytes, little-endian) and value = the byte (or the double-byte code, high byte first);
// otherwise the other way round. target's ASCII-compatible flag is set from the table. A null
// text, or one that does not decode, decompress or parse, inserts nothing (a table cut short
// keeps the pairs read before the damage). Requires: target has buckets.
void loadTable(const char* text, HashConvert& target, bool fromUnicode);

// Code page facts. The conversion list holds 103 code pages; numbers outside it convert nothing.
bool isListedCodePage(int codePage);
// True for the listed code pages whose characters take more than one byte (932, 936, 949, 950,
// 51932, 51936, 51949, 1361, 10001).
bool isMultiByteCodePage(int codePage);
// The compiled table text of a code page, or null for code pages without data.
const char* tableText(int codePage);

// The lazily filled tables of the listed code pages. Each table is built on first request, in
// the direction asked for, and kept for the cache's lifetime; code pages 936 and 52936 share
// theirs. Safe to use from several threads: each table is built once under std::call_once.
// Returned pointers stay valid for the cache's lifetime.
class CodePageCache {
 public:
  // Where a cache finds the table text of a code page (null: none).
  using TextLookup = const char* (*)(int codePage);

  // A cache over the compiled table texts, or over the texts `textOf` answers (for tests).
  explicit CodePageCache(TextLookup textOf = nullptr);
  virtual ~CodePageCache();
  CodePageCache(const CodePageCache&) = delete;
  CodePageCache& operator=(const CodePageCache&) = delete;

  // The process-wide cache that conversions use by default; never destroyed.
  static CodePageCache& global();

  // The from-Unicode table of codePage, built first when needed; null when codePage has no
  // place in the cache. Single-byte code pages get 269 buckets, multi-byte ones their own count.
  const HashConvert* fromUnicode(int codePage);
  // The to-Unicode array of a single-byte code page, built first when needed; null for
  // multi-byte or unknown code pages.
  const UnicodeLookup* toUnicodeSingle(int codePage);
  // The to-Unicode table of a multi-byte code page, built first when needed (for 10001 by
  // inverting its from-Unicode table); null for single-byte or unknown code pages.
  const HashConvert* toUnicodeMulti(int codePage);

  // Number of table texts this cache has decoded so far. A code page without data decodes
  // nothing, and a table once built is never decoded again.
  uint32_t getDecodeCount() const { return decodeCount_.load(); }

 private:
  struct Slot;

  Slot* slotOf(int codePage);
  void load(int codePage, HashConvert& target, bool fromUnicode);

  TextLookup textOf_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<uint32_t> decodeCount_{0};
};

// Make the from-Unicode / to-Unicode table of codePage ready in the global cache; numbers
// outside the list prepare nothing.
void prepareFromUnicode(int codePage);
void prepareToUnicode(int codePage);

template <typename Fn>
void HashConvert::forEach(Fn&& fn) const {
  for (const std::vector<uint8_t>& chain : buckets_) {
    size_t i = 0;
    while (i < chain.size() && chain[i] != 0) {
      const uint8_t* key = &chain[i + 1];
      int keyLength = chain[i];
      int valueLength = chain[i + 1 + keyLength];
      const uint8_t* value = &chain[i + 2 + keyLength];
      fn(key, keyLength, value, valueLength);
      i += 2 + keyLength + valueLength;
    }
  }
}

}  // namespace qx
