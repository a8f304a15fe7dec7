// Base64 coding of binary data (RFC 4648 section 4: "A-Z", "a-z", "0-9", "+", "/", "=" as pad).
// The code-page tables are kept as base64 text and decoded with this class on first use; the
// cipher framework encodes binary results to text with it. Encoding writes one line with "="
// padding; decoding is lenient: padding is optional and white space may appear anywhere.
#pragma once

#include <cstdint>

#include "text/string_buffer.h"

namespace qx {

class ContentCoding {
 public:
  // Line length used only to estimate the size of encoded output; no line breaks are written.
  static constexpr int32_t kDefaultLineLength = 72;

  ContentCoding() = default;
  virtual ~ContentCoding() = default;

  // Appends the base64 text of the n bytes at data to out, on one line, padded with "=" to a
  // multiple of 4 characters. A null data or n = 0 appends nothing. The room is reserved in out
  // once, before the text is written, so out is enlarged at most once.
  // Requires: data points to n readable bytes when it is not null.
  void encodeBase64(const unsigned char* data, unsigned int n, StringBuffer& out);

  // Decodes up to len characters of base64 text and returns a new array of the decoded bytes;
  // *length receives their number. The array is allocated with std::malloc and belongs to the
  // caller, who releases it with std::free (or hands it to DataBuffer::takeData).
  //
  // Decoding stops at the first NUL or "=" (so padding is optional and whatever follows the
  // first "=" is ignored). Carriage return, line feed, tab and space are skipped; so is every
  // other character outside the alphabet. The bits of an incomplete final group are not
  // counted in *length. The array always holds at least *length + 2 bytes and the byte at
  // index *length + 1 is 0.
  //
  // Returns null when length is null (nothing is written), and null with *length = 0 when text
  // is null, len <= 0 or the array cannot be allocated. A non-null result may still have
  // *length = 0 (for example for a text of white space only).
  // Requires: text points to at least len readable characters, or to a NUL before them.
  unsigned char* decodeBase64(const char* text, int len, int* length);

 private:
  int32_t lineLength_ = kDefaultLineLength;
};

}  // namespace qx
