/*
 * Converts byte text between code pages, with UTF-16LE as the pivot. convert strips a byte-order
 * mark, turns big-endian UTF-16 into a little-endian copy, and then converts in one step when
 * either side is UTF-16LE or in two steps through a temporary UTF-16 buffer otherwise. Single-byte
 * code pages are read through a per-byte unit table, while multi-byte input and every conversion
 * out of UTF-16 go through HashConvert tables from the CodePageCache passed in or the global one.
 * UTF-8 is handled by the shared EncodingUtf8 codec, which covers one- to three-byte sequences. A
 * false result means some characters were dropped, but the rest are still appended.
 */
#include "text/encoding_convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/codepage.h"
#include "text/codepage_tables.h"

namespace qx {

namespace {

// Byte-order marks.
constexpr uint8_t kBomUtf16Le[] = {0xFF, 0xFE};
constexpr uint8_t kBomUtf16Be[] = {0xFE, 0xFF};
constexpr uint8_t kBomUtf8[] = {0xEF, 0xBB, 0xBF};

// Size of one UTF-16 unit; loops over UTF-16 input step by this amount.
constexpr uint32_t kUnitBytes = 2;

// Code pages whose from-Unicode conversion folds Arabic-Indic digits to ASCII digits.
constexpr int kArabicWindows = 1256;
constexpr int kArabicIso = 28596;
constexpr uint16_t kArabicIndicZero = 0x0660;
constexpr uint16_t kExtendedArabicIndicZero = 0x06F0;
constexpr uint16_t kAsciiZero = 0x0030;
constexpr uint16_t kDigitCount = 10;

// When a table reports itself ASCII compatible, units and bytes below this map to themselves
// without a lookup.
constexpr uint16_t kAsciiLimit = 0x80;

// Ensures room for `extra` more bytes beyond out's content; a reservation that does not fit in
// 32 bits is skipped (the appends then grow the buffer as they go).
void reserve(DataBuffer& out, uint64_t extra) {
  // getSize() is widened to 64 bits before the add, so the sum cannot wrap before it is compared
  // with UINT32_MAX.
  uint64_t total = out.getSize() + extra;
  if (total <= UINT32_MAX) out.ensureCapacity(static_cast<uint32_t>(total));
}

void appendUnit(DataBuffer& out, uint16_t unit) {
  // Low byte first, the same order as load16 reads and as DataBuffer::appendWideStr writes.
  const uint8_t b[2] = {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)};
  out.append(b, 2);
}

// Reads a little-endian unit whatever the host's byte order, so the big-endian input must be
// swapped before it gets here.
uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The length test comes first, so a short input never makes memcmp read past n bytes.
bool startsWith(const uint8_t* p, uint32_t n, const uint8_t* prefix, uint32_t prefixLength) {
  return n >= prefixLength && std::memcmp(p, prefix, prefixLength) == 0;
}

}  // namespace

// ---- Codecs ---------------------------------------------------------------------------------

int EncodingBase::decodeChar(ConvertState&, const uint8_t*, int, uint16_t*) { return 0; }

// The base codec consumes and produces nothing and reports 0.
int EncodingBase::encodeUnit(ConvertState&, uint16_t, DataBuffer&) { return 0; }

// A function-local static: one shared instance, initialised on first use; its methods ignore
// ConvertState, so sharing it keeps no state between calls.
EncodingUtf8& EncodingUtf8::instance() {
  static EncodingUtf8 codec;
  return codec;
}

// Returns the bytes used, -1 for an invalid lead or trail byte, or -2 when available is too small.
// Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
int EncodingUtf8::decodeChar(ConvertState&, const uint8_t* p, int available, uint16_t* unit) {
  constexpr int kInvalid = -1;
  constexpr int kNeedMore = -2;
  auto isTrail = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  const uint8_t b0 = p[0];
  if (b0 < 0x80) {
    *unit = b0;
    return 1;
  }
  if (b0 < 0xC2) return kInvalid;  // a trail byte, or C0/C1 (overlong two-byte forms)
  if (b0 < 0xE0) {
    if (available < 2) return kNeedMore;
    if (!isTrail(p[1])) return kInvalid;
    *unit = static_cast<uint16_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
    return 2;
  }
  if (b0 < 0xF0) {
    if (available < 3) return kNeedMore;
    if (!isTrail(p[1]) || !isTrail(p[2])) return kInvalid;
    if (b0 == 0xE0 && p[1] < 0xA0) return kInvalid;  // overlong three-byte form
    *unit = static_cast<uint16_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    return 3;
  }
  return kInvalid;  // four-byte sequences (and F8-FF) are not decoded
}

// Writes 1, 2 or 3 bytes and returns the count; for example, 0x20AC gives E2 82 AC.
int EncodingUtf8::encodeUnit(ConvertState&, uint16_t unit, DataBuffer& out) {
  uint8_t b[3];
  int n;
  if (unit < 0x80) {
    b[0] = static_cast<uint8_t>(unit);
    n = 1;
  } else if (unit < 0x800) {
    b[0] = static_cast<uint8_t>(0xC0 | (unit >> 6));
    b[1] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
    n = 2;
  } else {
    b[0] = static_cast<uint8_t>(0xE0 | (unit >> 12));
    b[1] = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F));
    b[2] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
    n = 3;
  }
  out.append(b, static_cast<uint32_t>(n));
  return n;
}

