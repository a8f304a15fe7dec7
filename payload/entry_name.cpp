/*
 * Validates entry names read from a payload. isWellFormedUtf8 decodes each sequence and refuses
 * the forms UTF-8 forbids. checkEntryName then applies containment, encoding and shape checks in
 * that order and returns the first failure.
 */
#include "payload/entry_name.h"

#include <cstring>

#include "payload/entry_extractor.h"
#include "payload/payload_marker.h"

namespace qx {

bool isWellFormedUtf8(const char* text, size_t nBytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  // This is the smallest code point for each count of continuation bytes; anything below it is an
  // overlong form.
  static constexpr uint32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < nBytes;) {
    const unsigned char b = s[i];
    size_t n;  // continuation bytes
    uint32_t cp;
    if (b < 0x80) {
      n = 0, cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2, cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3, cp = b & 0x07u;
    } else {
      return false;
    }
    // nBytes - i counts the bytes left, lead included. So a three-byte sequence (n = 2) with only
    // 2 bytes left is refused.
    if (n >= nBytes - i) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3Fu);
    }
    if (cp < kShortest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

PayloadCheck checkEntryName(uint8_t type, const char* name, size_t nBytes) {
  // The NUL check comes first because isContainedEntryName stops at the first NUL and would judge
  // only the text before it.
  if (std::memchr(name, '\0', nBytes) != nullptr || !isContainedEntryName(name)) {
    return PayloadCheck::kNameUnsafe;
  }
  if (!isWellFormedUtf8(name, nBytes)) return PayloadCheck::kNameNotUtf8;
  size_t body = nBytes;
  // Only a directory may end in one '/'. It is dropped so the loop below sees no empty last
  // component.
  if (type == kEntryTypeDirectory && body > 0 && name[body - 1] == '/') --body;
  if (body == 0 || nBytes > kMaxNameBytes) return PayloadCheck::kNameMalformed;
  if (type == kEntryTypeFile && (name[body - 1] == '/' || name[body - 1] == '\\')) {
    return PayloadCheck::kNameMalformed;
  }
  const char* component = name;
  for (const char* p = name;; ++p) {
    // Only '/' splits components here, so 'a//b' yields an empty component and 'a/./b' a '.' one,
    // and both are malformed.
    if (p == name + body || *p == '/') {
      const size_t length = size_t(p - component);
      if (length == 0 || length > kMaxComponentBytes || (length == 1 && *component == '.')) {
        return PayloadCheck::kNameMalformed;
      }
      if (p == name + body) return PayloadCheck::kNone;
      component = p + 1;
    }
  }
}

}  // namespace qx
