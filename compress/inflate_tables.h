// Decoding tables for the deflate decoder (RFC 1951, section 3.2): the format's constant
// tables, the packed table entry, the builder that turns a list of code lengths into a
// two-level lookup table, and the process-wide tables of the fixed codes (section 3.2.6).
//
// A lookup table is indexed by the next bits of the input, least significant bit first (the
// order in which deflate packs Huffman codes). The primary table has 2^primaryBits entries;
// codes longer than primaryBits continue in a sub-table placed behind the primary table in the
// same array. One lookup therefore decodes any code of up to primaryBits bits, and two lookups
// decode every other code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::inflate {

// ---- Format constants (RFC 1951, 3.2.5 and 3.2.7) -----------------------------------------

constexpr uint32_t kMaxCodeBits = 15;      // longest litlen or distance code
constexpr uint32_t kMaxPrecodeBits = 7;    // longest code-length code (3-bit lengths)
constexpr uint32_t kNumLitlenSyms = 288;   // HLIT + 257 can reach 288 (symbols 286, 287 unusable)
constexpr uint32_t kNumDistanceSyms = 32;  // HDIST + 1 can reach 32 (codes 30, 31 unusable)
constexpr uint32_t kNumPrecodeSyms = 19;   // HCLEN + 4 can reach 19
constexpr uint32_t kEndOfBlockSym = 256;
constexpr uint32_t kFirstLengthSym = 257;
constexpr uint32_t kNumUsableLengthSyms = 29;    // 257..285
constexpr uint32_t kNumUsableDistanceSyms = 30;  // 0..29
constexpr uint32_t kMinMatchLength = 3;
constexpr uint32_t kMaxMatchLength = 258;
constexpr uint32_t kMaxMatchDistance = 32768;
constexpr uint32_t kMaxLengthExtraBits = 5;
constexpr uint32_t kMaxDistanceExtraBits = 13;

// Base value and extra-bit count of the length symbols 257..285 and distance codes 0..29.
extern const uint16_t kLengthBase[kNumUsableLengthSyms];
extern const uint8_t kLengthExtraBits[kNumUsableLengthSyms];
extern const uint16_t kDistanceBase[kNumUsableDistanceSyms];
extern const uint8_t kDistanceExtraBits[kNumUsableDistanceSyms];
// The order in which a dynamic header sends the 3-bit code-length-code lengths.
extern const uint8_t kPrecodeOrder[kNumPrecodeSyms];

// ---- Table entries ------------------------------------------------------------------------
//
// One entry is a uint32_t:
//
//    31                16 15  14  13 12       8 7   6   5  4        0
//   +--------------------+---+---+---+----------+-------+--+----------+
//   |       value        |EOB|LNK|LIT| codeBits |  0 0  |IN| numBits  |
//   +--------------------+---+---+---+----------+-------+--+----------+
//
//   numBits   bits the entry consumes: the code's bits at this level plus its extra bits, so a
//             length or distance is taken with a single shift. For a link: the primary bits.
//   IN        invalid: no code, or a symbol deflate forbids (litlen 286/287, distance 30/31).
//   codeBits  the code's bits at this level; the extra bits follow them. For a link: the
//             index bits of the sub-table.
//   LIT       literal (value = byte); in the code-length table every symbol is marked LIT.
//   LNK       link to a sub-table (value = index of the sub-table's first entry).
//   EOB       end of block.
//   value     literal byte, length base (3..258), distance base (1..24577), code-length
//             symbol (0..18) or sub-table index.
//
// A length or distance is value + ((bits & mask(numBits)) >> codeBits).

constexpr uint32_t kEntryNumBitsMask = 0x1F;
constexpr uint32_t kEntryInvalid = 1u << 5;
constexpr uint32_t kEntryCodeBitsShift = 8;
constexpr uint32_t kEntryCodeBitsMask = 0x1F;
constexpr uint32_t kEntryLiteral = 1u << 13;
constexpr uint32_t kEntryLink = 1u << 14;
constexpr uint32_t kEntryEndOfBlock = 1u << 15;
constexpr uint32_t kEntryValueShift = 16;
// Entries that need more than the plain literal / length / distance path.
constexpr uint32_t kEntryExceptional = kEntryInvalid | kEntryLink | kEntryEndOfBlock;

constexpr uint32_t makeEntry(uint32_t value, uint32_t flags, uint32_t codeBits, uint32_t numBits) {
  return (value << kEntryValueShift) | flags | (codeBits << kEntryCodeBitsShift) | numBits;
}
constexpr uint32_t entryNumBits(uint32_t e) { return e & kEntryNumBitsMask; }
constexpr uint32_t entryCodeBits(uint32_t e) {
  return (e >> kEntryCodeBitsShift) & kEntryCodeBitsMask;
}
constexpr uint32_t entryValue(uint32_t e) { return e >> kEntryValueShift; }
// The low n bits of v (n <= 32): the next n bits of a bit buffer.
constexpr uint64_t lowBits(uint64_t v, uint32_t n) { return v & ((uint64_t{1} << n) - 1); }

static_assert(kMaxCodeBits + kMaxDistanceExtraBits <= kEntryNumBitsMask,
              "numBits field too narrow");
