// StringBuffer: the library's growable 8-bit string. Its content is `length` bytes (which may
// include NUL bytes added with appendN/appendChar) always followed by a NUL terminator, so
// getString() can go to any routine that wants a C string. It knows no code page: ANSI or UTF-8
// is its user's business.
//
// "Text" below means the content up to its first NUL byte (the C-string view); operations that
// work on all `length` bytes say so. Null C-string arguments are never an error; each operation
// says what it does with one.
//
// Integrity: every operation except getString, getSize and charAt checks the validity marker
// first and calls qx::fatal when it is wrong (the object was destroyed or overwritten).
// Storage that cannot be allocated, or a length beyond 32-bit signed range, is also fatal.
#pragma once

#include <cstdint>

#include "text/quorvex_object.h"

namespace qx {

class DataBuffer;
class ExtPtrArray;

class StringBuffer : public QuorvexObject {
 public:
  // Empty; capacity 202, growth 202.
  StringBuffer();
  // A copy of `s`: capacity strlen(s) + 1 exactly, growth 200. A null `s` gives an empty buffer
  // of capacity 4, growth 200.
  explicit StringBuffer(const char* s);
  // Copies all length bytes of `other` (embedded NULs included).
  StringBuffer(const StringBuffer& other);
  StringBuffer& operator=(const StringBuffer& other);
  // Frees the storage, clears the marker and fills the fields with 0xDD bytes.
  ~StringBuffer() override;

  // The storage: `getSize()` content bytes and a NUL. Valid until the next mutating operation.
  const char* getString() const { return data_; }
  // Number of content bytes, terminator not counted.
  int getSize() const { return length_; }
  // Size of the storage in bytes (always > getSize()).
  int getCapacity() const { return capacity_; }
  // Bytes added beyond the need at the next enlargement.
  int getGrowth() const { return growth_; }

  // Empties the content; storage and growth are kept.
  void clear();
  // Appends the text of `s`. Null or empty: no change.
  void append(const char* s);
  // Appends exactly `n` bytes from `p` (NUL bytes included). Null `p` or n <= 0: no change.
  void appendN(const void* p, int n);
  // Appends one byte of any value, 0 included.
  void appendChar(char c);
  // Appends all length bytes of `other` (may be this buffer).
  void appendSb(const StringBuffer& other);
  // Appends all bytes of `db`.
  void appendDb(const DataBuffer& db);
  // Replaces the content by the text of `s`, which may point into this buffer's own storage.
  // Null `s` leaves the buffer empty.
  void setString(const char* s);
  // Replaces the content by the text of `other` (up to its first NUL). `other` being this very
  // buffer changes nothing.
  void setFromSb(const StringBuffer& other);
  // Makes room so that `n` more bytes fit without enlargement: when length + n >= capacity the
  // storage becomes length + n + growth + 1 bytes. Growth is not changed.
  void reserveExtra(int n);
  // When capacity > length + 4, moves the content into storage of exactly length + 1 bytes.
  // Growth is not changed.
  void shrinkToFit();
  // Removes leading and trailing space, tab, LF and CR (no other byte counts as white space).
  // The result's length is that of its text.
  void trim();
  // Every byte among the length bytes equal to `from` becomes `to`.
  void replaceChar(char from, char to);
  // Removes every byte equal to `c` among the length bytes, closing the gaps.
  void removeChar(char c);
  // Replaces every occurrence of `find` in the text by `repl` (null: nothing) in one pass: the
  // search resumes after each occurrence, so occurrences never overlap and replacement text is
  // never searched again ("a///b" with "//" -> "/" gives "a//b"). Returns the number replaced.
  // Null or empty `find`, or no occurrence: 0 and the storage is untouched. Either argument may
  // point into this buffer's own storage. The result is rebuilt from the text, so bytes after an
  // embedded NUL do not survive a replacement.
  int replaceAll(const char* find, const char* repl);
  // As replaceAll, matching with ASCII case folding only (a-z ~ A-Z).
  int replaceAllNoCase(const char* find, const char* repl);
  // Removes the last min(n, length) bytes, zeroing them. n <= 0 changes nothing.
  void shorten(int n);
  // The last content byte, or 0 when empty.
  char lastChar() const;
  // The byte at `i` when 0 <= i < length, else 0.
  char charAt(int i) const;
  // True when `c` occurs in the text; c = 0 is always found (the terminator).
  bool containsChar(char c) const;
  // True when `s` occurs in the text ignoring ASCII case. Null or empty `s`: false.
  bool containsSubstringNoCase(const char* s) const;
  // True when the text equals `s` after folding A-Z to a-z on both sides (nothing else folded,
  // no locale). Null `s`: true exactly when the buffer is empty.
  bool equalsIgnoreCase(const char* s) const;
  // Cuts the text into tokens at any byte of `delimiters` and appends each token, as a new
  // StringBuffer allocated with `new`, to `out`; the caller owns them (out.deleteObjects()).
  // An empty buffer appends nothing; otherwise every delimiter ends a token, so adjacent,
  // leading and trailing delimiters give empty tokens. With `quoteAware`, a double quote toggles
  // a quoted state in which delimiters are ordinary bytes; with `escapeAware`, the byte after a
  // backslash is never a delimiter or quote. Quotes and backslashes stay in the tokens. Null
  // `delimiters` is the empty set.
  void split(ExtPtrArray& out, const char* delimiters, bool quoteAware, bool escapeAware) const;
  // appendOsErrorText(platform::lastError()).
  void appendLastOsError();
  // Appends the system's message text for error `code`, then trims the whole buffer. When the
  // system has no text the buffer is unchanged.
  void appendOsErrorText(uint32_t code);

  // The first position in `text` where `needle` matches with a-z folded to A-Z, or null. Null
  // or empty text or needle: null.
  static const char* findNoCase(const char* text, const char* needle);

  // Construction parameters.
  static constexpr int32_t kDefaultCapacity = 202;
  static constexpr int32_t kDefaultGrowth = 202;
  static constexpr int32_t kInitialGrowth = 200;
  static constexpr int32_t kNullStringCapacity = 4;
  // Growth follows half the capacity after each enlargement until it reaches this cap.
  static constexpr int32_t kMaxGrowth = 500000;
  // shrinkToFit acts only when the capacity exceeds length by more than this.
  static constexpr int32_t kShrinkSlack = 4;

 private:
  // Unit tests reach the marker through this to show what a damaged object does.
  friend class StringBufferTestPeer;

  static constexpr uint8_t kMarker = 0xAA;

  void check() const;
  // Grows the storage so that `added` more bytes and the terminator fit; `extra` is the number
  // of bytes beyond length + added + growth (1 for append, 0 for appendN/appendChar, always
  // at least enough for the terminator). Keeps the old storage alive until the bytes from `src`
  // (which may lie inside it) are copied in.
  void appendBytes(const char* src, int32_t added, int32_t extra);
  void reallocate(int32_t newCapacity);
  int replaceAllImpl(const char* find, const char* repl, bool noCase);

  uint8_t marker_ = kMarker;
  char* data_ = nullptr;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
  int32_t growth_ = 0;
};

}  // namespace qx
