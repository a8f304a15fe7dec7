// Constant tables of RFC 1951 and the canonical-code table builder.
#include "compress/inflate_tables.h"

#include <array>
#include <cstring>

namespace qx::inflate {

// RFC 1951, 3.2.5: lengths of symbols 257..285.
constexpr uint16_t kLengthBase[kNumUsableLengthSyms] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtraBits[kNumUsableLengthSyms] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// RFC 1951, 3.2.5: distance codes 0..29.
constexpr uint16_t kDistanceBase[kNumUsableDistanceSyms] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtraBits[kNumUsableDistanceSyms] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                            4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                            9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// RFC 1951, 3.2.7.
const uint8_t kPrecodeOrder[kNumPrecodeSyms] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

namespace {

// Each symbol's entry without its code bits: value, flags and extra bits, or the invalid entry.
// Building a table adds the code bits (entryFor), so no per-symbol decision is left for it.
struct EntryTemplates {
  uint32_t litlen[kNumLitlenSyms];
  uint32_t distance[kNumDistanceSyms];
  uint32_t precode[kNumPrecodeSyms];
};

constexpr EntryTemplates makeEntryTemplates() {
  EntryTemplates t{};
  for (uint32_t sym = 0; sym < kNumLitlenSyms; ++sym) {
    const uint32_t i = sym - kFirstLengthSym;
    if (sym < kEndOfBlockSym) {
      t.litlen[sym] = makeEntry(sym, kEntryLiteral, 0, 0);
    } else if (sym == kEndOfBlockSym) {
      t.litlen[sym] = makeEntry(0, kEntryEndOfBlock, 0, 0);
    } else if (i < kNumUsableLengthSyms) {
      t.litlen[sym] = makeEntry(kLengthBase[i], 0, 0, kLengthExtraBits[i]);
    } else {
      t.litlen[sym] = kInvalidEntry;
    }
  }
  for (uint32_t sym = 0; sym < kNumDistanceSyms; ++sym) {
    t.distance[sym] = sym < kNumUsableDistanceSyms
                          ? makeEntry(kDistanceBase[sym], 0, 0, kDistanceExtraBits[sym])
                          : kInvalidEntry;
  }
  for (uint32_t sym = 0; sym < kNumPrecodeSyms; ++sym) {
    t.precode[sym] = makeEntry(sym, kEntryLiteral, 0, 0);
  }
  return t;
}
constexpr EntryTemplates kTemplates = makeEntryTemplates();

const uint32_t* templatesFor(CodeKind kind) {
  switch (kind) {
    case CodeKind::kLitlen:
      return kTemplates.litlen;
    case CodeKind::kDistance:
      return kTemplates.distance;
    case CodeKind::kPrecode:
      break;
  }
  return kTemplates.precode;
}

// The entry of a symbol whose code has `codeBits` bits at its table's level.
inline uint32_t entryFor(const uint32_t* templates, uint32_t sym, uint32_t codeBits) {
  const uint32_t t = templates[sym];
  return t == kInvalidEntry ? t : t + (codeBits << kEntryCodeBitsShift) + codeBits;
}

// The low `numBits` bits of `code` in reverse order: deflate sends Huffman codes most
// significant bit first into an LSB-first bit stream, so the table index is the reversed code.
constexpr std::array<uint8_t, 256> makeReversedBytes() {
  std::array<uint8_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = 0;
    for (uint32_t i = 0; i < 8; ++i) r |= ((b >> i) & 1) << (7 - i);
    t[b] = static_cast<uint8_t>(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kReversedBytes = makeReversedBytes();

inline uint32_t reverseBits(uint32_t code, uint32_t numBits) {
  const uint32_t r16 =
      (uint32_t{kReversedBytes[code & 0xFF]} << 8) | kReversedBytes[code >> 8 & 0xFF];
  return r16 >> (16 - numBits);
}

}  // namespace

CodeShape buildTable(CodeKind kind, const uint8_t* lengths, uint32_t numSyms,
                     uint32_t maxPrimaryBits, uint32_t* table, uint32_t capacity,
                     uint32_t* primaryBits, bool* fits) {
  *fits = true;
  // The work arrays below are sized for the largest alphabet and primary table.
  if (numSyms > kNumLitlenSyms) {
    *fits = false;
    return CodeShape::kOverSubscribed;
  }
  if (maxPrimaryBits > kLitlenPrimaryBits) maxPrimaryBits = kLitlenPrimaryBits;
  uint32_t count[kMaxCodeBits + 1] = {};
  uint32_t maxLen = 0;
  uint32_t numCodes = 0;
  for (uint32_t s = 0; s < numSyms; ++s) {
    uint32_t len = lengths[s];
    count[len]++;
    if (len > maxLen) maxLen = len;
    if (len) numCodes++;
  }

  const uint32_t p = maxPrimaryBits;
  *primaryBits = p;
  const uint32_t primarySize = 1u << p;
  if (primarySize > capacity) {
    *fits = false;
    return CodeShape::kOverSubscribed;
  }
  if (numCodes == 0) {
    for (uint32_t i = 0; i < primarySize; ++i) table[i] = kInvalidEntry;
    return CodeShape::kEmpty;
  }

  // Kraft sum, RFC 1951 3.2.2: at each length the code space doubles and the codes of that
  // length take their share; a negative remainder means the lengths cannot form a prefix code.
  int32_t left = 1;
  for (uint32_t len = 1; len <= kMaxCodeBits; ++len) {
    left = (left << 1) - static_cast<int32_t>(count[len]);
    if (left < 0) return CodeShape::kOverSubscribed;
  }
  CodeShape shape = CodeShape::kComplete;
  if (left > 0)
    shape = (numCodes == 1 && maxLen == 1) ? CodeShape::kSingleOneBit : CodeShape::kIncomplete;

  // First canonical code of each length (RFC 1951 3.2.2, step 2; unused symbols take no code).
  uint32_t nextCode[kMaxCodeBits + 1] = {};
  count[0] = 0;
  uint32_t code = 0;
  for (uint32_t len = 1; len <= kMaxCodeBits; ++len) {
    code = (code + count[len - 1]) << 1;
    nextCode[len] = code;
  }

  // Reversed code of every symbol; the symbols in canonical order (by code length, then by
  // symbol); the longest code under each primary index and the list of primary indexes with codes
  // longer than the primary bits.
  uint32_t firstOfLength[kMaxCodeBits + 1] = {};
  for (uint32_t len = 2; len <= kMaxCodeBits; ++len) {
    firstOfLength[len] = firstOfLength[len - 1] + count[len - 1];
  }
  uint16_t reversed[kNumLitlenSyms];
  uint16_t sorted[kNumLitlenSyms];
  uint8_t longestUnder[1u << kLitlenPrimaryBits];
  uint16_t linked[kNumLitlenSyms];
  uint32_t numLinked = 0;
  std::memset(longestUnder, 0, primarySize);
  for (uint32_t s = 0; s < numSyms; ++s) {
    uint32_t len = lengths[s];
    if (!len) continue;
    uint32_t r = reverseBits(nextCode[len]++, len);
    reversed[s] = static_cast<uint16_t>(r);
    sorted[firstOfLength[len]++] = static_cast<uint16_t>(s);
    if (len > p) {
      uint32_t idx = r & (primarySize - 1);
      if (!longestUnder[idx]) linked[numLinked++] = static_cast<uint16_t>(idx);
      if (len > longestUnder[idx]) longestUnder[idx] = static_cast<uint8_t>(len);
    }
  }

  // Codes of up to the primary bits. The table grows from 2 entries to the primary size by
  // doubling: a code of length len is written once, at its reversed code, while the table has
  // 2^len entries, and each doubling copies every entry to the index that differs only in the
  // new top bit, which the code does not look at. Code space no code takes stays invalid.
  const uint32_t* const templates = templatesFor(kind);
  table[0] = table[1] = kInvalidEntry;
  uint32_t next = 0;  // position in `sorted`
  for (uint32_t len = 1; len <= p; ++len) {
    const uint32_t size = 1u << len;
    if (len > 1) std::memcpy(table + size / 2, table, size / 2 * sizeof(uint32_t));
    for (uint32_t k = 0; k < count[len]; ++k, ++next) {
      const uint32_t s = sorted[next];
      table[reversed[s]] = entryFor(templates, s, len);
    }
  }

  // Longer codes: a sub-table behind the primary table for each primary index they share, which
  // no shorter code takes (a prefix code), then each code's entry at every sub-table index whose
  // low bits are the rest of its code.
  uint32_t used = primarySize;
  for (uint32_t k = 0; k < numLinked; ++k) {
    uint32_t idx = linked[k];
    uint32_t subBits = longestUnder[idx] - p;
    uint32_t subSize = 1u << subBits;
    if (used + subSize > capacity) {
      *fits = false;
      return shape;
    }
    table[idx] = makeEntry(used, kEntryLink, subBits, p);
    for (uint32_t i = 0; i < subSize; ++i) table[used + i] = kInvalidEntry;
    used += subSize;
  }
  for (; next < numCodes; ++next) {
    const uint32_t s = sorted[next];
    const uint32_t r = reversed[s];
    const uint32_t link = table[r & (primarySize - 1)];
    uint32_t* sub = table + entryValue(link);
    const uint32_t subSize = 1u << entryCodeBits(link);
    const uint32_t subLen = lengths[s] - p;
    const uint32_t e = entryFor(templates, s, subLen);
    for (uint32_t i = r >> p; i < subSize; i += 1u << subLen) sub[i] = e;
  }
  return shape;
}

const FixedTables& fixedTables() {
  // A function-local static is initialised exactly once, even with concurrent first callers.
  static const FixedTables tables = [] {
    FixedTables t{};
    uint8_t lengths[kNumLitlenSyms];
    // RFC 1951, 3.2.6.
    for (uint32_t s = 0; s < 144; ++s) lengths[s] = 8;
    for (uint32_t s = 144; s < 256; ++s) lengths[s] = 9;
    for (uint32_t s = 256; s < 280; ++s) lengths[s] = 7;
    for (uint32_t s = 280; s < 288; ++s) lengths[s] = 8;
    bool fits = false;
    buildTable(CodeKind::kLitlen, lengths, kNumLitlenSyms, kLitlenPrimaryBits, t.litlen,
               1u << kLitlenPrimaryBits, &t.litlenBits, &fits);
    uint8_t distLengths[kNumUsableDistanceSyms];
    for (auto& l : distLengths) l = 5;
    buildTable(CodeKind::kDistance, distLengths, kNumUsableDistanceSyms, kDistancePrimaryBits,
               t.distance, 1u << kDistancePrimaryBits, &t.distanceBits, &fits);
    return t;
  }();
  return tables;
}

}  // namespace qx::inflate
