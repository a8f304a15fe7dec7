#include "text/codepage_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "text/content_coding.h"
#include "text/data_buffer.h"
#include "text/encoding_convert.h"
#include "text/string_buffer.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes lookupOf(const HashConvert& h, const Bytes& key) {
  uint8_t value[HashConvert::kMaxValueBytes];
  int n = -1;
  h.lookup(key.data(), static_cast<int>(key.size()), value, &n);
  return Bytes(value, value + n);
}

void insert(HashConvert& h, const Bytes& key, const Bytes& value) {
  h.insert(key.data(), static_cast<int>(key.size()), value.data(), static_cast<int>(value.size()));
}

Bytes contentOf(const DataBuffer& b) { return Bytes(b.getData(), b.getData() + b.getSize()); }

Bytes units(std::initializer_list<uint16_t> us) {
  Bytes out;
  for (uint16_t u : us) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

// ---- HashConvert ----------------------------------------------------------------------------

TEST(HashConvert, FirstEqualKeyWinsAndKeysDifferByLength) {
  HashConvert h(7);
  insert(h, {0x41}, {0x01});
  insert(h, {0x41}, {0x02});           // duplicate: the first stays visible
  insert(h, {0x41, 0x00}, {0x03, 0x04});  // same integer value, same bucket, different key
  insert(h, {0x48}, {0x05});           // 0x48 % 7 == 0x41 % 7: shares the chain
  EXPECT_EQ(lookupOf(h, {0x41}), Bytes({0x01}));
  EXPECT_EQ(lookupOf(h, {0x41, 0x00}), Bytes({0x03, 0x04}));
  EXPECT_EQ(lookupOf(h, {0x48}), Bytes({0x05}));
  EXPECT_EQ(lookupOf(h, {0x42}), Bytes());
  EXPECT_EQ(h.getCount(), 4u);

  h.setBucketCount(5);
  EXPECT_EQ(h.getBucketCount(), 5u);
  EXPECT_EQ(lookupOf(h, {0x41}), Bytes());
  EXPECT_EQ(h.getCount(), 0u);
}

TEST(HashConvert, RefusesEntriesThatCouldOverrunALookupBuffer) {
  HashConvert h(3);
  insert(h, {1, 2, 3, 4, 5}, {1});       // key too long
  insert(h, {1}, {1, 2, 3, 4, 5});       // value too long: lookup copies into 4 bytes
  insert(h, {2}, {});                    // empty value would read as "not found"
  EXPECT_EQ(h.getCount(), 0u);
  EXPECT_EQ(lookupOf(h, {1}), Bytes());

  HashConvert none;  // no buckets: inserts are ignored, lookups miss
  insert(none, {1}, {1});
  EXPECT_EQ(lookupOf(none, {1}), Bytes());
}

// ---- loadTable ------------------------------------------------------------------------------

// A type-"x" table text: the decoded table itself in base64.
std::string rawTableText(const Bytes& table) {
  StringBuffer sb;
  ContentCoding().encodeBase64(table.data(), static_cast<unsigned>(table.size()), sb);
  return std::string("x") + sb.getString();
}

TEST(LoadTable, ReadsDeltaCodedRecordsInBothDirections) {
  // Not ASCII-compatible; single-byte records (byte delta, unit delta LE), then double-byte
  // records (code delta LE, unit delta LE).
  const Bytes table = {
      'x', 'u',
      0x41, 0xA0, 0x00,  // byte 0x41, unit 0x00A0
      0xC0, 0x01, 0xFF,  // byte 0x01 (0x41 + 0xC0 wraps), unit 0xFFA1
      0x7F, 0x62, 0x00,  // byte 0x80, unit 0x0003 (0xFFA1 + 0x62 wraps)
      0x00,              // end of single-byte records
      0x41, 0x81, 0x00, 0x4E,  // code 0x8141, unit 0x4E00
      0x01, 0x00, 0x01, 0x00,  // code 0x8142, unit 0x4E01
      0x00, 0x00,              // end of double-byte records
  };
  const std::string text = rawTableText(table);

  HashConvert to(31);
  loadTable(text.c_str(), to, false);
  EXPECT_FALSE(to.isAsciiCompatible());
  EXPECT_EQ(to.getCount(), 5u);
  EXPECT_EQ(lookupOf(to, {0x41}), units({0x00A0}));
  EXPECT_EQ(lookupOf(to, {0x01}), units({0xFFA1}));
  EXPECT_EQ(lookupOf(to, {0x80}), units({0x0003}));
  EXPECT_EQ(lookupOf(to, {0x81, 0x41}), units({0x4E00}));  // code stored high byte first
  EXPECT_EQ(lookupOf(to, {0x81, 0x42}), units({0x4E01}));

  HashConvert from(31);
  loadTable(text.c_str(), from, true);
  EXPECT_EQ(lookupOf(from, units({0x00A0})), Bytes({0x41}));
  EXPECT_EQ(lookupOf(from, units({0x0003})), Bytes({0x80}));
  EXPECT_EQ(lookupOf(from, units({0x4E01})), Bytes({0x81, 0x42}));
}

TEST(LoadTable, DamagedTextsLoadNothingAndTruncatedTablesKeepWhatWasRead) {
  HashConvert h(31);
  loadTable(nullptr, h, false);
  loadTable("", h, false);
  loadTable("cAAAA", h, false);  // not a framed bzip2 block
  loadTable("c4aeUswIDAABCWmgzMUFZJlNZ", h, false);  // a frame cut inside the stream
  EXPECT_EQ(h.getCount(), 0u);

  // Cut in the middle of the second record: the first pair stays, nothing is read past the end.
  const std::string cut = rawTableText({'a', 'u', 0x80, 0xAC, 0x20, 0x01, 0x1A});
  loadTable(cut.c_str(), h, false);
  EXPECT_TRUE(h.isAsciiCompatible());
  EXPECT_EQ(h.getCount(), 1u);
  EXPECT_EQ(lookupOf(h, {0x80}), units({0x20AC}));
}

// ---- The built-in tables --------------------------------------------------------------------

TEST(CodePageTables, KnownMappingsAndTheirListedChanges) {
  // Facts from the published mappings and from the changes the system makes to them; each
  // case converts one character through a fresh cache. unit / byte 0 means "no mapping".
  struct Case {
    const char* name;
    int codePage;
    uint8_t byte;       // converted to UTF-16 ...
    uint16_t toUnit;    // ... gives this unit (0: dropped)
    uint16_t unit;      // converted from UTF-16 ...
    int fromByte;       // ... gives this byte (-1: dropped)
  };
  const Case cases[] = {
      {"1252 euro", 1252, 0x80, 0x20AC, 0x20AC, 0x80},
      {"1252 hole 0x81, no U+0100", 1252, 0x81, 0, 0x0100, -1},
      {"1252 ASCII", 1252, 0x41, 0x0041, 0x0041, 0x41},
      {"37 letter A", 37, 0xC1, 0x0041, 0x0041, 0xC1},
      {"37 no-break space", 37, 0x41, 0x00A0, 0x00A0, 0x41},
      {"28591 euro on 0x80", 28591, 0x80, 0x20AC, 0x0080, -1},
      {"28599 euro on 0x80", 28599, 0x80, 0x20AC, 0x20AC, 0x80},
      {"28597 neither 0x80 nor U+0080", 28597, 0x80, 0, 0x0080, -1},
      {"28605 standard euro", 28605, 0xA4, 0x20AC, 0x20AC, 0xA4},
      {"28603 standard", 28603, 0x80, 0x0080, 0x0080, 0x80},
      {"874 identity addition", 874, 0x81, 0x0081, 0x0081, 0x81},
      {"874 private use", 874, 0xFF, 0xF8C8, 0xF8C1, 0xDB},
      {"857 private use", 857, 0xD5, 0xF8BB, 0xF8BD, 0xF2},
      {"864 percent sign", 864, 0x25, 0x0025, 0x066A, -1},
      {"864 C1 identity", 864, 0x9F, 0x009F, 0x009B, 0x9B},
      {"864 private use", 864, 0xFF, 0xF8C0, 0xF8BE, 0xA6},
      {"869 identity addition", 869, 0x87, 0x0087, 0x0093, 0x93},
      {"875 dropped duplicates", 875, 0xDC, 0, 0x001A, 0x3F},
      {"708 Arabic letter", 708, 0xC1, 0x0621, 0x060C, 0xAC},
      {"870 letter A", 870, 0xC1, 0x0041, 0x0041, 0xC1},
      {"20127 no high half, A0 to space", 20127, 0x80, 0, 0x00A0, 0x20},
      {"1256 Arabic-Indic three", 1256, 0x33, 0x0033, 0x0663, 0x33},
      {"28596 extended Arabic-Indic five", 28596, 0x35, 0x0035, 0x06F5, 0x35},
      {"866 Cyrillic", 866, 0x80, 0x0410, 0x044F, 0xEF},
  };
  CodePageCache cache;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingConvert conv(&cache);
    DataBuffer out;
    EXPECT_EQ(conv.convert(c.codePage, 1200, &c.byte, 1, out), c.toUnit != 0);
    EXPECT_EQ(contentOf(out), c.toUnit ? units({c.toUnit}) : Bytes());

    DataBuffer back;
    const Bytes in = units({c.unit});
    EXPECT_EQ(conv.convert(1200, c.codePage, in.data(), 2, back), c.fromByte >= 0);
    EXPECT_EQ(contentOf(back), c.fromByte >= 0 ? Bytes({static_cast<uint8_t>(c.fromByte)}) : Bytes());
  }
}

