#include "compress/inflate_state.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compress/data_sink.h"
#include "io/data_source.h"
#include "tests/support/zlib_oracle.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;
using testkit::zlibDeflateRaw;
constexpr uint32_t kWin = InflateState2::kWindowBytes;

// ---- Fixtures made in code ------------------------------------------------------------------

// Deflate bit writer: fields go in least significant bit first; Huffman codes most significant
// bit first (RFC 1951, 3.1.1).
class BitWriter {
 public:
  void bits(uint64_t value, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) bit((value >> i) & 1);
  }
  void code(uint32_t code, uint32_t len) {
    for (uint32_t i = len; i-- > 0;) bit((code >> i) & 1);
  }
  void alignToByte() {
    while (numBits_ % 8) bit(0);
  }
  void byte(uint8_t b) { bits(b, 8); }
  Bytes bytes() const { return out_; }

 private:
  void bit(uint32_t b) {
    if (numBits_ % 8 == 0) out_.push_back(0);
    out_.back() |= static_cast<uint8_t>(b << (numBits_ % 8));
    numBits_++;
  }
  Bytes out_;
  uint32_t numBits_ = 0;
};

// Canonical codes of RFC 1951 3.2.2 for the given lengths.
std::vector<uint32_t> canonicalCodes(const std::vector<uint8_t>& lengths) {
  uint32_t count[16] = {}, next[16] = {};
  for (uint8_t l : lengths) count[l]++;
  count[0] = 0;
  uint32_t code = 0;
  for (int b = 1; b < 16; ++b) next[b] = code = (code + count[b - 1]) << 1;
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

// A Huffman code of one block: symbol -> code, from lengths.
struct Code {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
  explicit Code(std::vector<uint8_t> l) : lengths(std::move(l)), codes(canonicalCodes(lengths)) {}
  void put(BitWriter& w, uint32_t sym) const { w.code(codes[sym], lengths[sym]); }
};

Code fixedLitlen() {
  std::vector<uint8_t> l(288);
  for (int s = 0; s < 288; ++s) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return Code(l);
}
Code fixedDistance() { return Code(std::vector<uint8_t>(30, 5)); }

// A code-length code with every symbol 0..18 present (13 of 4 bits, 6 of 5 bits: complete).
const Code& fullPrecode() {
  static const Code c([] {
    std::vector<uint8_t> l(19, 4);
    for (int s = 13; s < 19; ++s) l[s] = 5;
    return l;
  }());
  return c;
}

// One entry of a dynamic header's length list: a code-length symbol and its extra bits.
struct LenSym {
  uint32_t sym;
  uint32_t extra = 0;
};

// Writes a dynamic block header (BFINAL, BTYPE 2, HLIT, HDIST, HCLEN 19, the precode lengths
// and then `syms` coded with fullPrecode()).
void dynamicHeader(BitWriter& w, bool final, uint32_t numLitlen, uint32_t numDistance,
                   const std::vector<LenSym>& syms) {
  static const uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                    11, 4,  12, 3, 13, 2, 14, 1, 15};
  w.bits(final, 1);            // BFINAL
  w.bits(2, 2);                // BTYPE: dynamic
  w.bits(numLitlen - 257, 5);  // HLIT
  w.bits(numDistance - 1, 5);  // HDIST
  w.bits(19 - 4, 4);           // HCLEN: all 19 precode lengths follow
  for (int i = 0; i < 19; ++i) w.bits(fullPrecode().lengths[order[i]], 3);
  for (const LenSym& s : syms) {
    fullPrecode().put(w, s.sym);
    if (s.sym == 16) w.bits(s.extra, 2);
    if (s.sym == 17) w.bits(s.extra, 3);
    if (s.sym == 18) w.bits(s.extra, 7);
  }
}

// The plain length list of litlen then distance lengths, one symbol per length.
std::vector<LenSym> plainLengths(const std::vector<uint8_t>& litlen,
                                 const std::vector<uint8_t>& dist) {
  std::vector<LenSym> v;
  for (uint8_t l : litlen) v.push_back({l});
  for (uint8_t l : dist) v.push_back({l});
  return v;
}

// Litlen lengths where every symbol 0..285 has a code: 0..255 and 256..285 in a complete code.
std::vector<uint8_t> fullLitlenLengths() {
  // 286 symbols: 226 of 8 bits and 60 of 9 bits: 226/256 + 60/512 = 1.
  std::vector<uint8_t> l(286, 8);
  for (int s = 0; s < 60; ++s) l[s] = 9;
  return l;
}

// A non-final stored block holding n bytes of `fill` (n <= 65535).
void storedBlock(BitWriter& w, bool final, const Bytes& data) {
  w.bits(final, 1);  // BFINAL
  w.bits(0, 2);      // BTYPE: stored
  w.alignToByte();
  w.bits(static_cast<uint32_t>(data.size()), 16);            // LEN
  w.bits(~static_cast<uint32_t>(data.size()) & 0xFFFF, 16);  // NLEN
  for (uint8_t b : data) w.byte(b);
}

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed + i / 251) & 0xFF);
  return b;
}