static_assert(kMaxCodeBits <= kEntryCodeBitsMask, "codeBits field too narrow");
static_assert(kMaxMatchLength < (1u << 16) && kMaxMatchDistance <= (1u << 16),
              "bases must fit the 16-bit value field");

// An invalid entry consumes nothing: decoding stops on it.
constexpr uint32_t kInvalidEntry = kEntryInvalid;

// ---- Table sizes --------------------------------------------------------------------------
//
// Primary bits: 11 for litlen codes (most literals and lengths resolve in one lookup, and the
// 8 KB primary table stays in the first-level cache), 8 for distances, 7 for the code-length
// code (its codes are at most 7 bits, so it never needs a sub-table).
//
// Capacity bound. A sub-table exists only for a primary index whose codes are longer than the
// primary bits P, and it has 2^k entries where k = (longest code under that index) - P. When the
// codes under the index fill its code space (every complete code, and every index but the last
// used one of an incomplete code, because canonical codes leave the unused space at the end),
// a prefix code of depth k has at least k + 1 codes, so n symbols make at most n / (k + 1)
// such sub-tables of 2^k entries. The last index of an incomplete code may add one sub-table
// of at most 2^(15 - P) entries. Hence:
//   litlen,   P = 11, n = 288: 2048 + max_k floor(288 / (k+1)) * 2^k (k <= 4: 57 * 16) + 16
//   distance, P = 8,  n = 32:  256  + max_k floor(32 / (k+1)) * 2^k  (k <= 7: 4 * 128) + 128

constexpr uint32_t kLitlenPrimaryBits = 11;
constexpr uint32_t kDistancePrimaryBits = 8;
constexpr uint32_t kPrecodePrimaryBits = kMaxPrecodeBits;

constexpr uint32_t maxSubtableEntries(uint32_t primaryBits, uint32_t numSyms) {
  uint32_t best = 0;
  for (uint32_t k = 1; primaryBits + k <= kMaxCodeBits; ++k) {
    uint32_t total = (numSyms / (k + 1)) << k;
    if (total > best) best = total;
  }
  return best;
}
constexpr uint32_t tableCapacity(uint32_t primaryBits, uint32_t numSyms) {
  return (1u << primaryBits) + maxSubtableEntries(primaryBits, numSyms) +
         (1u << (kMaxCodeBits - primaryBits));
}

constexpr uint32_t kLitlenTableCapacity = tableCapacity(kLitlenPrimaryBits, kNumLitlenSyms);
constexpr uint32_t kDistanceTableCapacity = tableCapacity(kDistancePrimaryBits, kNumDistanceSyms);
constexpr uint32_t kPrecodeTableCapacity = 1u << kPrecodePrimaryBits;
static_assert(kLitlenTableCapacity == 2976 && kDistanceTableCapacity == 896,
              "table capacities derived above");

// ---- Building ------------------------------------------------------------------------------

// Which symbol alphabet a table decodes: decides how a symbol becomes an entry.
enum class CodeKind {
  kLitlen,    // 0..255 literal, 256 end of block, 257..285 lengths, 286/287 invalid
  kDistance,  // 0..29 distances, 30/31 invalid
  kPrecode,   // 0..18 code-length symbols
};

// What the code lengths describe (RFC 1951, 3.2.2: the Kraft sum of the lengths).
enum class CodeShape {
  kComplete,        // the codes use the whole code space
  kSingleOneBit,    // exactly one code, of length 1 (the other 1-bit pattern is invalid)
  kIncomplete,      // part of the code space has no code; those patterns are invalid
  kEmpty,           // every length is 0; every pattern is invalid
  kOverSubscribed,  // more codes than the lengths allow: no table can be built
};

// Builds a lookup table for `numSyms` symbols whose code lengths (0..15, 0 = unused) are in
// `lengths`, into `table` of `capacity` entries, with `maxPrimaryBits` primary bits (at most
// kLitlenPrimaryBits) even when every code is shorter, so that a decoder may index the primary
// table with a fixed mask. *primaryBits receives the primary bits used; an empty code gives a
// primary table of invalid entries.
// Returns the code's shape; for kOverSubscribed the table is left unspecified and must not be
// used. Returns false in *fits (and the table is unusable) only if the entries would exceed
// `capacity`, which the capacities above rule out for every code.
// Requires: numSyms <= kNumLitlenSyms; every length <= kMaxCodeBits (kMaxPrecodeBits for kPrecode).
CodeShape buildTable(CodeKind kind, const uint8_t* lengths, uint32_t numSyms,
                     uint32_t maxPrimaryBits, uint32_t* table, uint32_t capacity,
                     uint32_t* primaryBits, bool* fits);

// The tables of the fixed codes (RFC 1951, 3.2.6), built on first use in a thread-safe way and
// kept for the life of the process.
// Their primary tables have the usual primary bits (the longest fixed code has 9 bits, so no
// sub-tables); distance patterns 30 and 31 are invalid.
struct FixedTables {
  uint32_t litlen[1u << kLitlenPrimaryBits];
  uint32_t distance[1u << kDistancePrimaryBits];
  uint32_t litlenBits;
  uint32_t distanceBits;
};
const FixedTables& fixedTables();

}  // namespace qx::inflate