TEST(CodePageTables, AsciiFlagOfTheLoadedTables) {
  CodePageCache cache;
  EXPECT_TRUE(cache.fromUnicode(1252)->isAsciiCompatible());
  EXPECT_FALSE(cache.fromUnicode(37)->isAsciiCompatible());
  EXPECT_FALSE(cache.fromUnicode(875)->isAsciiCompatible());
  // ASCII units are not listed in an ASCII-compatible table.
  EXPECT_EQ(lookupOf(*cache.fromUnicode(1252), units({0x0041})), Bytes());
  EXPECT_EQ(cache.toUnicodeSingle(1252)->units[0x41], 0x41);
  EXPECT_EQ(cache.toUnicodeSingle(1252)->units[0x81], 0);
}

TEST(CodePageTables, CodePagesWithoutDataDropEverythingButNul) {
  struct Case {
    const char* name;
    int codePage;
  };
  const Case cases[] = {{"multi-byte 932", 932},     {"inverted 10001", 10001},
                        {"EBCDIC 1026", 1026},       {"Mac 10000", 10000},
                        {"last of the list 38598", 38598}};
  CodePageCache cache;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingConvert conv(&cache);
    const uint8_t bytes[] = {0x41, 0x00, 0x82, 0xA0};
    DataBuffer out;
    EXPECT_FALSE(conv.convert(c.codePage, 1200, bytes, 4, out));
    EXPECT_EQ(contentOf(out), units({0}));

    const Bytes text = units({0x41, 0, 0x3042});
    DataBuffer back;
    EXPECT_FALSE(conv.convert(1200, c.codePage, text.data(), 6, back));
    EXPECT_EQ(contentOf(back), Bytes({0}));
  }
  EXPECT_EQ(cache.getDecodeCount(), 0u);
}