struct Result {
  Bytes out;
  std::vector<uint32_t> pieces;
  InflateStop stop;
  bool failed;
};

// Decodes with the input at the very end of its allocation plus the 4 spare zero bytes, so a
// read beyond them is a heap overflow under the sanitizer build.
Result inflateMem(const Bytes& stream) {
  Bytes input(stream);
  input.resize(stream.size() + InflateState2::kInputSpareBytes, 0);
  input.shrink_to_fit();
  MemoryDataSink sink;
  auto dec = std::make_unique<InflateState2>();
  dec->setSink(&sink);
  dec->inflateMemory(input.data(), static_cast<uint32_t>(stream.size()));
  return {sink.bytes(), sink.pieces(), dec->stopReason(), dec->hasFailed()};
}

// A source that hands out its bytes in small random portions and then reports the end like a
// file (true with 0 bytes) or like a memory source (false).
class DribbleSource : public DataSource {
 public:
  DribbleSource(const Bytes& data, uint32_t seed, bool endWithFalse)
      : data_(data), rng_(seed), endWithFalse_(endWithFalse) {}
  bool readSource(void* buf, uint32_t maxBytes, uint32_t* nBytesRead, LogBase*) override {
    size_t left = data_.size() - pos_;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>({left, maxBytes, 1 + rng_() % 5000}));
    if (nBytesRead) *nBytesRead = n;
    if (n == 0) return !endWithFalse_;
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  const Bytes& data_;
  size_t pos_ = 0;
  std::mt19937 rng_;
  bool endWithFalse_;
};

Result inflateSrc(const Bytes& stream, uint32_t seed) {
  DribbleSource src(stream, seed, seed & 1);
  MemoryDataSink sink;
  auto dec = std::make_unique<InflateState2>();
  dec->setSink(&sink);
  EXPECT_TRUE(dec->inflateSource(src));
  return {sink.bytes(), sink.pieces(), dec->stopReason(), dec->hasFailed()};
}

// zlib's raw inflate as the oracle for how far a damaged stream decodes.
Bytes zlibInflatePartial(const Bytes& in) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  Bytes out;
  uint8_t buf[65536];
  z.next_in = const_cast<uint8_t*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    z.next_out = buf;
    z.avail_out = sizeof buf;
    int r = ::inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    if (r != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  inflateEnd(&z);
  return out;
}

// Test data of several kinds.
enum class Kind { kText, kBinary, kRandom, kRuns };
Bytes makeData(Kind kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(n);
  static const char* words[] = {"the ",    "deflate ", "window ", "of ",  "a ",      "stream ",
                                "block\n", "Huffman ", "code ",   "and ", "length ", "distance ",
                                "int ",    "return ",  "{\n  ",   "}\n",  "x = y;",  "0x1F, "};
  switch (kind) {
    case Kind::kText:
      while (b.size() < n) {
        const char* w = words[rng() % 18];
        b.insert(b.end(), w, w + std::strlen(w));
      }
      break;
    case Kind::kBinary:
      // Records with slowly changing integers, like tables in an executable.
      for (uint32_t v = seed; b.size() < n; v += rng() % 8) {
        uint32_t rec[4] = {v, v * 3, 0, rng() % 4 == 0 ? static_cast<uint32_t>(rng()) : 0x1000u};
        b.insert(b.end(), reinterpret_cast<uint8_t*>(rec), reinterpret_cast<uint8_t*>(rec) + 16);
      }
      break;
    case Kind::kRandom:
      while (b.size() < n) b.push_back(static_cast<uint8_t>(rng()));
      break;
    case Kind::kRuns:
      while (b.size() < n) b.insert(b.end(), 1 + rng() % 600, static_cast<uint8_t>(rng() % 3));
      break;
  }
  b.resize(n);
  return b;
}

void expectPieces(const Result& r) {
  for (size_t i = 0; i + 1 < r.pieces.size(); ++i) ASSERT_EQ(r.pieces[i], kWin) << "piece " << i;
  if (!r.pieces.empty()) {
    EXPECT_GT(r.pieces.back(), 0u);
    EXPECT_LE(r.pieces.back(), kWin);
  }
}

// ---- Differential tests against zlib ----------------------------------------------------------

TEST(InflateState2, DecodesZlibStreamsOfEveryParameterSet) {
  std::mt19937 rng(12345);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const Kind kinds[] = {Kind::kText, Kind::kBinary, Kind::kRandom, Kind::kRuns};
  for (int level = 0; level <= 9; ++level) {
    for (int strategy : strategies) {
      for (Kind kind : kinds) {
        for (int rep = 0; rep < 12; ++rep) {
          // Mostly short streams, where the careful loop matters, some across many windows.
          size_t n = rep < 6 ? rng() % 300 : rep < 11 ? rng() % 70000 : 100000 + rng() % 150000;
          int memLevel = 1 + static_cast<int>(rng() % 9);
          int windowBits = 9 + static_cast<int>(rng() % 7);
          Bytes data = makeData(kind, n, static_cast<uint32_t>(rng()));
          Bytes z = zlibDeflateRaw(data, level, strategy, memLevel, windowBits);
          SCOPED_TRACE(::testing::Message()
                       << "level " << level << " strategy " << strategy << " kind "
                       << static_cast<int>(kind) << " size " << n << " memLevel " << memLevel
                       << " windowBits " << windowBits);
          Result r = inflateMem(z);
          ASSERT_EQ(r.stop, InflateStop::kDone);
          ASSERT_TRUE(r.out == data);
          expectPieces(r);
          EXPECT_FALSE(r.failed);
        }
      }
    }
  }
}

