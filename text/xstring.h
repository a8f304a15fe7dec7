// XString: one text held in up to three forms at once: ANSI (bytes in the process ANSI code
// page), UTF-8, and UTF-16 little-endian (code page 1200). A form is produced from another only
// when asked for, and stays cached until the text changes. The ANSI code page is not stored:
// each conversion asks platform::ansiCodePage() at that moment.
//
// Conversions go through EncodingConvert, which never substitutes: a character the target lacks
// is dropped from the produced form. Such a lossy form stays valid and is used as it stands by
// later getters and appends; isAnsiOk is the only way to learn of the loss.
//
// Wide text is UTF-16 in char16_t units (what wchar_t is on Windows).
#pragma once

#include <cstdint>

#include "text/data_buffer.h"
#include "text/quorvex_object.h"
#include "text/string_buffer.h"

namespace qx {

class XString : public QuorvexObject {
 public:
  // Representability of the text in the ANSI code page, as isAnsiOk last found it.
  static constexpr int32_t kAnsiUndetermined = 0;
  static constexpr int32_t kAnsiRepresentable = 1;
  static constexpr int32_t kAnsiNotRepresentable = 2;

  // The empty text: all three forms valid, ANSI state undetermined.
  XString();
  ~XString() override;
  // Copies every form with its validity and the ANSI state.
  XString(const XString& other);
  XString& operator=(const XString& other);

  // Back to the empty text, ANSI state undetermined.
  void clear();

  // Replaces the text. Null or empty: clear(). Otherwise only the named form is valid.
  // setFromAnsi marks the text representable (it is ANSI already); the other two leave the
  // state undetermined.
  void setFromAnsi(const char* s);
  void setFromUtf8(const char* s);
  void setFromWide(const char16_t* s);

  // Make the form valid (converting from another valid form when needed) and return its text,
  // NUL-terminated. The pointer stays valid until the next non-const call. The ANSI state is
  // not changed. Sources in order of preference: getAnsi UTF-8, UTF-16; getUtf16 UTF-8, ANSI;
  // getUtf8 UTF-16, ANSI (so a lossy ANSI form never hides a complete UTF-16 one).
  const char* getAnsi();
  const char* getUtf8();
  const char16_t* getUtf16();

  // Whether the text is representable in the ANSI code page. A stored answer (state 1 or 2) is
  // given without converting. Otherwise, when the UTF-16 or else the UTF-8 form is valid, it is
  // converted to ANSI, the result becomes the (valid) ANSI form and the answer is stored. When
  // only the ANSI form is valid the answer is true and nothing is stored: a text that lost
  // characters on its way into ANSI and was then changed there counts as representable.
  bool isAnsiOk();

  // The ANSI form's length in bytes when that form is valid; otherwise the number of UTF-16
  // units (the UTF-16 form is made valid first).
  int getNumChars();

  // Appends to the named form (made valid first) and leaves it the only valid form. A null or
  // empty argument still makes the form valid and the others invalid. The ANSI state is kept:
  // appending ANSI text to an ANSI form cannot change its representability, and the other two
  // appends reset it to undetermined, so that a later isAnsiOk converts the new text afresh.
  void appendAnsi(const char* s);
  void appendUtf8(const char* s);
  void appendWide(const char16_t* s);
  // Appends `other` through one of its valid forms, preferring ANSI, then UTF-8, then UTF-16.
  // Requires: other is not this object.
  void appendXString(const XString& other);

  // Makes the ANSI form valid, replaces every byte `from` in it by `to`, and leaves it the only
  // valid form. The ANSI state is kept (the result is still ANSI text).
  void replaceChar(char from, char to);

  // Observers that convert nothing: the form's text when it is valid, else null.
  const char* peekAnsi() const { return ansiValid_ ? ansi_.getString() : nullptr; }
  const char* peekUtf8() const { return utf8Valid_ ? utf8_.getString() : nullptr; }
  const char16_t* peekUtf16() const;
  // The stored ANSI state (kAnsiUndetermined, kAnsiRepresentable, kAnsiNotRepresentable).
  int32_t ansiState() const { return ansiState_; }

 private:
  // Size of the UTF-16 terminator in bytes.
  static constexpr uint32_t kUtf16TerminatorBytes = 2;

  // The UTF-16 form to its two terminator bytes only.
  void resetUtf16();
  // Length in bytes of the UTF-16 form without its terminator; a form of 3 bytes or less
  // counts as empty (0).
  int utf16ContentBytes() const;
  // Converts `length` bytes at `data` from code page `from` into the ANSI form (replacing it)
  // and marks it valid. Returns the converter's answer.
  bool convertIntoAnsi(int from, const void* data, int length);

  int32_t ansiState_ = kAnsiUndetermined;
  bool utf16Valid_ = true;
  bool ansiValid_ = true;
  bool utf8Valid_ = true;
  DataBuffer utf16_;  // UTF-16LE units and a 2-byte zero terminator
  StringBuffer ansi_;
  StringBuffer utf8_;
};

}  // namespace qx
