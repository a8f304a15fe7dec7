/*
 * Turns the compiled table texts into HashConvert tables and keeps them in one slot per listed
 * code page, each built lazily under std::call_once. slotIndex gives the slot, with 52936 folded
 * onto 936 so both share one. A build runs textOf_, then loadTable (base64 decode, then bzip2
 * unless the type is 'x'), then parseTable, then insertPair into a HashConvert sized from the
 * bucket counts below. toUnicodeSingle flattens a temporary hash into a 256-entry array. For
 * 10001, toUnicodeMulti inverts the from-Unicode table, so it calls fromUnicode from inside its
 * own call_once.
 */
#include "text/codepage_tables.h"

#include <cstdlib>
#include <cstring>

#include "compress/bzip2.h"
#include "text/content_coding.h"
#include "text/data_buffer.h"

namespace qx {

namespace {

// ---- The code-page list ---------------------------------------------------------------------

struct CodePageText {
  int codePage;
  const char* text;
};

// {code page, table text} for every code page that carries data, in ascending order.
constexpr CodePageText kTableTexts[] = {
#include "text/codepage_data.inc"
};

// The 103 code pages that the converter knows. The multi-byte ones come first.
constexpr int kMultiByteCodePages[] = {932, 936, 949, 950, 51932, 51936, 51949, 1361, 10001};
// A single-byte page's slot is kNumMultiByte plus its place here, so 28591 gets slot 9 and 1250
// gets slot 20.
constexpr int kSingleByteCodePages[] = {
    // With data.
    28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, 1250, 1251,
    1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 20127, 437, 720, 737, 775, 850, 852, 855, 857,
    858, 860, 861, 862, 863, 864, 865, 866, 869, 708, 37, 500, 870, 875,
    // Without data: their tables are empty.
    1026, 1047, 1140, 1141, 1142, 1143, 1144, 1145, 1146, 1147, 1148, 1149, 10000, 10004, 10005,
    10006, 10007, 10010, 10017, 10021, 10029, 10079, 10081, 10082, 20105, 20106, 20107, 20108,
    20261, 20269, 20273, 20277, 20278, 20280, 20284, 20285, 20290, 20297, 20420, 20423, 20424,
    20838, 20866, 20871, 20880, 20905, 20924, 21025, 21866, 38598};

constexpr size_t kNumMultiByte = std::size(kMultiByteCodePages);
constexpr size_t kNumCodePages = kNumMultiByte + std::size(kSingleByteCodePages);
// 9 multi-byte plus 94 single-byte entries; the cache allocates exactly this many slots.
static_assert(kNumCodePages == 103);

// 52936 (HZ) shares the tables of 936.
constexpr int kSharedCodePage = 52936;
constexpr int kSharedWith = 936;

// Index of a listed code page in the cache's slots, or -1.
int slotIndex(int codePage) {
  // Only the number is swapped, so 52936 lands in slot 1 (936's); isListedCodePage still answers
  // false for it.
  if (codePage == kSharedCodePage) codePage = kSharedWith;
  for (size_t i = 0; i < kNumMultiByte; ++i) {
    if (kMultiByteCodePages[i] == codePage) return static_cast<int>(i);
  }
  for (size_t i = 0; i < std::size(kSingleByteCodePages); ++i) {
    if (kSingleByteCodePages[i] == codePage) return static_cast<int>(kNumMultiByte + i);
  }
  return -1;
}

// Bucket counts of the hash tables.
constexpr int kSingleByteFromUnicodeBuckets = 269;
constexpr int kSingleByteToUnicodeBuckets = 283;  // the temporary behind a UnicodeLookup

struct MultiByteBuckets {
  int codePage;
  int fromUnicode;
  int toUnicode;
};
// Searched by code page number, with 52936 folded onto 936 in multiByteBuckets; a page absent from
// this array is treated as single-byte by every caller.
constexpr MultiByteBuckets kMultiByteBuckets[] = {
    {932, 7669, 4919},   {936, 7649, 7649},   {949, 7669, 7669},
    {51949, 7669, 7669}, {1361, 7669, 7669},  {950, 7649, 7649},
    {51936, 7649, 7649}, {51932, 4919, 4919}, {10001, 4919, 4919},
};

const MultiByteBuckets* multiByteBuckets(int codePage) {
  if (codePage == kSharedCodePage) codePage = kSharedWith;
  for (const MultiByteBuckets& b : kMultiByteBuckets) {
    if (b.codePage == codePage) return &b;
  }
  return nullptr;
}

// 10001 (Mac Japanese) builds its to-Unicode table by inverting the from-Unicode one.
constexpr int kInvertedCodePage = 10001;

// ---- Decoded table layout -------------------------------------------------------------------

constexpr uint8_t kTypeRawTable = 'x';       // base64 of the decoded table itself
constexpr uint8_t kFlagAsciiCompatible = 'a';
constexpr size_t kTableHeaderBytes = 2;       // flag byte, format letter
constexpr size_t kSingleRecordBytes = 1 + 2;  // byte delta, unit delta
constexpr size_t kDoubleRecordBytes = 2 + 2;  // code delta, unit delta

// Little-endian whatever the host's byte order, matching how the table text stores units and
// deltas.
uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Inserts one mapping pair in the direction asked for. `code` holds codeLength bytes.
void insertPair(HashConvert& target, bool fromUnicode, const uint8_t* code, int codeLength,
                uint16_t unit) {
  // The unit is stored low byte first, so bucketOf reads it back as the unit's value: U+20AC with
  // 269 buckets lands in bucket 8364 % 269 = 25.
  const uint8_t unitBytes[2] = {static_cast<uint8_t>(unit), static_cast<uint8_t>(unit >> 8)};
  if (fromUnicode) {
    target.insert(unitBytes, 2, code, codeLength);
  } else {
    target.insert(code, codeLength, unitBytes, 2);
  }
}

// Reads the decoded table in [p, p + n). Records are taken until their terminator or until one
// would run past the end of the data.
void parseTable(const uint8_t* p, size_t n, HashConvert& target, bool fromUnicode) {
  // An empty table leaves the ASCII flag untouched; a one-byte table sets the flag and then parses
  // no records.
  if (n < 1) return;
  target.setAsciiCompatible(p[0] == kFlagAsciiCompatible);
  size_t pos = kTableHeaderBytes;
  uint8_t byte = 0;
  uint16_t unit = 0;
  for (;;) {
    // A zero byte delta is read as the terminator, so every single-byte record must carry a
    // nonzero delta.
    if (pos >= n || p[pos] == 0) break;
    if (n - pos < kSingleRecordBytes) return;
    // Running sums wrap silently: records (0x41, 0x0041) then (0x01, 0x0001) give pairs 0x41 to
    // U+0041 and 0x42 to U+0042.
    byte = static_cast<uint8_t>(byte + p[pos]);
    unit = static_cast<uint16_t>(unit + load16(p + pos + 1));
    insertPair(target, fromUnicode, &byte, 1, unit);
    pos += kSingleRecordBytes;
  }
  // If the loop stopped at the end of the data, pos now passes n and the double-byte loop below
  // never starts.
  ++pos;  // the single-byte terminator
  uint16_t code = 0;
  unit = 0;
  // Two bytes are needed just to see the terminator, four for a whole record; a record cut short
  // returns and keeps the pairs already inserted.
  while (n >= pos + 2 && load16(p + pos) != 0) {
    if (n - pos < kDoubleRecordBytes) return;
    code = static_cast<uint16_t>(code + load16(p + pos));
    unit = static_cast<uint16_t>(unit + load16(p + pos + 2));
    // Double-byte codes are stored high byte first, unlike the unit, so code 0x889F becomes bytes
    // 88 9F.
    const uint8_t codeBytes[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
    insertPair(target, fromUnicode, codeBytes, 2, unit);
    pos += kDoubleRecordBytes;
  }
}

}  // namespace

// ---- HashConvert ----------------------------------------------------------------------------

HashConvert::HashConvert(int bucketCount) { setBucketCount(bucketCount); }

HashConvert::~HashConvert() = default;

// shrink_to_fit releases the old chains' memory rather than only emptying them.
void HashConvert::setBucketCount(int n) {
  buckets_.clear();
  buckets_.shrink_to_fit();
  count_ = 0;
  if (n > 0) buckets_.resize(static_cast<size_t>(n));
}

// Bytes are folded from the last to the first, so key {0x88, 0x9F} gives 0x9F88 = 40840, which
// falls in bucket 2495 of 7669. Callers check for buckets first, so the modulo never divides by
// zero.
uint32_t HashConvert::bucketOf(const uint8_t* key, int keyLength) const {
  uint32_t v = 0;
  for (int i = keyLength - 1; i >= 0; --i) v = (v << 8) | key[i];
  return v % static_cast<uint32_t>(buckets_.size());
}

void HashConvert::insert(const uint8_t* key, int keyLength, const uint8_t* value,
                         int valueLength) {
  if (buckets_.empty() || !key || !value || keyLength < 1 || keyLength > kMaxKeyBytes ||
      valueLength < 1 || valueLength > kMaxValueBytes) {
    return;
  }
  std::vector<uint8_t>& chain = buckets_[bucketOf(key, keyLength)];
  // Each non-empty chain ends in one 0 byte; it is removed, the entry appended, and a new 0
  // pushed. A duplicate key therefore sits behind the first one, which lookup finds first, while
  // count_ still counts both.
  if (!chain.empty()) chain.pop_back();  // the old terminator
  chain.push_back(static_cast<uint8_t>(keyLength));
  chain.insert(chain.end(), key, key + keyLength);
  chain.push_back(static_cast<uint8_t>(valueLength));
  chain.insert(chain.end(), value, value + valueLength);
  chain.push_back(0);
  ++count_;
}

void HashConvert::lookup(const uint8_t* key, int keyLength, uint8_t* value,
                         int* valueLength) const {
  *valueLength = 0;
  if (buckets_.empty() || !key || keyLength < 1 || keyLength > kMaxKeyBytes) return;
  const std::vector<uint8_t>& chain = buckets_[bucketOf(key, keyLength)];
  size_t i = 0;
  // Entries are walked by their stored lengths until the 0 key length that ends the chain.
  while (i < chain.size() && chain[i] != 0) {
    int entryKeyLength = chain[i];
    int entryValueLength = chain[i + 1 + entryKeyLength];
    if (entryKeyLength == keyLength && std::memcmp(&chain[i + 1], key, keyLength) == 0) {
      std::memcpy(value, &chain[i + 2 + entryKeyLength], entryValueLength);
      *valueLength = entryValueLength;
      return;
    }
    i += 2 + entryKeyLength + entryValueLength;
  }
}

// ---- Loading --------------------------------------------------------------------------------

void loadTable(const char* text, HashConvert& target, bool fromUnicode) {
  if (!text || !*text) return;
  // The first character is the type letter; everything after it is base64.
  const uint8_t type = static_cast<uint8_t>(text[0]);
  const char* base64 = text + 1;
  int nDecoded = 0;
  ContentCoding coding;
  unsigned char* decoded =
      coding.decodeBase64(base64, static_cast<int>(std::strlen(base64)), &nDecoded);
  if (!decoded) return;
  DataBuffer raw;
  raw.takeData(decoded, static_cast<uint32_t>(nDecoded));
  if (nDecoded <= 0) return;

  // Only 'x' skips bzip2; any other letter is taken as a compressed frame.
  if (type == kTypeRawTable) {
    parseTable(raw.getData(), raw.getSize(), target, fromUnicode);
    return;
  }
  DataBuffer table;
  QuorvexBzip2 bzip2;
  // A frame that fails to decompress inserts nothing, so the target stays empty but still usable.
  if (!bzip2.decompressBuffer(raw, table)) return;
  parseTable(table.getData(), table.getSize(), target, fromUnicode);
}

// 52936 is refused here even though slotIndex would give it 936's slot.
bool isListedCodePage(int codePage) {
  return codePage != kSharedCodePage && slotIndex(codePage) >= 0;
}

bool isMultiByteCodePage(int codePage) {
  return isListedCodePage(codePage) && multiByteBuckets(codePage) != nullptr;
}

const char* tableText(int codePage) {
  for (const CodePageText& t : kTableTexts) {
    if (t.codePage == codePage) return t.text;
  }
  return nullptr;
}

// ---- The cache ------------------------------------------------------------------------------

struct CodePageCache::Slot {
  // One flag serves both to-Unicode builders; a code page only ever reaches one of them, because
  // both split on multiByteBuckets.
  std::once_flag fromOnce;
  std::once_flag toOnce;
  std::unique_ptr<HashConvert> fromUnicode;
  std::unique_ptr<UnicodeLookup> toUnicodeSingle;
  std::unique_ptr<HashConvert> toUnicodeMulti;
};

// A null lookup falls back to the compiled texts; slots for all 103 pages are allocated up front.
CodePageCache::CodePageCache(TextLookup textOf)
    : textOf_(textOf ? textOf : &tableText), slots_(new Slot[kNumCodePages]) {}

CodePageCache::~CodePageCache() = default;

CodePageCache& CodePageCache::global() {
  // Deliberately leaked, so that conversions during static destruction still find it.
  static CodePageCache* cache = new CodePageCache;
  return *cache;
}

CodePageCache::Slot* CodePageCache::slotOf(int codePage) {
  int i = slotIndex(codePage);
  return i < 0 ? nullptr : &slots_[static_cast<size_t>(i)];
}

void CodePageCache::load(int codePage, HashConvert& target, bool fromUnicode) {
  // Folded here as well, because textOf_ is asked for the number that actually carries data.
  if (codePage == kSharedCodePage) codePage = kSharedWith;
  const char* text = textOf_(codePage);
  if (!text) return;
  // Counted once a text exists, even if decoding or parsing it then fails.
  decodeCount_.fetch_add(1);
  loadTable(text, target, fromUnicode);
}

const HashConvert* CodePageCache::fromUnicode(int codePage) {
  Slot* slot = slotOf(codePage);
  if (!slot) return nullptr;
  // Runs at most once per slot, so 936 and 52936 share whichever call gets here first.
  std::call_once(slot->fromOnce, [&] {
    const MultiByteBuckets* mb = multiByteBuckets(codePage);
    auto table =
        std::make_unique<HashConvert>(mb ? mb->fromUnicode : kSingleByteFromUnicodeBuckets);
    load(codePage, *table, true);
    slot->fromUnicode = std::move(table);
  });
  return slot->fromUnicode.get();
}

const UnicodeLookup* CodePageCache::toUnicodeSingle(int codePage) {
  Slot* slot = slotOf(codePage);
  // Multi-byte pages are rejected before call_once, so they never use up toOnce with the wrong
  // builder.
  if (!slot || multiByteBuckets(codePage)) return nullptr;
  std::call_once(slot->toOnce, [&] {
    auto lookup = std::make_unique<UnicodeLookup>();
    HashConvert temp(kSingleByteToUnicodeBuckets);
    load(codePage, temp, false);
    const bool ascii = temp.isAsciiCompatible();
    constexpr int kAsciiLimit = 0x80;
    // Starting at 1 leaves units[0] at its zeroed 0. With the ASCII flag set, bytes 1 to 0x7F map
    // to themselves; any value that is not exactly 2 bytes becomes 0, meaning no mapping.
    for (int i = 1; i < 256; ++i) {
      if (ascii && i < kAsciiLimit) {
        lookup->units[i] = static_cast<uint16_t>(i);
        continue;
      }
      const uint8_t key = static_cast<uint8_t>(i);
      uint8_t value[HashConvert::kMaxValueBytes];
      int valueLength = 0;
      temp.lookup(&key, 1, value, &valueLength);
      lookup->units[i] = valueLength == 2 ? load16(value) : 0;
    }
    slot->toUnicodeSingle = std::move(lookup);
  });
  return slot->toUnicodeSingle.get();
}

const HashConvert* CodePageCache::toUnicodeMulti(int codePage) {
  Slot* slot = slotOf(codePage);
  const MultiByteBuckets* mb = multiByteBuckets(codePage);
  if (!slot || !mb) return nullptr;
  std::call_once(slot->toOnce, [&] {
    auto table = std::make_unique<HashConvert>(mb->toUnicode);
    // fromUnicode takes fromOnce, a different flag, so calling it here does not block; it is never
    // null because the slot exists. When two units share one code, the first one forEach visits
    // wins, since insert keeps the earlier entry.
    if (mb->codePage == kInvertedCodePage) {
      const HashConvert* from = fromUnicode(codePage);
      table->setAsciiCompatible(from->isAsciiCompatible());
      from->forEach([&](const uint8_t* key, int keyLength, const uint8_t* value,
                        int valueLength) { table->insert(value, valueLength, key, keyLength); });
    } else {
      load(codePage, *table, false);
    }
    slot->toUnicodeMulti = std::move(table);
  });
  return slot->toUnicodeMulti.get();
}

void prepareFromUnicode(int codePage) { CodePageCache::global().fromUnicode(codePage); }

// The split on multiByteBuckets mirrors the checks in the two builders; numbers without a slot
// return from either builder untouched.
void prepareToUnicode(int codePage) {
  CodePageCache& cache = CodePageCache::global();
  if (multiByteBuckets(codePage)) {
    cache.toUnicodeMulti(codePage);
  } else {
    cache.toUnicodeSingle(codePage);
  }
}

}  // namespace qx
