/*
 * Keeps one text in up to three encodings, each with its own validity flag, so a form is converted
 * only when it is asked for. The setters store a single form and mark the other two invalid. The
 * getters and isAnsiOk fill a missing form from a valid one through EncodingConvert and keep the
 * result. The appends and replaceChar first make their form valid through the matching getter,
 * then change that form and invalidate the others.
 */
#include "text/xstring.h"

#include "platform/codepage.h"
#include "text/encoding_convert.h"

namespace qx {
namespace {

constexpr int kUtf16 = EncodingConvert::kCodePageUtf16Le;
constexpr int kUtf8 = EncodingConvert::kCodePageUtf8;

int ansiCodePage() { return static_cast<int>(platform::ansiCodePage()); }

// Replaces the content of `sb` by the converted bytes and shrinks it.
void storeConverted(StringBuffer& sb, const DataBuffer& converted) {
  sb.clear();
  sb.appendDb(converted);
  sb.shrinkToFit();
}

}  // namespace

XString::XString() {
  // The two terminator bytes go in through appendChar, which reserves DataBuffer's minimum
  // enlargement at once: later appends of short names need no reallocation.
  resetUtf16();
  ansi_.shrinkToFit();
  utf8_.shrinkToFit();
}

XString::XString(const XString& other)
    : QuorvexObject(other),
      ansiState_(other.ansiState_),
      utf16Valid_(other.utf16Valid_),
      ansiValid_(other.ansiValid_),
      utf8Valid_(other.utf8Valid_),
      ansi_(other.ansi_),
      utf8_(other.utf8_) {
  // utf16_ starts empty here, so appending the other's bytes gives an identical copy, terminator
  // included.
  utf16_.appendDb(other.utf16_);
}

XString& XString::operator=(const XString& other) {
  // Without this check, utf16_.clear() would empty the source before its bytes are appended, and
  // the UTF-16 form would be lost.
  if (this == &other) return *this;
  ansiState_ = other.ansiState_;
  utf16Valid_ = other.utf16Valid_;
  ansiValid_ = other.ansiValid_;
  utf8Valid_ = other.utf8Valid_;
  ansi_ = other.ansi_;
  utf8_ = other.utf8_;
  utf16_.clear();
  utf16_.appendDb(other.utf16_);
  return *this;
}

XString::~XString() = default;

void XString::resetUtf16() {
  utf16_.clear();
  for (uint32_t i = 0; i < kUtf16TerminatorBytes; ++i) utf16_.appendChar(0);
}

int XString::utf16ContentBytes() const {
  // A form of 3 bytes or less holds at most the terminator and one stray byte.
  if (utf16_.getSize() <= kUtf16TerminatorBytes + 1) return 0;
  // Example: "a" is stored as 4 bytes, which gives 2 content bytes.
  return static_cast<int>(utf16_.getSize() - kUtf16TerminatorBytes);
}

const char16_t* XString::peekUtf16() const {
  return utf16Valid_ ? reinterpret_cast<const char16_t*>(utf16_.getData()) : nullptr;
}

void XString::clear() {
  ansi_.clear();
  ansi_.shrinkToFit();
  utf8_.clear();
  utf8_.shrinkToFit();
  resetUtf16();
  // Every form now holds the empty text, so all three can be valid together.
  ansiValid_ = utf8Valid_ = utf16Valid_ = true;
  ansiState_ = kAnsiUndetermined;
}

void XString::setFromAnsi(const char* s) {
  if (s == nullptr || *s == '\0') {
    clear();
    return;
  }
  ansi_.setString(s);
  ansi_.shrinkToFit();
  utf8_.clear();
  // utf16_ is left without even a terminator; peekUtf16 reports null for it, and getUtf16 rebuilds
  // it with its terminator.
  utf16_.clear();
  ansiValid_ = true;
  utf8Valid_ = utf16Valid_ = false;
  ansiState_ = kAnsiRepresentable;
}

void XString::setFromUtf8(const char* s) {
  if (s == nullptr || *s == '\0') {
    clear();
    return;
  }
  utf8_.setString(s);
  utf8_.shrinkToFit();
  ansi_.clear();
  utf16_.clear();
  utf8Valid_ = true;
  ansiValid_ = utf16Valid_ = false;
  ansiState_ = kAnsiUndetermined;
}

void XString::setFromWide(const char16_t* s) {
  if (s == nullptr || *s == 0) {
    clear();
    return;
  }
  utf16_.clear();
  utf16_.appendWideStr(s);
  ansi_.clear();
  utf8_.clear();
  utf16Valid_ = true;
  ansiValid_ = utf8Valid_ = false;
  ansiState_ = kAnsiUndetermined;
}

bool XString::convertIntoAnsi(int from, const void* data, int length) {
  DataBuffer converted;
  EncodingConvert conv;
  bool ok = conv.convert(from, ansiCodePage(), data, length, converted);
  // The converted bytes are stored even when the converter reports failure, so the lossy result
  // becomes the valid ANSI form.
  storeConverted(ansi_, converted);
  ansiValid_ = true;
  return ok;
}

const char* XString::getAnsi() {
  if (ansiValid_) return ansi_.getString();
  if (utf8Valid_) {
    // The converter's answer is dropped here; only isAnsiOk records whether characters were lost.
    convertIntoAnsi(kUtf8, utf8_.getString(), utf8_.getSize());
  } else if (utf16Valid_) {
    // utf16ContentBytes keeps the two terminator bytes out of the conversion.
    convertIntoAnsi(kUtf16, utf16_.getData(), utf16ContentBytes());
  } else {
    // With no valid form, the text falls back to empty, so an empty string is returned.
    clear();
  }
  return ansi_.getString();
}

const char* XString::getUtf8() {
  if (utf8Valid_) return utf8_.getString();
  if (ansiValid_ || utf16Valid_) {
    DataBuffer converted;
    EncodingConvert conv;
    // UTF-16 first: it converts to UTF-8 without loss, while an ANSI form made from it may
    // have dropped characters. When both are valid and the ANSI form is the original, the
    // UTF-16 form was made from it and carries the same text.
    if (utf16Valid_) {
      conv.convert(kUtf16, kUtf8, utf16_.getData(), utf16ContentBytes(), converted);
    } else {
      conv.convert(ansiCodePage(), kUtf8, ansi_.getString(), ansi_.getSize(), converted);
    }
    storeConverted(utf8_, converted);
    utf8Valid_ = true;
  } else {
    clear();
  }
  return utf8_.getString();
}

const char16_t* XString::getUtf16() {
  if (!utf16Valid_) {
    if (utf8Valid_ || ansiValid_) {
      DataBuffer converted;
      EncodingConvert conv;
      if (utf8Valid_) {
        conv.convert(kUtf8, kUtf16, utf8_.getString(), utf8_.getSize(), converted);
      } else {
        conv.convert(ansiCodePage(), kUtf16, ansi_.getString(), ansi_.getSize(), converted);
      }
      utf16_.clear();
      utf16_.appendDb(converted);
      // Two zero bytes follow the converted units, so the returned pointer ends in a 16-bit NUL;
      // utf16ContentBytes and getNumChars subtract them again.
      for (uint32_t i = 0; i < kUtf16TerminatorBytes; ++i) utf16_.appendChar(0);
      utf16Valid_ = true;
    } else {
      clear();
    }
  }
  return reinterpret_cast<const char16_t*>(utf16_.getData());
}

bool XString::isAnsiOk() {
  // A stored answer holds even if the code page has changed since it was found.
  if (ansiState_ == kAnsiRepresentable) return true;
  if (ansiState_ == kAnsiNotRepresentable) return false;
  bool ok;
  if (utf16Valid_) {
    // This replaces any ANSI form already cached, so the stored answer and the ANSI form come from
    // the same conversion.
    ok = convertIntoAnsi(kUtf16, utf16_.getData(), utf16ContentBytes());
  } else if (utf8Valid_) {
    ok = convertIntoAnsi(kUtf8, utf8_.getString(), utf8_.getSize());
  } else {
    return true;  // only the ANSI form holds the text: it is ANSI by definition
  }
  ansiState_ = ok ? kAnsiRepresentable : kAnsiNotRepresentable;
  return ok;
}

int XString::getNumChars() {
  if (ansiValid_) return ansi_.getSize();
  getUtf16();
  // Example: "aΩc" is 3 units plus the terminator, 8 bytes in all, so (8 - 2) / 2 = 3.
  return static_cast<int>((utf16_.getSize() - kUtf16TerminatorBytes) / sizeof(char16_t));
}

void XString::appendAnsi(const char* s) {
  // Converting first puts the new bytes after the current text; any characters the ANSI code page
  // lacks are already gone from that text.
  getAnsi();
  ansi_.append(s);
  utf16Valid_ = utf8Valid_ = false;
}

void XString::appendUtf8(const char* s) {
  getUtf8();
  utf8_.append(s);
  utf16Valid_ = ansiValid_ = false;
  ansiState_ = kAnsiUndetermined;
}

void XString::appendWide(const char16_t* s) {
  getUtf16();
  // The terminator comes off first; if it stayed, the returned pointer would read as ending before
  // the appended units.
  if (utf16_.getSize() > 1) utf16_.shorten(kUtf16TerminatorBytes);
  utf16_.appendWideStr(s);
  ansiValid_ = utf8Valid_ = false;
  ansiState_ = kAnsiUndetermined;
}

void XString::appendXString(const XString& other) {
  // The first valid form is taken as it stands, lossy or not; an ANSI form keeps this object's
  // ANSI state, while the other two reset it.
  if (other.ansiValid_) {
    appendAnsi(other.ansi_.getString());
  } else if (other.utf8Valid_) {
    appendUtf8(other.utf8_.getString());
  } else {
    appendWide(reinterpret_cast<const char16_t*>(other.utf16_.getData()));
  }
}

void XString::replaceChar(char from, char to) {
  // Matching happens in the ANSI form, so a character the code page lacks has already been dropped
  // and cannot be matched.
  getAnsi();
  ansi_.replaceChar(from, to);
  utf16Valid_ = utf8Valid_ = false;
}

}  // namespace qx