// ---- Converter ------------------------------------------------------------------------------

EncodingConvert::EncodingConvert(CodePageCache* cache)
    : cache_(cache ? cache : &CodePageCache::global()) {}

// The target is the platform's ANSI code page, as reported by platform::ansiCodePage().
bool EncodingConvert::convertToAnsi(int from, const void* data, int length, DataBuffer& out) {
  return convert(from, static_cast<int>(platform::ansiCodePage()), data, length, out);
}

// Target 0 or a target equal to the source copies the bytes unchanged, including any byte-order
// mark; after that, null or non-positive input appends nothing and succeeds.
bool EncodingConvert::convert(int from, int to, const void* data, int length, DataBuffer& out) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (to == 0 || to == from) {
    if (p && length > 0) out.append(p, static_cast<uint32_t>(length));
    return true;
  }
  if (!p || length <= 0) return true;
  uint32_t n = static_cast<uint32_t>(length);

  // Byte-order marks.
  bool bigEndian = false;
  // Only UTF-16LE and UTF-8 sources have a mark stripped; an FE FF mark on UTF-16LE input switches
  // the rest to big-endian.
  if (from == kCodePageUtf16Le) {
    if (startsWith(p, n, kBomUtf16Le, sizeof kBomUtf16Le)) {
      p += sizeof kBomUtf16Le;
      n -= sizeof kBomUtf16Le;
    } else if (startsWith(p, n, kBomUtf16Be, sizeof kBomUtf16Be)) {
      p += sizeof kBomUtf16Be;
      n -= sizeof kBomUtf16Be;
      bigEndian = true;
    }
  } else if (from == kCodePageUtf8 && startsWith(p, n, kBomUtf8, sizeof kBomUtf8)) {
    p += sizeof kBomUtf8;
    n -= sizeof kBomUtf8;
  }
  // Input made only of a byte-order mark converts to nothing and succeeds.
  if (n == 0) return true;

  std::vector<uint8_t> swapped;
  if (bigEndian) {
    n &= ~1u;  // an odd last byte has no partner
    if (n < kUnitBytes) return true;
    // The swap goes into a local copy so the caller's data is not changed; p points into that
    // vector until the function returns.
    swapped.resize(n);
    for (uint32_t i = 0; i < n; i += 2) {
      swapped[i] = p[i + 1];
      swapped[i + 1] = p[i];
    }
    p = swapped.data();
  }

  if (from == kCodePageUtf16Le) {
    if (to == kCodePageUtf8) return utf16ToUtf8(p, n, out);
    return utf16ToCodePage(to, p, n, out);
  }
  if (to == kCodePageUtf16Le) return toUtf16(from, p, n, out);

  // Two steps through UTF-16. A character lost in either step makes the result false.
  DataBuffer temp;
  // Reserves two bytes per input byte plus 4, capped at 32 bits; appends grow temp further if the
  // table values are longer.
  temp.ensureCapacity(static_cast<uint32_t>(std::min<uint64_t>(2ull * n + 4, UINT32_MAX)));
  const bool first = toUtf16(from, p, n, temp);
  // Room for about one output byte per UTF-16 unit, plus 4.
  reserve(out, temp.getSize() / 2 + 4);
  const bool second = to == kCodePageUtf8
                          ? utf16ToUtf8(temp.getData(), temp.getSize(), out)
                          : utf16ToCodePage(to, temp.getData(), temp.getSize(), out);
  // The second step runs even when the first one lost characters, so the caller still gets
  // everything that converted.
  return first && second;
}

bool EncodingConvert::toUtf16(int from, const uint8_t* p, uint32_t n, DataBuffer& out) {
  if (from == kCodePageUtf8) return utf8ToUtf16(p, n, out);
  return codePageToUtf16(from, p, n, out);
}

// Unlike utf16ToCodePage, an odd trailing byte here makes the result false; a lone byte gives no
// output and false.
bool EncodingConvert::utf16ToUtf8(const uint8_t* p, uint32_t n, DataBuffer& out) {
  if (n == 0) return true;
  bool ok = true;
  if (n & 1) {
    --n;
    ok = false;
  }
  if (n == 0) return false;
  reserve(out, n / 2 + 4);
  EncodingUtf8& codec = EncodingUtf8::instance();
  ConvertState state;
  for (uint32_t i = 0; i < n; i += kUnitBytes) codec.encodeUnit(state, load16(p + i), out);
  return ok;
}