TEST(InflateState2, DecodesLargeStreams) {
  struct Case {
    const char* name;
    Kind kind;
    size_t n;
    int level;
  } cases[] = {
      {"text 5 MB level 6", Kind::kText, 5u << 20, 6},
      {"binary 3 MB level 9", Kind::kBinary, 3u << 20, 9},
      {"random 2 MB level 1", Kind::kRandom, 2u << 20, 1},
      {"runs 4 MB level 3", Kind::kRuns, 4u << 20, 3},
      {"text 1 MB stored", Kind::kText, 1u << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = makeData(c.kind, c.n, 7);
    Bytes z = zlibDeflateRaw(data, c.level);
    Result r = inflateMem(z);
    ASSERT_EQ(r.stop, InflateStop::kDone);
    ASSERT_TRUE(r.out == data);
    expectPieces(r);
    Result s = inflateSrc(z, 3);
    ASSERT_EQ(s.stop, InflateStop::kDone);
    ASSERT_TRUE(s.out == data);
  }
}

TEST(InflateState2, SourceModeMatchesMemoryMode) {
  // Valid, truncated and damaged streams: both modes must stop at the same point.
  std::mt19937 rng(99);
  for (int i = 0; i < 60; ++i) {
    Bytes data = makeData(static_cast<Kind>(i % 4), 1000 + rng() % 150000, i);
    Bytes z = zlibDeflateRaw(data, i % 10);
    if (i % 3 == 1) z.resize(rng() % z.size());
    if (i % 3 == 2) z[rng() % z.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    SCOPED_TRACE(i);
    Result m = inflateMem(z);
    Result s = inflateSrc(z, i);
    EXPECT_EQ(m.stop, s.stop);
    EXPECT_TRUE(m.out == s.out);
    EXPECT_EQ(m.pieces, s.pieces);
  }
}

// ---- Truncation and damage ----------------------------------------------------------------------

TEST(InflateState2, TruncatedStreamKeepsOnlyWholeWindows) {
  Bytes data = makeData(Kind::kText, 200000, 5);
  Bytes full = zlibDeflateRaw(data, 6);
  // Every cut in the first and last bytes, and a sweep through the middle.
  std::vector<size_t> cuts;
  for (size_t c = 1; c < 64; ++c) cuts.push_back(c);
  for (size_t c = 64; c < full.size() - 64; c += 97) cuts.push_back(c);
  for (size_t c = full.size() - 64; c < full.size(); ++c) cuts.push_back(c);
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    Bytes z(full.begin(), full.begin() + cut);
    Result r = inflateMem(z);
    Bytes partial = zlibInflatePartial(z);
    ASSERT_EQ(r.out.size() % kWin, 0u);
    EXPECT_FALSE(r.failed);
    // The 4 spare bytes may complete a window zlib could not, never lose one it completed.
    ASSERT_GE(r.out.size(), partial.size() / kWin * kWin);
    ASSERT_LE(r.out.size(), (partial.size() / kWin + 1) * kWin);
    size_t common = std::min(r.out.size(), partial.size());
    ASSERT_TRUE(std::equal(r.out.begin(), r.out.begin() + common, partial.begin()));
    if (r.out.size() < data.size()) {
      EXPECT_NE(r.stop, InflateStop::kDone);
    }
  }
}

TEST(InflateState2, TrailingDataIsIgnored) {
  Bytes data = makeData(Kind::kText, 70000, 1);
  Bytes z = zlibDeflateRaw(data, 6);
  Bytes clean = inflateMem(z).out;
  for (uint8_t fill : {0x00, 0xFF, 0x5A}) {
    Bytes withTail = z;
    withTail.insert(withTail.end(), 1000, fill);
    Result r = inflateMem(withTail);
    EXPECT_EQ(r.stop, InflateStop::kDone);
    EXPECT_TRUE(r.out == clean);
  }
}

// ---- Hand-made streams
// ----------------------------------------------------------------------------

TEST(InflateState2, StoredBlockBoundaries) {
  struct Case {
    const char* name;
    std::vector<size_t> blocks;  // stored block sizes; the last block is final
    std::vector<uint32_t> pieces;
  } cases[] = {
      {"empty final stored block", {0}, {}},
      {"exactly two windows, no empty third piece", {65535, 1}, {kWin, kWin}},
      {"one byte over a window", {32769}, {kWin, 1}},
      {"empty blocks around data", {0, 5, 0}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    Bytes expected;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      Bytes d = pattern(c.blocks[i], static_cast<uint32_t>(i));
      storedBlock(w, i + 1 == c.blocks.size(), d);
      expected.insert(expected.end(), d.begin(), d.end());
    }
    Result r = inflateMem(w.bytes());
    EXPECT_EQ(r.stop, InflateStop::kDone);
    EXPECT_EQ(r.pieces, c.pieces);
    EXPECT_TRUE(r.out == expected);
  }
}

TEST(InflateState2, BackReferencesBeforeTheStartCopyZeros) {
  struct Case {
    const char* name;
    uint32_t distanceCode, distanceExtra, numExtraBits;
  } cases[] = {
      {"distance 1", 0, 0, 0},
      {"distance 32768", 29, 8191, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Code lit = fixedLitlen(), dist = fixedDistance();
    BitWriter w;
    w.bits(1, 1);  // BFINAL
    w.bits(1, 2);  // BTYPE: fixed
    lit.put(w, 'A');
    lit.put(w, 258);              // length 4
    dist.put(w, c.distanceCode);  // distance code
    w.bits(c.distanceExtra, c.numExtraBits);
    lit.put(w, 'B');
    lit.put(w, 256);  // end of block
    Result r = inflateMem(w.bytes());
    EXPECT_EQ(r.stop, InflateStop::kDone);
    Bytes expected =
        c.distanceCode == 0 ? Bytes{'A', 'A', 'A', 'A', 'A', 'B'} : Bytes{'A', 0, 0, 0, 0, 'B'};
    EXPECT_TRUE(r.out == expected);
  }
}

// Streams that start with 40,000 stored bytes (one full window is written) and then meet a
// fault: exactly the first window must remain and decoding must stop.
TEST(InflateState2, FaultsKeepTheWindowsBefore) {
  Bytes prefix = pattern(40000, 3);
  auto withPrefix = [&](auto writeRest) {
    BitWriter w;
    storedBlock(w, false, prefix);
    writeRest(w);
    return w.bytes();
  };
  const Code lit = fixedLitlen(), dist = fixedDistance();
  std::vector<uint8_t> litlen = fullLitlenLengths();
  struct Case {
    const char* name;
    Bytes stream;
    InflateStop stop;
  } cases[] = {
      {"fixed block with symbol 286", withPrefix([&](BitWriter& w) {
         w.bits(1, 1), w.bits(1, 2);  // BFINAL, BTYPE fixed
         lit.put(w, 286);
         dist.put(w, 0);
         lit.put(w, 256);
       }),
       InflateStop::kBadData},
      {"fixed block with symbol 287", withPrefix([&](BitWriter& w) {
         w.bits(1, 1), w.bits(1, 2);
         lit.put(w, 287);
         dist.put(w, 0);
         lit.put(w, 256);
       }),
       InflateStop::kBadData},
      {"fixed block with distance code 30", withPrefix([&](BitWriter& w) {
         w.bits(1, 1), w.bits(1, 2);
         lit.put(w, 257);
         w.code(30, 5);  // distance code 30
         lit.put(w, 256);
       }),
       InflateStop::kBadData},
      {"block type 3", withPrefix([&](BitWriter& w) {
         w.bits(1, 1), w.bits(3, 2);
         w.bits(0, 16);
       }),
       InflateStop::kBadData},
      {"stored LEN does not match NLEN", withPrefix([&](BitWriter& w) {
         w.bits(1, 1), w.bits(0, 2);
         w.alignToByte();
         w.bits(5, 16), w.bits(0xFFFF, 16);  // NLEN should be 0xFFFA
         w.bits(0, 40);
       }),
       InflateStop::kBadData},
      {"over-subscribed code-length code", withPrefix([&](BitWriter& w) {
         w.bits(1, 1), w.bits(2, 2);
         w.bits(0, 5), w.bits(0, 5), w.bits(0, 4);                // HLIT 257, HDIST 1, HCLEN 4
         w.bits(1, 3), w.bits(1, 3), w.bits(1, 3), w.bits(0, 3);  // three 1-bit codes
         w.bits(0, 64);
       }),
       InflateStop::kBadData},
      {"incomplete code-length code", withPrefix([&](BitWriter& w) {
         w.bits(1, 1), w.bits(2, 2);
         w.bits(0, 5), w.bits(0, 5), w.bits(0, 4);
         w.bits(2, 3), w.bits(2, 3), w.bits(0, 3), w.bits(0, 3);  // two 2-bit codes
         w.bits(0, 64);
       }),
       InflateStop::kBadData},
      {"over-subscribed litlen code", withPrefix([&](BitWriter& w) {
         std::vector<uint8_t> l = litlen;
         l[0] = 1, l[1] = 1;  // adds to a full code
         dynamicHeader(w, true, 286, 1, plainLengths(l, {1}));
         w.bits(0, 64);
       }),
       InflateStop::kBadData},
      {"incomplete litlen code", withPrefix([&](BitWriter& w) {
         std::vector<uint8_t> l = litlen;
         l[100] = 0;
         dynamicHeader(w, true, 286, 1, plainLengths(l, {1}));
         w.bits(0, 64);
       }),
       InflateStop::kBadData},
      {"empty litlen code", withPrefix([&](BitWriter& w) {
         // 138 + 119 zeros: all 257 litlen lengths, then one distance length.
         dynamicHeader(w, true, 257, 1, {{18, 127}, {18, 108}, {1}});
         w.bits(0, 64);
       }),
       InflateStop::kBadData},
      {"over-subscribed distance code", withPrefix([&](BitWriter& w) {
         dynamicHeader(w, true, 286, 3, plainLengths(litlen, {1, 1, 1}));
         w.bits(0, 64);
       }),
       InflateStop::kBadData},
      {"repeat past the last length", withPrefix([&](BitWriter& w) {
         std::vector<LenSym> s = plainLengths(litlen, {});
         s.push_back({18, 10});  // 21 zeros where 1 distance length is left
         dynamicHeader(w, true, 286, 1, s);
         w.bits(0, 64);
       }),
       InflateStop::kBadData},
      {"repeat one past the last length", withPrefix([&](BitWriter& w) {
         // 285 lengths, then 3 copies where 2 are left (286 litlen + 1 distance).
         std::vector<LenSym> s(litlen.begin(), litlen.end() - 1);
         s.push_back({16, 0});
         dynamicHeader(w, true, 286, 1, s);
         w.bits(0, 64);
       }),
       InflateStop::kBadData},
      {"input ends inside a stored block",
       [&] {
         Bytes b = withPrefix([&](BitWriter& w) { storedBlock(w, true, pattern(1000, 1)); });
         b.resize(b.size() - 900);
         return b;
       }(),
       InflateStop::kTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = inflateMem(c.stream);
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_FALSE(r.failed);
    ASSERT_EQ(r.pieces, std::vector<uint32_t>{kWin});
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), prefix.begin()));
  }
}