TEST(CodePageCache, DecodesATableOncePerDirection) {
  CodePageCache cache;
  EncodingConvert conv(&cache);
  const uint8_t euro = 0x80;
  const Bytes unit = units({0x20AC});
  DataBuffer out;

  EXPECT_TRUE(conv.convert(1252, 1200, &euro, 1, out));
  EXPECT_EQ(cache.getDecodeCount(), 1u);
  EXPECT_TRUE(conv.convert(1252, 1200, &euro, 1, out));
  EXPECT_EQ(cache.getDecodeCount(), 1u);

  EXPECT_TRUE(conv.convert(1200, 1252, unit.data(), 2, out));
  EXPECT_EQ(cache.getDecodeCount(), 2u);
  EXPECT_TRUE(conv.convert(1200, 1252, unit.data(), 2, out));
  EXPECT_EQ(cache.getDecodeCount(), 2u);
  EXPECT_EQ(contentOf(out), Bytes({0xAC, 0x20, 0xAC, 0x20, 0x80, 0x80}));

  // 936 and 52936 share their tables; numbers outside the list have none.
  EXPECT_EQ(cache.fromUnicode(936), cache.fromUnicode(52936));
  EXPECT_EQ(cache.toUnicodeMulti(936), cache.toUnicodeMulti(52936));
  EXPECT_EQ(cache.fromUnicode(28600), nullptr);
  EXPECT_EQ(cache.toUnicodeSingle(932), nullptr);
  EXPECT_EQ(cache.toUnicodeMulti(1252), nullptr);
}

