// Conversion of text between code pages with the library's own tables and codecs; the operating
// system is never asked. Every conversion pivots on UTF-16 little-endian (code page 1200):
// table-driven code pages go to and from it with the tables of text/codepage_tables.h, UTF-8
// (65001) with EncodingUtf8, and any other pair takes two steps through a temporary UTF-16
// buffer. Characters without a mapping are dropped, never substituted, and the conversion then
// answers false.
#pragma once

#include <cstdint>

#include "text/data_buffer.h"

namespace qx {

class CodePageCache;

// State handed to a codec for one conversion loop (one 32-bit field, 0 at construction). The
// UTF-8 codec keeps nothing in it.
class ConvertState {
 public:
  uint32_t value = 0;
};

// A character codec between some byte encoding and UTF-16 units.
class EncodingBase {
 public:
  virtual ~EncodingBase() = default;

  // Decodes the character at p (available bytes, at least 1) into *unit. Returns the number of
  // bytes consumed (at least 1); -1 for an invalid sequence; -2 when the sequence needs more
  // bytes than are available. The base codec returns 0.
  virtual int decodeChar(ConvertState& state, const uint8_t* p, int available, uint16_t* unit);
  // Appends the encoding of unit to out and returns its length in bytes. The base codec
  // appends nothing and returns 0.
  virtual int encodeUnit(ConvertState& state, uint16_t unit, DataBuffer& out);
  // True when one character may take more than one byte.
  virtual bool isMultiByte() const { return false; }
};

// The UTF-8 codec, limited to the Basic Multilingual Plane unit by unit:
//   encoding: a unit below 0x80 is one byte, below 0x800 two (110xxxxx 10xxxxxx), else three
//   (1110xxxx 10xxxxxx 10xxxxxx). Surrogates are encoded like any unit, so a surrogate pair
//   becomes two three-byte sequences; four-byte sequences are never written.
//   decoding: one-, two- and three-byte sequences, overlong forms refused (C0, C1, and E0 with a
//   second byte below A0); three-byte forms of surrogates give the surrogate unit. Lead bytes
//   F0 and above are invalid, so four-byte sequences are skipped byte by byte.
class EncodingUtf8 : public EncodingBase {
 public:
  ~EncodingUtf8() override = default;

  int decodeChar(ConvertState& state, const uint8_t* p, int available, uint16_t* unit) override;
  int encodeUnit(ConvertState& state, uint16_t unit, DataBuffer& out) override;
  bool isMultiByte() const override { return true; }

  // The process-wide instance.
  static EncodingUtf8& instance();
};

// The converter. Create one for a call; it keeps nothing between calls.
class EncodingConvert {
 public:
  static constexpr int kCodePageUtf16Le = 1200;
  static constexpr int kCodePageUtf8 = 65001;

  // Uses `cache` for the mapping tables, or the process-wide cache when null.
  // Requires: cache outlives the converter.
  explicit EncodingConvert(CodePageCache* cache = nullptr);
  virtual ~EncodingConvert() = default;

  // Appends to out the conversion of the length bytes at data from code page `from` to code
  // page `to`, and answers true when every character was converted.
  //  - to = 0 or to = from: the bytes are appended unchanged (a byte-order mark included); true.
  //  - null data or length <= 0: nothing appended; true.
  //  - A leading byte-order mark of the source is removed: FF FE or FE FF for 1200 (FE FF marks
  //    the rest big-endian: its units are swapped and an odd last byte is dropped), EF BB BF for
  //    65001. When nothing remains, nothing is appended; true.
  //  - UTF-8 input: invalid bytes are skipped one at a time and never make the result false.
  //  - UTF-16 input of odd length: the last byte is dropped; into UTF-8 that makes the result
  //    false, into a table code page it does not (but one lone byte gives false).
  //  - A character the target lacks, a byte the source code page does not map, or a code page
  //    outside the list (either side) is dropped and makes the result false, also when it
  //    happens in the first step of a two-step conversion.
  //  - Into 1256 and 28596, Arabic-Indic digits (U+0660-U+0669, U+06F0-U+06F9) become the ASCII
  //    digits.
  // Partial output is appended in every case.
  bool convert(int from, int to, const void* data, int length, DataBuffer& out);

  // convert with `to` = the process ANSI code page (platform::ansiCodePage()).
  bool convertToAnsi(int from, const void* data, int length, DataBuffer& out);

 private:
  bool utf16ToUtf8(const uint8_t* p, uint32_t n, DataBuffer& out);
  bool utf8ToUtf16(const uint8_t* p, uint32_t n, DataBuffer& out);
  bool codePageToUtf16(int codePage, const uint8_t* p, uint32_t n, DataBuffer& out);
  bool utf16ToCodePage(int codePage, const uint8_t* p, uint32_t n, DataBuffer& out);
  // Any source into UTF-16, by the route of its code page.
  bool toUtf16(int from, const uint8_t* p, uint32_t n, DataBuffer& out);

  CodePageCache* cache_;
};

}  // namespace qx