// A literal that completes the window, then a fault in the very next code: the completed
// window was decoded before the fault and must be written. (The decoder's fast path takes a
// literal and the following code in one step, so this is where a full window can be lost.)
TEST(InflateState2, WindowCompletedJustBeforeAFaultIsWritten) {
  const Code lit = fixedLitlen(), dist = fixedDistance();
  Bytes prefix = pattern(kWin - 1, 7);
  struct Case {
    const char* name;
    void (*writeFault)(BitWriter&, const Code&, const Code&);
  } cases[] = {
      {"literal/length symbol 286",
       [](BitWriter& w, const Code& l, const Code&) { l.put(w, 286); }},
      {"distance code 31",
       [](BitWriter& w, const Code& l, const Code&) {
         l.put(w, 257);
         w.code(31, 5);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    storedBlock(w, false, prefix);
    w.bits(1, 1), w.bits(1, 2);  // BFINAL, BTYPE fixed
    lit.put(w, 'z');             // byte 32,768
    c.writeFault(w, lit, dist);
    for (int i = 0; i < 32; ++i) w.byte(0);  // enough input behind the fault for the fast path
    Result r = inflateMem(w.bytes());
    EXPECT_EQ(r.stop, InflateStop::kBadData);
    ASSERT_EQ(r.pieces, std::vector<uint32_t>{kWin});
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), r.out.begin()));
    EXPECT_EQ(r.out.back(), 'z');
  }
}