TEST(CodePageCache, ThreadsShareOneLoadOfEachTable) {
  CodePageCache cache;
  constexpr int kThreads = 8;
  std::vector<Bytes> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cache, &results, t] {
      EncodingConvert conv(&cache);
      const uint8_t text[] = {'a', 0xE9, 0x80, 0x9F};
      DataBuffer wide, back;
      conv.convert(1252, 1200, text, 4, wide);
      conv.convert(1200, 1252, wide.getData(), static_cast<int>(wide.getSize()), back);
      results[t] = contentOf(back);
    });
  }
  for (std::thread& th : threads) th.join();
  for (const Bytes& r : results) EXPECT_EQ(r, Bytes({'a', 0xE9, 0x80, 0x9F}));
  EXPECT_EQ(cache.getDecodeCount(), 2u);
}

// A small double-byte table for the multi-byte code pages, which carry no data of their own:
// ASCII-compatible, byte 0xA1 -> U+FF61, codes 0x8140 -> U+3000 and 0x82A0 -> U+3041.
const char* doubleByteText(int codePage) {
  static const std::string text = rawTableText({
      'a', 'u',
      0xA1, 0x61, 0xFF,        // byte 0xA1, unit 0xFF61
      0x00,
      0x40, 0x81, 0x00, 0x30,  // code 0x8140, unit 0x3000
      0x60, 0x01, 0x41, 0x00,  // code 0x82A0, unit 0x3041
      0x00, 0x00,
  });
  return codePage == 932 || codePage == 936 || codePage == 10001 ? text.c_str() : nullptr;
}

TEST(CodePageCache, MultiByteTablesConvertPairsAndSingleBytes) {
  CodePageCache cache(&doubleByteText);
  for (int cp : {932, 10001}) {
    SCOPED_TRACE(cp);
    EncodingConvert conv(&cache);
    // 'A', a pair, the single byte 0xA1 (A1 81 is no pair), a pair, NUL, and a lone lead byte
    // at the end, which is dropped.
    const Bytes in = {0x41, 0x82, 0xA0, 0xA1, 0x81, 0x40, 0x00, 0x82};
    DataBuffer wide;
    EXPECT_FALSE(conv.convert(cp, 1200, in.data(), static_cast<int>(in.size()), wide));
    EXPECT_EQ(contentOf(wide), units({0x41, 0x3041, 0xFF61, 0x3000, 0}));

    const Bytes text = units({0x3041, 0x41, 0xFF61, 0x4E00, 0x3000});
    DataBuffer narrow;
    EXPECT_FALSE(conv.convert(1200, cp, text.data(), static_cast<int>(text.size()), narrow));
    EXPECT_EQ(contentOf(narrow), Bytes({0x82, 0xA0, 0x41, 0xA1, 0x81, 0x40}));
  }
  // 932 decoded its text for each direction; 10001 only once, inverting its from-Unicode table.
  EXPECT_EQ(cache.getDecodeCount(), 3u);
  EXPECT_EQ(cache.toUnicodeMulti(10001)->getCount(), 3u);

  // 52936 finds the tables of 936, although it is not itself converted.
  EXPECT_EQ(cache.fromUnicode(52936)->getCount(), 3u);
  EXPECT_EQ(cache.fromUnicode(52936), cache.fromUnicode(936));
  DataBuffer out;
  const uint8_t a = 0x41;
  EXPECT_FALSE(EncodingConvert(&cache).convert(52936, 1200, &a, 1, out));
  EXPECT_EQ(out.getSize(), 0u);
}

// ---- Against the generator ------------------------------------------------------------------

// Runs tools/gen_codepages.py once for the suite, writing a fresh table file and the plain
// mappings it was made from.
class GeneratedTables : public ::testing::Test {
 protected:
  struct Expected {
    bool asciiCompatible = false;
    std::vector<uint16_t> toUnicode;       // 256 units, 0 for none
    std::map<uint16_t, uint8_t> fromUnicode;
  };

