/*
 * Implements StringBuffer, a zero-terminated byte string in heap storage, tracked by length_,
 * capacity_ and a growth step that follows the capacity. Most methods begin with check(), which
 * calls fatal when the validity marker is wrong; the destructor clears that marker and fills the
 * fields, so a later use is caught. Appends funnel into appendBytes, which grows the storage and
 * keeps the terminator at data_[length_]. replaceAll rebuilds into fresh storage, and split gives
 * newly allocated tokens to an ExtPtrArray, whose caller then owns them.
 */
#include "text/string_buffer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "text/data_buffer.h"
#include "text/ext_ptr_array.h"
#include "text/fatal.h"

namespace qx {
namespace {

// The fill written over a destroyed buffer's fields, so a dangling use shows in a debugger.
constexpr uint32_t kDeadFill = 0xDDDDDDDDu;

// Never returns null: a failed allocation ends the process through fatal.
char* allocate(int64_t n) {
  auto* p = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
  if (!p) fatal("out of memory");
  return p;
}

// Only these four bytes are white space for trim; VT, FF and bytes >= 0x80 are content.
bool isTrimSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// a-z to A-Z; every other byte (including those >= 0x80) stays.
unsigned char foldUpper(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - ('a' - 'A')) : u;
}

// A-Z to a-z; every other byte stays.
unsigned char foldLower(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

}  // namespace

StringBuffer::StringBuffer() : capacity_(kDefaultCapacity), growth_(kDefaultGrowth) {
  data_ = allocate(capacity_);
  data_[0] = 0;
}

// A null s gives an empty buffer of kNullStringCapacity. Otherwise the capacity is exact, so "abc"
// gets 4 bytes.
StringBuffer::StringBuffer(const char* s) : growth_(kInitialGrowth) {
  if (!s) {
    capacity_ = kNullStringCapacity;
    data_ = allocate(capacity_);
    data_[0] = 0;
    return;
  }
  size_t len = std::strlen(s);
  if (len >= static_cast<size_t>(INT32_MAX)) fatal("string too large");
  length_ = static_cast<int32_t>(len);
  capacity_ = length_ + 1;
  data_ = allocate(capacity_);
  std::memcpy(data_, s, len + 1);
}

StringBuffer::StringBuffer(const StringBuffer& other)
    : QuorvexObject(other), growth_(kInitialGrowth) {
  other.check();
  length_ = other.length_;
  capacity_ = length_ + 1;
  data_ = allocate(capacity_);
  std::memcpy(data_, other.data_, static_cast<size_t>(length_) + 1);
}

StringBuffer& StringBuffer::operator=(const StringBuffer& other) {
  check();
  if (this != &other) {
    other.check();
    clear();
    // appendN copies other's length_ bytes instead of stopping at a zero byte inside them.
    appendN(other.data_, other.length_);
  }
  return *this;
}

StringBuffer::~StringBuffer() {
  check();
  std::free(data_);
  // Volatile stores: the object's lifetime ends here, and plain stores would be optimised away;
  // the cleared marker is what lets a later use of a dead buffer be caught.
  *static_cast<volatile uint8_t*>(&marker_) = 0;
  // All ones divided by 0xFF is 0x0101…01; times 0xDD that gives a pointer in which every byte is
  // 0xDD, matching kDeadFill at any pointer width.
  auto fill = reinterpret_cast<char*>(~uintptr_t{0} / 0xFF * 0xDD);
  *static_cast<char* volatile*>(&data_) = fill;
  *static_cast<volatile int32_t*>(&capacity_) = static_cast<int32_t>(kDeadFill);
  *static_cast<volatile int32_t*>(&length_) = static_cast<int32_t>(kDeadFill);
  *static_cast<volatile int32_t*>(&growth_) = static_cast<int32_t>(kDeadFill);
}

void StringBuffer::check() const {
  // The volatile read keeps the compiler from assuming the marker still holds the value it was
  // constructed with.
  if (*static_cast<const volatile uint8_t*>(&marker_) != kMarker) {
    fatal("StringBuffer used after destruction or overwritten (bad validity marker)");
  }
}

void StringBuffer::reallocate(int32_t newCapacity) {
  char* fresh = allocate(newCapacity);
  // length_ + 1 bytes are copied so that the terminator comes along; newCapacity must be at least
  // length_ + 1.
  std::memcpy(fresh, data_, static_cast<size_t>(length_) + 1);
  std::free(data_);
  data_ = fresh;
  capacity_ = newCapacity;
}

void StringBuffer::appendBytes(const char* src, int32_t added, int32_t extra) {
  // Worked example: length 10, capacity 16, growth 8, adding 6 bytes. needed is 16, which is not
  // below 16, so the new capacity is 16 + 8 + 0 = 24, growth becomes 12 while that stays under
  // kMaxGrowth, and the terminator lands at index 16.
  int64_t needed = static_cast<int64_t>(length_) + added;
  if (needed >= INT32_MAX) fatal("string too large");
  // Equality also grows the storage, because the terminator needs index `needed`.
  if (needed >= capacity_) {
    // The terminator needs one byte beyond `needed`; growth supplies it (it is never 0), the
    // max() only guards the arithmetic.
    int64_t newCapacity = needed + growth_ + extra;
    if (newCapacity < needed + 1) newCapacity = needed + 1;
    if (newCapacity > INT32_MAX) newCapacity = INT32_MAX;
    char* fresh = allocate(newCapacity);
    // Only the text is copied; the terminator is written again after the append.
    std::memcpy(fresh, data_, static_cast<size_t>(length_));
    char* old = data_;
    data_ = fresh;
    capacity_ = static_cast<int32_t>(newCapacity);
    if (growth_ < kMaxGrowth) growth_ = capacity_ / 2 < kMaxGrowth ? capacity_ / 2 : kMaxGrowth;
    // `src` may lie inside the old storage: copy before freeing it.
    std::memcpy(data_ + length_, src, static_cast<size_t>(added));
    std::free(old);
  } else {
    // memmove, because src may overlap this buffer's own storage.
    std::memmove(data_ + length_, src, static_cast<size_t>(added));
  }
  length_ = static_cast<int32_t>(needed);
  data_[length_] = 0;
}

void StringBuffer::clear() {
  check();
  data_[0] = 0;
  length_ = 0;
}

void StringBuffer::append(const char* s) {
  check();
  // A null or empty s appends nothing. The extra byte passed on enlarges a growth for text
  // appends.
  if (!s || !*s) return;
  size_t len = std::strlen(s);
  if (len >= static_cast<size_t>(INT32_MAX)) fatal("string too large");
  appendBytes(s, static_cast<int32_t>(len), 1);
}

void StringBuffer::appendN(const void* p, int n) {
  check();
  if (!p || n <= 0) return;
  appendBytes(static_cast<const char*>(p), n, 0);
}

void StringBuffer::appendChar(char c) {
  check();
  // A zero byte is appended like any other and counts in length_.
  appendBytes(&c, 1, 0);
}

void StringBuffer::appendSb(const StringBuffer& other) {
  check();
  other.check();
  appendN(other.data_, other.length_);
}

void StringBuffer::appendDb(const DataBuffer& db) {
  check();
  // DataBuffer sizes are unsigned 32-bit, and a size above INT32_MAX would not fit appendN's int
  // count.
  if (db.getSize() > static_cast<uint32_t>(INT32_MAX)) fatal("string too large");
  appendN(db.getData(), static_cast<int>(db.getSize()));
}

void StringBuffer::setString(const char* s) {
  check();
  // Through a copy, because s may point into our own storage.
  StringBuffer copy(s);
  clear();
  append(copy.data_);
}

void StringBuffer::setFromSb(const StringBuffer& other) {
  check();
  other.check();
  // Clearing first would lose the content when other is this buffer.
  if (&other == this) return;
  clear();
  append(other.data_);
}

void StringBuffer::reserveExtra(int n) {
  check();
  int64_t needed = static_cast<int64_t>(length_) + n;
  // Nothing happens while length + n stays below the capacity. Otherwise the capacity becomes
  // needed + growth + 1, so, for example, length 10, n 20 and growth 8 give 39.
  if (needed < capacity_) return;
  int64_t newCapacity = needed + growth_ + 1;
  if (newCapacity > INT32_MAX) fatal("string too large");
  reallocate(static_cast<int32_t>(newCapacity));
}

void StringBuffer::shrinkToFit() {
  check();
  // Shrinks only when more than kShrinkSlack bytes are spare, and then to exactly length + 1.
  if (capacity_ > length_ + kShrinkSlack) reallocate(length_ + 1);
}

void StringBuffer::trim() {
  check();
  if (length_ == 0) return;
  // Works on the text up to the first zero byte. Example: "  ab \n" has start 2; the memmove
  // leaves "ab \n", and trailing bytes are cleared until end is 2.
  size_t textLen = std::strlen(data_);
  size_t start = 0;
  while (start < textLen && isTrimSpace(data_[start])) ++start;
  if (start > 0) std::memmove(data_, data_ + start, textLen - start + 1);
  size_t end = textLen - start;
  while (end > 0 && isTrimSpace(data_[end - 1])) data_[--end] = 0;
  length_ = static_cast<int32_t>(end);
}

void StringBuffer::replaceChar(char from, char to) {
  check();
  for (int32_t i = 0; i < length_; ++i) {
    if (data_[i] == from) data_[i] = to;
  }
}

void StringBuffer::removeChar(char c) {
  check();
  // Compacts in place. Removing 'a' from "banana" gives "bnn", length 3.
  int32_t kept = 0;
  for (int32_t i = 0; i < length_; ++i) {
    if (data_[i] != c) data_[kept++] = data_[i];
  }
  length_ = kept;
  data_[length_] = 0;
}

// Case folding covers a-z only, and the match is the first one in text. An empty text or an empty
// needle gives null.
const char* StringBuffer::findNoCase(const char* text, const char* needle) {
  if (!text || !needle || !*text || !*needle) return nullptr;
  unsigned char first = foldUpper(needle[0]);
  for (const char* p = text; *p; ++p) {
    if (foldUpper(*p) != first) continue;
    size_t i = 1;
    while (needle[i] && p[i] && foldUpper(p[i]) == foldUpper(needle[i])) ++i;
    if (!needle[i]) return p;
    // When the text ends during a partial match, no later start can fit the needle, so the search
    // stops.
    if (!p[i]) return nullptr;  // the rest of the text is shorter than the needle
  }
  return nullptr;
}

int StringBuffer::replaceAllImpl(const char* find, const char* repl, bool noCase) {
  check();
  if (!find || !*find) return 0;
  auto search = [&](const char* from) -> const char* {
    return noCase ? findNoCase(from, find) : std::strstr(from, find);
  };
  const char* occurrence = search(data_);
  if (!occurrence) return 0;

  // Rebuild into fresh storage in one pass. The old storage stays alive until the end, so find
  // and repl may point into it.
  char* old = data_;
  size_t findLen = std::strlen(find);
  // The new storage starts at growth_ bytes (at least 1); the appends below enlarge it as needed.
  capacity_ = growth_ > 0 ? growth_ : 1;
  data_ = allocate(capacity_);
  data_[0] = 0;
  length_ = 0;

  int count = 0;
  const char* pos = old;
  for (;;) {
    // Copies the text before the occurrence, then the replacement. The search resumes after the
    // matched text in the old storage, so a replacement is never searched again. For example,
    // "aXbX" with X→"--" gives "a--b--" and 2.
    appendN(pos, static_cast<int>(occurrence - pos));
    append(repl);
    ++count;
    pos = occurrence + findLen;
    // An occurrence at the very end leaves no tail to copy.
    if (!*pos) break;
    occurrence = search(pos);
    if (!occurrence) {
      append(pos);
      break;
    }
  }
  // The old storage is freed only here, because pos, find and repl may all point into it.
  std::free(old);
  return count;
}

int StringBuffer::replaceAll(const char* find, const char* repl) {
  return replaceAllImpl(find, repl, false);
}

int StringBuffer::replaceAllNoCase(const char* find, const char* repl) {
  return replaceAllImpl(find, repl, true);
}

void StringBuffer::shorten(int n) {
  check();
  if (n <= 0) return;
  // n is clamped to the length, so a too-large n empties the buffer; the removed bytes are zeroed.
  int32_t removed = n < length_ ? n : length_;
  std::memset(data_ + length_ - removed, 0, static_cast<size_t>(removed));
  length_ -= removed;
}

char StringBuffer::lastChar() const {
  check();
  return length_ == 0 ? 0 : data_[length_ - 1];
}

char StringBuffer::charAt(int i) const {
  // No check() here; an index out of range gives 0.
  return (i >= 0 && i < length_) ? data_[i] : 0;
}

bool StringBuffer::containsChar(char c) const {
  check();
  return std::strchr(data_, c) != nullptr;  // c = 0 finds the terminator
}

bool StringBuffer::containsSubstringNoCase(const char* s) const {
  check();
  return findNoCase(data_, s) != nullptr;
}

bool StringBuffer::equalsIgnoreCase(const char* s) const {
  check();
  // A null s equals only an empty buffer.
  if (!s) return length_ == 0;
  const char* t = data_;
  while (*t && *s && foldLower(*t) == foldLower(*s)) {
    ++t;
    ++s;
  }
  // Both strings must end at the same point, so a prefix alone does not count as equal.
  return *t == 0 && *s == 0;
}

void StringBuffer::split(ExtPtrArray& out, const char* delimiters, bool quoteAware,
                         bool escapeAware) const {
  check();
  // An empty buffer gives no token at all, while a lone delimiter gives two empty tokens.
  if (length_ == 0) return;
  // Every token reaches out, the last one included even when it is empty: "a,,b" gives "a", "",
  // "b".
  auto* token = new StringBuffer();
  bool escaped = false;
  bool inQuotes = false;
  for (const char* p = data_; *p; ++p) {
    char c = *p;
    // A backslash and the byte after it are both kept, and that byte is never treated as a quote
    // or a delimiter.
    if (escapeAware) {
      if (escaped) {
        token->appendChar(c);
        escaped = false;
        continue;
      }
      if (c == '\\') {
        token->appendChar(c);
        escaped = true;
        continue;
      }
    }
    // Quote characters stay in the token, and delimiters between quotes are content.
    if (quoteAware) {
      if (c == '"') {
        token->appendChar(c);
        inQuotes = !inQuotes;
        continue;
      }
      if (inQuotes) {
        token->appendChar(c);
        continue;
      }
    }
    if (delimiters && std::strchr(delimiters, c)) {
      out.appendObject(token);
      // The token is already in out; shrinking changes only its storage, never the pointer.
      token->shrinkToFit();
      token = new StringBuffer();
      continue;
    }
    token->appendChar(c);
  }
  out.appendObject(token);
}

void StringBuffer::appendLastOsError() {
  check();
  appendOsErrorText(platform::lastError());
}

void StringBuffer::appendOsErrorText(uint32_t code) {
  check();
  std::string text = platform::errorText(code);
  // An empty system text appends nothing and skips trim, so the existing content is left
  // untouched.
  if (text.empty()) return;
  append(text.c_str());
  // System texts end with a line break; trimming the whole buffer removes it.
  trim();
}

}  // namespace qx