// Always returns true: each invalid or cut-short position is skipped one byte at a time, so C3 41
// yields only 'A'. Each decode sees at most 4 bytes.
bool EncodingConvert::utf8ToUtf16(const uint8_t* p, uint32_t n, DataBuffer& out) {
  reserve(out, 2ull * n);
  EncodingUtf8& codec = EncodingUtf8::instance();
  ConvertState state;
  uint32_t i = 0;
  while (i < n) {
    uint16_t unit = 0;
    int used = codec.decodeChar(state, p + i, static_cast<int>(std::min<uint32_t>(n - i, 4)),
                                &unit);
    if (used <= 0) {
      ++i;  // invalid or cut short: skip this byte and try the next
      continue;
    }
    appendUnit(out, unit);
    i += static_cast<uint32_t>(used);
  }
  return true;
}

// An unlisted code page gives false with nothing appended; in the single-byte path a table entry
// of 0 means unmapped, so that byte is dropped and the result becomes false.
bool EncodingConvert::codePageToUtf16(int codePage, const uint8_t* p, uint32_t n,
                                      DataBuffer& out) {
  if (!isListedCodePage(codePage)) return false;
  reserve(out, 2ull * n);
  bool ok = true;

  if (!isMultiByteCodePage(codePage)) {
    const UnicodeLookup* table = cache_->toUnicodeSingle(codePage);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t b = p[i];
      // A 0 byte maps to unit 0 on its own, because 0 in the table stands for "no mapping".
      if (b == 0) {
        appendUnit(out, 0);
      } else if (uint16_t unit = table->units[b]) {
        appendUnit(out, unit);
      } else {
        ok = false;
      }
    }
    return ok;
  }

  // Multi-byte: try the 2-byte key first, then 3 and 4 bytes, then the single byte.
  const HashConvert* table = cache_->toUnicodeMulti(codePage);
  uint8_t value[HashConvert::kMaxValueBytes];
  int valueLength = 0;
  uint32_t i = 0;
  while (i < n) {
    bool found = false;
    // Multi-byte keys are tried only when at least two bytes remain; the inner loop stops at the
    // first length that would run past n.
    if (i + 1 < n) {
      for (int keyLength = 2; keyLength <= HashConvert::kMaxKeyBytes; ++keyLength) {
        if (i + static_cast<uint32_t>(keyLength) > n) break;
        table->lookup(p + i, keyLength, value, &valueLength);
        if (valueLength > 0) {
          // The table's value bytes are appended as they are, so they must already be in UTF-16LE
          // order.
          out.append(value, static_cast<uint32_t>(valueLength));
          i += static_cast<uint32_t>(keyLength);
          found = true;
          break;
        }
      }
    }
    if (found) continue;
    const uint8_t b = p[i];
    // The 0 byte, and bytes below 0x80 when the table is ASCII compatible, pass through as their
    // own unit without a lookup.
    if (b == 0 || (b < kAsciiLimit && table->isAsciiCompatible())) {
      appendUnit(out, b);
    } else {
      table->lookup(p + i, 1, value, &valueLength);
      if (valueLength > 0) {
        out.append(value, static_cast<uint32_t>(valueLength));
      } else {
        ok = false;
      }
    }
    ++i;
  }
  return ok;
}

// The table is fetched before the empty-input test, so a listed code page with no data still goes
// through the cache.
bool EncodingConvert::utf16ToCodePage(int codePage, const uint8_t* p, uint32_t n,
                                      DataBuffer& out) {
  if (!isListedCodePage(codePage)) return false;
  const HashConvert* table = cache_->fromUnicode(codePage);
  if (n == 0) return true;
  n &= ~1u;  // an odd last byte is dropped without counting as a lost character
  if (n == 0) return false;
  reserve(out, n / 2 + 4);

  // For 1256 and 28596 the two Arabic-Indic digit ranges fold to ASCII before the lookup, for
  // example 0x0663 to 0x0033 and 0x06F5 to 0x0035.
  const bool foldDigits = codePage == kArabicWindows || codePage == kArabicIso;
  const bool ascii = table->isAsciiCompatible();
  bool ok = true;
  uint8_t value[HashConvert::kMaxValueBytes];
  int valueLength = 0;
  for (uint32_t i = 0; i < n; i += kUnitBytes) {
    uint16_t unit = load16(p + i);
    if (foldDigits) {
      if (unit >= kArabicIndicZero && unit < kArabicIndicZero + kDigitCount) {
        unit = static_cast<uint16_t>(unit - kArabicIndicZero + kAsciiZero);
      } else if (unit >= kExtendedArabicIndicZero &&
                 unit < kExtendedArabicIndicZero + kDigitCount) {
        unit = static_cast<uint16_t>(unit - kExtendedArabicIndicZero + kAsciiZero);
      }
    }
    if (ascii && unit < kAsciiLimit) {
      out.appendChar(static_cast<uint8_t>(unit));
      continue;
    }
    // The lookup key is the unit's two bytes in little-endian order.
    const uint8_t key[2] = {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)};
    table->lookup(key, 2, value, &valueLength);
    if (valueLength > 0) {
      out.append(value, static_cast<uint32_t>(valueLength));
    } else if (unit == 0) {
      out.appendChar(0);
    } else {
      // Any other unmapped unit is dropped and makes the result false, while the loop keeps
      // converting the rest.
      ok = false;
    }
  }
  return ok;
}

}  // namespace qx