// Dynamic blocks that are valid deflate even though some codes are incomplete or empty.
TEST(InflateState2, DynamicHeaderEdgeCases) {
  const std::vector<uint8_t> full = fullLitlenLengths();
  // Symbols 0..2 without a code; their 3/512 of code space goes to symbols 3..5 (9 -> 8 bits).
  std::vector<uint8_t> noLow = full;
  noLow[0] = noLow[1] = noLow[2] = 0;
  noLow[3] = noLow[4] = noLow[5] = 8;
  // The last three lengths (two litlen, one distance) as one repeat of the previous 8.
  std::vector<LenSym> repeatToEnd(full.begin(), full.end() - 2);
  repeatToEnd.push_back({16, 0});
  std::vector<LenSym> leading16 = {{16, 0}};  // 3 copies of the "previous" length, 0
  for (size_t i = 3; i < noLow.size(); ++i) leading16.push_back({noLow[i]});
  leading16.push_back({1});

  struct Case {
    const char* name;
    std::vector<uint8_t> litlen;  // the litlen lengths the header defines
    std::vector<LenSym> header;   // the header's length symbols
    uint32_t distanceBits;        // bits of distance code 0 (0: no distance code)
    bool useMatch;                // 'a', a match of length 3 at distance 1, 'b'
    InflateStop stop;
    Bytes expected;
  } cases[] = {
      {"single distance code of length 2 (incomplete)",
       full,
       plainLengths(full, {2}),
       2,
       true,
       InflateStop::kDone,
       {'a', 'a', 'a', 'a', 'b'}},
      {"literal-only block, one zero-length distance code",
       full,
       plainLengths(full, {0}),
       0,
       false,
       InflateStop::kDone,
       {'a', 'b'}},
      {"empty distance code used by a match",
       full,
       plainLengths(full, {0}),
       0,
       true,
       InflateStop::kBadData,
       {}},
      {"repeat ending exactly at the last length",
       full,
       repeatToEnd,
       8,
       true,
       InflateStop::kDone,
       {'a', 'a', 'a', 'a', 'b'}},
      {"leading 16 repeats zero",
       noLow,
       leading16,
       1,
       true,
       InflateStop::kDone,
       {'a', 'a', 'a', 'a', 'b'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Code lit(c.litlen);
    BitWriter w;
    dynamicHeader(w, true, 286, 1, c.header);
    lit.put(w, 'a');
    if (c.useMatch) {
      lit.put(w, 257);            // length 3
      w.code(0, c.distanceBits);  // distance code 0: distance 1
    }
    lit.put(w, 'b');
    lit.put(w, 256);  // end of block
    Result r = inflateMem(w.bytes());
    EXPECT_EQ(r.stop, c.stop);
    EXPECT_TRUE(r.out == c.expected);
  }
}

// The input's end: a field may start up to bit 16 * (size / 2 + 1), so the spare bytes after
// an even-sized input give 2 more stored bytes and after an odd-sized one 1; they are zeros
// here and are decoded like any other bytes.
TEST(InflateState2, SpareBytesAfterTheInputDecodeLikeAnyOther) {
  struct Case {
    const char* name;
    uint32_t len;       // LEN of a final stored block
    size_t bytesGiven;  // data bytes present
    InflateStop stop;
    Bytes expected;
  } cases[] = {
      {"even size: 2 spare bytes complete the block", 3, 1, InflateStop::kDone, {0xAB, 0, 0}},
      {"even size: a third is past the limit", 4, 1, InflateStop::kTruncated, {}},
      {"odd size: 1 spare byte completes the block", 1, 0, InflateStop::kDone, {0}},
      {"odd size: a second is past the limit", 2, 0, InflateStop::kTruncated, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    w.bits(1, 1), w.bits(0, 2);  // BFINAL, BTYPE stored
    w.alignToByte();
    w.bits(c.len, 16), w.bits(~c.len & 0xFFFF, 16);  // LEN, NLEN
    for (size_t i = 0; i < c.bytesGiven; ++i) w.byte(0xAB);
    Result m = inflateMem(w.bytes());
    EXPECT_EQ(m.stop, c.stop);
    EXPECT_TRUE(m.out == c.expected);
    Result s = inflateSrc(w.bytes(), 1);
    EXPECT_EQ(s.stop, c.stop);
    EXPECT_TRUE(s.out == c.expected);
  }
}

TEST(InflateState2, SinkWithoutRoomStopsDecoding) {
  Bytes data = makeData(Kind::kText, 100000, 2);
  Bytes z = zlibDeflateRaw(data, 6);
  Bytes input = z;
  input.resize(z.size() + 4, 0);
  struct Case {
    const char* name;
    uint32_t room;
    bool refuse;
    size_t expectedBytes;
  } cases[] = {
      {"room for one window less a byte", kWin - 1, false, 0},
      {"roomAvailable answers false", 0, true, 0},
      {"room for a full window: all of it", kWin, false, data.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDataSink sink;
    sink.setRoom(c.room);
    if (c.refuse) sink.refuseRoom();
    auto dec = std::make_unique<InflateState2>();
    dec->setSink(&sink);
    dec->inflateMemory(input.data(), static_cast<uint32_t>(z.size()));
    EXPECT_EQ(sink.bytes().size(), c.expectedBytes);
    EXPECT_EQ(dec->stopReason(), c.expectedBytes ? InflateStop::kDone : InflateStop::kNoRoom);
  }
  // No sink at all: nothing to write to, no crash.
  auto dec = std::make_unique<InflateState2>();
  dec->inflateMemory(input.data(), static_cast<uint32_t>(z.size()));
  EXPECT_EQ(dec->stopReason(), InflateStop::kNoRoom);
}

TEST(InflateState2, EachCallDecodesAFreshStream) {
  // A stream whose first match reaches before its start must see zeros even when the same
  // decoder decoded other data before.
  Bytes first = zlibDeflateRaw(makeData(Kind::kRandom, 50000, 4), 6);
  Code lit = fixedLitlen(), dist = fixedDistance();
  BitWriter w;
  w.bits(1, 1), w.bits(1, 2);
  lit.put(w, 265);  // length 11 + 1 extra bit
  w.bits(0, 1);
  dist.put(w, 29);  // distance 24577 + 13 extra bits
  w.bits(100, 13);
  lit.put(w, 256);
  Bytes second = w.bytes();
  Bytes a = first, b = second;
  a.resize(a.size() + 4, 0), b.resize(b.size() + 4, 0);
  MemoryDataSink s1, s2;
  auto dec = std::make_unique<InflateState2>();
  dec->setSink(&s1);
  dec->inflateMemory(a.data(), static_cast<uint32_t>(first.size()));
  dec->setSink(&s2);
  dec->inflateMemory(b.data(), static_cast<uint32_t>(second.size()));
  EXPECT_EQ(dec->stopReason(), InflateStop::kDone);
  EXPECT_TRUE(s2.bytes() == Bytes(11, 0));
}

TEST(InflateState2, EmptyInputIsATruncatedStreamInBothModes) {
  // No bytes hold no block header: nothing is written and both modes say the stream was cut.
  MemoryDataSink sink;
  auto dec = std::make_unique<InflateState2>();
  dec->setSink(&sink);
  uint8_t spare[4] = {};
  dec->inflateMemory(nullptr, 10);
  EXPECT_EQ(dec->stopReason(), InflateStop::kTruncated);
  dec->inflateMemory(spare, 0);
  EXPECT_EQ(dec->stopReason(), InflateStop::kTruncated);
  EXPECT_TRUE(sink.pieces().empty());
  for (uint32_t seed : {0u, 1u}) {  // the source ends with true and 0 bytes, or with false
    Result r = inflateSrc(Bytes{}, seed);
    EXPECT_EQ(r.stop, InflateStop::kTruncated);
    EXPECT_TRUE(r.pieces.empty());
  }
}

// ---- Match copies ------------------------------------------------------------------------------

// Fixed-code blocks of literals and matches chosen to reach every copy path: every distance from
// 1 to 40 (the overlapping copies), distances around 16 and 32,768, lengths 3 to 258, matches
// that reach before the stream's start, and matches that cross the 32 KB window boundaries and
// the end of the decoder's two-window ring. The streams end at different points around those
// boundaries, and their last matches, decoded by the careful loop at the input's end, cross
// those boundaries too. The expected
// output comes from a byte-by-byte model of the tokens.
TEST(InflateState2, MatchCopiesOfEveryDistanceAcrossWindowBoundaries) {
  static const uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint16_t kDistBase[30] = {
      1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  auto symbolOf = [](const uint16_t* base, int n, uint32_t v) {
    int i = n - 1;
    while (base[i] > v) --i;
    return i;
  };
  // The extra bits of symbol i cover the values up to the next base (`end` after the last).
  auto extraBits = [](const uint16_t* base, int n, uint32_t end, int i) {
    uint32_t next = i + 1 < n ? base[i + 1] : end;
    uint32_t bits = 0;
    while ((1u << bits) < next - base[i]) ++bits;
    return bits;
  };
  const Code litlen = fixedLitlen(), dist = fixedDistance();
  std::mt19937 rng(4242);
  // Ends spread over a match length past the ring's end, and around later window ends.
  std::vector<uint32_t> ends = {65536 - 258, 65536 - 7, 65536, 98304 - 3, 98304 + 9, 131072 + 1};
  for (uint32_t k = 0; k < 12; ++k) ends.push_back(65536 + 20 + 23 * k);
  for (uint32_t target : ends) {
    SCOPED_TRACE(target);
    Bytes expected;
    BitWriter w;
    w.bits(1, 1);  // BFINAL
    w.bits(1, 2);  // fixed codes
    uint32_t step = 0;
    while (expected.size() < target) {
      const uint32_t pos = static_cast<uint32_t>(expected.size());
      ++step;
      // The last kilobyte is long overlapping matches: the careful loop at the input's end
      // copies them across the boundary near the target.
      const bool tail = pos + 1024 >= target;
      if (!tail && rng() % 3 == 0) {
        const uint8_t lit = static_cast<uint8_t>(rng());
        litlen.put(w, lit);
        expected.push_back(lit);
        continue;
      }
      uint32_t d = step % 4 == 0   ? 1 + step / 4 % 40
                   : step % 4 == 1 ? 14 + rng() % 5
                   : step % 4 == 2 ? 32768 - rng() % 40
                                   : 1 + rng() % 32768;
      if (tail) d = 1 + step % 8;
      uint32_t len = tail || rng() % 4 == 0 ? 258 : 3 + rng() % 256;
      len = std::min(len, std::max(3u, target - pos));
      const int ls = symbolOf(kLengthBase, 29, len);
      litlen.put(w, 257 + ls);
      w.bits(len - kLengthBase[ls], extraBits(kLengthBase, 29, 259, ls));
      const int ds = symbolOf(kDistBase, 30, d);
      dist.put(w, ds);
      w.bits(d - kDistBase[ds], extraBits(kDistBase, 30, 32769, ds));
      for (uint32_t i = 0; i < len; ++i) {  // before the start: zeros
        const int64_t from = int64_t{pos} + i - d;
        expected.push_back(from < 0 ? 0 : expected[static_cast<size_t>(from)]);
      }
    }
    litlen.put(w, 256);
    const Bytes stream = w.bytes();
    Result m = inflateMem(stream);
    ASSERT_EQ(m.stop, InflateStop::kDone);
    ASSERT_TRUE(m.out == expected);
    expectPieces(m);
    Result src = inflateSrc(stream, target);
    EXPECT_EQ(src.stop, InflateStop::kDone);
    EXPECT_TRUE(src.out == expected);
  }
}

// ---- Random codes ------------------------------------------------------------------------------

// A random complete prefix code for `numSyms` symbols with lengths up to 15: split random
// leaves (preferring deep ones, so that 13- to 15-bit codes are common) until there are enough.
std::vector<uint8_t> randomCompleteLengths(uint32_t numSyms, std::mt19937& rng) {
  std::vector<uint8_t> leaves = {0};
  while (leaves.size() < numSyms) {
    size_t pick = rng() % leaves.size();
    for (int tries = 0; tries < 3; ++tries) {
      size_t other = rng() % leaves.size();
      if (leaves[other] > leaves[pick]) pick = other;
    }
    if (leaves[pick] >= 15) {
      // Split the shallowest leaf instead.
      pick = std::min_element(leaves.begin(), leaves.end()) - leaves.begin();
    }
    leaves[pick]++;
    leaves.push_back(leaves[pick]);
  }
  std::shuffle(leaves.begin(), leaves.end(), rng);
  return leaves;
}

// Dynamic blocks with random long codes, every length and distance code and random extra bits:
// the output must be exactly what the tokens describe (matches before the start read zeros).
TEST(InflateState2, RandomCodesDecodeExactly) {
  std::mt19937 rng(77);
  for (int block = 0; block < 120; ++block) {
    SCOPED_TRACE(block);
    std::vector<uint8_t> litlen = randomCompleteLengths(286, rng);
    std::vector<uint8_t> dist = randomCompleteLengths(30, rng);
    if (block % 4 == 1) dist[rng() % 30] = 0;  // an incomplete distance code is accepted
    const Code lit(litlen), dcode(dist);
    BitWriter w;
    dynamicHeader(w, true, 286, 30, plainLengths(litlen, dist));
    Bytes expected;
    // Before the stream, the window holds zeros.
    auto byteAt = [&](int64_t pos) -> uint8_t { return pos < 0 ? 0 : expected[pos]; };
    int numTokens = 100 + static_cast<int>(rng() % 3000);
    for (int t = 0; t < numTokens; ++t) {
      if (rng() % 3 == 0) {
        uint32_t b = rng() % 256;
        lit.put(w, b);
        expected.push_back(static_cast<uint8_t>(b));
        continue;
      }
      uint32_t ls = rng() % 29, ds = rng() % 30;
      if (!dist[ds]) ds = (ds + 1) % 30;
      static const uint16_t lbase[] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
      static const uint8_t lextra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
      static const uint16_t dbase[] = {
          1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
          193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
      static const uint8_t dextra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
      uint32_t lx = lextra[ls] ? rng() % (1u << lextra[ls]) : 0;
      uint32_t dx = dextra[ds] ? rng() % (1u << dextra[ds]) : 0;
      if (ls == 27 && lx == 31) lx = 30;  // 284 covers 227..257
      lit.put(w, 257 + ls);
      w.bits(lx, lextra[ls]);
      dcode.put(w, ds);
      w.bits(dx, dextra[ds]);
      uint32_t len = lbase[ls] + lx, d = dbase[ds] + dx;
      for (uint32_t i = 0; i < len; ++i) {
        int64_t from = static_cast<int64_t>(expected.size()) - d;
        expected.push_back(byteAt(from));
      }
    }
    lit.put(w, 256);
    Result r = inflateMem(w.bytes());
    ASSERT_EQ(r.stop, InflateStop::kDone);
    ASSERT_EQ(r.out.size(), expected.size());
    ASSERT_TRUE(r.out == expected);
  }
}

// ---- Hostile input
// ----------------------------------------------------------------------------------

TEST(InflateState2, RandomAndMutatedInputStaysInBounds) {
  std::mt19937 rng(2024);
  Bytes base = zlibDeflateRaw(makeData(Kind::kText, 80000, 9), 9);
  Bytes fixedBase = zlibDeflateRaw(makeData(Kind::kBinary, 40000, 9), 6, Z_FIXED);
  for (int i = 0; i < 3000; ++i) {
    Bytes in;
    if (i % 5 == 4) {
      // A valid dynamic header with random long codes, then random bits: random symbols,
      // matches reaching before the start, unused distance codes, a missing end of block.
      std::vector<uint8_t> dist = randomCompleteLengths(30, rng);
      if (rng() % 2) dist[rng() % 30] = 0;
      BitWriter w;
      dynamicHeader(w, rng() % 2, 286, 30, plainLengths(randomCompleteLengths(286, rng), dist));
      for (uint32_t n = rng() % 4000; n > 0; --n) w.byte(static_cast<uint8_t>(rng()));
      in = w.bytes();
    } else
      switch (i % 4) {
        case 0:  // random bytes; the first bits pick the block type
          in.resize(1 + rng() % 3000);
          for (auto& b : in) b = static_cast<uint8_t>(rng());
          break;
        case 1:  // random dynamic header: BTYPE 2 forced
          in.resize(1 + rng() % 600);
          for (auto& b : in) b = static_cast<uint8_t>(rng());
          in[0] = static_cast<uint8_t>((in[0] & ~6u) | 4u);
          break;
        default: {  // a valid stream with a few bytes changed
          in = (i % 4 == 2) ? base : fixedBase;
          int flips = 1 + static_cast<int>(rng() % 4);
          for (int f = 0; f < flips; ++f) in[rng() % in.size()] = static_cast<uint8_t>(rng());
          if (rng() % 2) in.resize(1 + rng() % in.size());
        }
      }
    Result r = inflateMem(in);
    ASSERT_FALSE(r.failed);
    if (r.stop != InflateStop::kDone) {
      ASSERT_EQ(r.out.size() % kWin, 0u) << i;
    }
  }
}

}  // namespace
}  // namespace qx