  static void SetUpTestSuite() {
    if (std::system("python3 --version >/dev/null 2>&1") != 0) return;
    dir_ = std::filesystem::temp_directory_path() /
           ("qx_codepages_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    const std::string cmd = std::string("python3 '") + QX_SOURCE_DIR +
                            "/tools/gen_codepages.py' --output '" + (dir_ / "data.inc").string() +
                            "' --expected '" + (dir_ / "expected.txt").string() + "'";
    ran_ = std::system(cmd.c_str()) == 0;
    if (ran_) parseExpected(dir_ / "expected.txt");
  }

  static void TearDownTestSuite() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  void SetUp() override {
    if (dir_.empty()) GTEST_SKIP() << "python3 is not available";
    ASSERT_TRUE(ran_) << "the generator failed";
  }

  static void parseExpected(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    int cp = 0;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind;
      words >> kind;
      if (kind == "cp") {
        int ascii = 0;
        words >> cp >> ascii;
        expected_[cp].asciiCompatible = ascii != 0;
      } else if (kind == "to") {
        std::string w;
        while (words >> w) expected_[cp].toUnicode.push_back(static_cast<uint16_t>(std::stoul(w, nullptr, 16)));
      } else if (kind == "from") {
        std::string w;
        while (words >> w) {
          const size_t colon = w.find(':');
          expected_[cp].fromUnicode[static_cast<uint16_t>(std::stoul(w.substr(0, colon), nullptr, 16))] =
              static_cast<uint8_t>(std::stoul(w.substr(colon + 1), nullptr, 16));
        }
      }
    }
  }

  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static inline std::filesystem::path dir_;
  static inline bool ran_ = false;
  static inline std::map<int, Expected> expected_;
};

TEST_F(GeneratedTables, GeneratorReproducesTheCommittedFile) {
  const std::string committed = readFile(std::filesystem::path(QX_SOURCE_DIR) / "text/codepage_data.inc");
  ASSERT_FALSE(committed.empty());
  EXPECT_TRUE(readFile(dir_ / "data.inc") == committed)
      << "text/codepage_data.inc differs from the output of tools/gen_codepages.py";
}

TEST_F(GeneratedTables, EveryByteAndEveryUnitConvertsAsPublished) {
  ASSERT_EQ(expected_.size(), 44u);
  CodePageCache cache;
  for (const auto& [cp, e] : expected_) {
    SCOPED_TRACE("code page " + std::to_string(cp));
    ASSERT_TRUE(tableText(cp) != nullptr);
    ASSERT_EQ(e.toUnicode.size(), 256u);
    EXPECT_EQ(cache.fromUnicode(cp)->isAsciiCompatible(), e.asciiCompatible);
    EncodingConvert conv(&cache);

    // All 256 bytes at once: each mapped byte gives its unit, the others are dropped.
    Bytes all(256);
    Bytes wanted;
    bool complete = true;
    for (int b = 0; b < 256; ++b) {
      all[b] = static_cast<uint8_t>(b);
      const uint16_t u = e.toUnicode[b];
      if (b != 0 && u == 0) {
        complete = false;
        continue;
      }
      wanted.push_back(static_cast<uint8_t>(u));
      wanted.push_back(static_cast<uint8_t>(u >> 8));
    }
    DataBuffer wide;
    EXPECT_EQ(conv.convert(cp, 1200, all.data(), 256, wide), complete);
    EXPECT_EQ(contentOf(wide), wanted);

    // Every unit of the BMP at once: each mapped unit gives its byte, the others are dropped.
    // The Arabic pages first fold the Arabic-Indic digits to ASCII digits.
    const bool folds = cp == 1256 || cp == 28596;
    Bytes bmp;
    Bytes bytes;
    for (uint32_t u = 0; u <= 0xFFFF; ++u) {
      bmp.push_back(static_cast<uint8_t>(u));
      bmp.push_back(static_cast<uint8_t>(u >> 8));
      uint16_t v = static_cast<uint16_t>(u);
      if (folds && ((v >= 0x0660 && v <= 0x0669) || (v >= 0x06F0 && v <= 0x06F9))) {
        v = static_cast<uint16_t>(0x30 + (v & 0x0F));
      }
      if (v == 0) {
        bytes.push_back(0);
      } else if (auto it = e.fromUnicode.find(v); it != e.fromUnicode.end()) {
        bytes.push_back(it->second);
      }
    }
    DataBuffer narrow;
    EXPECT_FALSE(conv.convert(1200, cp, bmp.data(), static_cast<int>(bmp.size()), narrow));
    EXPECT_EQ(contentOf(narrow), bytes);
  }
}

}  // namespace
}  // namespace qx
