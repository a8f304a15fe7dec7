/*
 * Table-driven tests pin down the converter's observable behaviour: what the UTF-8 codec's
 * decodeChar returns and consumes, the byte shapes encodeUnit writes, the base codec's empty
 * answers, and EncodingConvert::convert over byte-order marks, the UTF-16/UTF-8 pair, table code
 * pages, two-step routes and code pages outside the list. Each convert case uses a fresh converter
 * and a fresh buffer, so the expected bytes are the whole appended output and the expected flag is
 * the whole answer. Separate tests cover appending after existing content, empty input, a
 * 30000-byte round trip, and convertToAnsi under an overridden ANSI code page, whose override is
 * set back to 0 at the end.
 */
#include "text/encoding_convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codepage.h"
#include "text/data_buffer.h"

namespace qx {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the buffer's bytes into a vector, so gtest can compare whole contents and print them on
// failure.
Bytes contentOf(const DataBuffer& b) { return Bytes(b.getData(), b.getData() + b.getSize()); }

TEST(EncodingUtf8, DecodeChar) {
  struct Case {
    const char* name;
    Bytes in;
    int result;
    uint16_t unit;
  };
  // Worked examples: C3 A9 is 110 00011 plus 10 101001, which gives 0xE9. E0 9F BF would give
  // 0x7FF, which is below 0x800, so it is refused as overlong. The trailing 0x80 in the ASCII case
  // shows that only one byte is consumed.
  const Case cases[] = {
      {"ASCII", {0x41, 0x80}, 1, 0x41},
      {"NUL", {0x00}, 1, 0},
      {"two bytes", {0xC3, 0xA9}, 2, 0xE9},
      {"largest two-byte", {0xDF, 0xBF}, 2, 0x7FF},
      {"three bytes", {0xE2, 0x82, 0xAC}, 3, 0x20AC},
      {"smallest three-byte", {0xE0, 0xA0, 0x80}, 3, 0x800},
      {"surrogate accepted", {0xED, 0xA0, 0xBD}, 3, 0xD83D},
      {"largest three-byte", {0xEF, 0xBF, 0xBF}, 3, 0xFFFF},
      {"lone trail byte", {0x80}, -1, 0},
      {"overlong C0", {0xC0, 0x80}, -1, 0},
      {"overlong C1", {0xC1, 0xBF}, -1, 0},
      {"overlong E0", {0xE0, 0x9F, 0xBF}, -1, 0},
      {"bad second byte", {0xC3, 0x41}, -1, 0},
      {"bad third byte", {0xE2, 0x82, 0x41}, -1, 0},
      {"four-byte lead", {0xF0, 0x9F, 0x98, 0x80}, -1, 0},
      {"FF", {0xFF}, -1, 0},
      {"two-byte cut", {0xC3}, -2, 0},
      {"three-byte cut", {0xE2, 0x82}, -2, 0},
  };
  EncodingUtf8& codec = EncodingUtf8::instance();
  EXPECT_TRUE(codec.isMultiByte());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConvertState state;
    uint16_t unit = 0;
    // Passing the case's own size as `available` is what makes the two cut cases answer -2 instead
    // of -1.
    EXPECT_EQ(codec.decodeChar(state, c.in.data(), static_cast<int>(c.in.size()), &unit), c.result);
    // The unit is compared only on success; after -1 or -2 its value is not part of the contract.
    if (c.result > 0) {
      EXPECT_EQ(unit, c.unit);
    }
  }
}

TEST(EncodingUtf8, EncodeUnitWritesOneToThreeBytes) {
  struct Case {
    uint16_t unit;
    Bytes out;
  };
  // Worked example: 0x0800 is 0000 1000 0000 0000, split 4-6-6 into 1110 0000, 10 100000 and 10
  // 000000, which gives E0 A0 80.
  const Case cases[] = {
      {0x0000, {0x00}},
      {0x007F, {0x7F}},
      {0x0080, {0xC2, 0x80}},
      {0x07FF, {0xDF, 0xBF}},
      {0x0800, {0xE0, 0xA0, 0x80}},
      {0xD83D, {0xED, 0xA0, 0xBD}},
      {0xFFFF, {0xEF, 0xBF, 0xBF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    ConvertState state;
    DataBuffer out;
    // The '>' prefix proves that encodeUnit appends after existing content, and that its return
    // value counts only the new bytes.
    out.appendChar('>');  // appends after what is there
    EXPECT_EQ(EncodingUtf8::instance().encodeUnit(state, c.unit, out), static_cast<int>(c.out.size()));
    Bytes want = {'>'};
    want.insert(want.end(), c.out.begin(), c.out.end());
    EXPECT_EQ(contentOf(out), want);
  }
}

TEST(EncodingBase, DefaultCodecConvertsNothing) {
  EncodingBase base;
  ConvertState state;
  DataBuffer out;
  uint16_t unit = 7;
  const uint8_t b = 0x41;
  // The base codec reports 0 bytes consumed, unlike a real codec, whose minimum is 1; its output
  // buffer stays empty.
  EXPECT_EQ(base.decodeChar(state, &b, 1, &unit), 0);
  EXPECT_EQ(base.encodeUnit(state, 0x41, out), 0);
  EXPECT_EQ(out.getSize(), 0u);
  EXPECT_FALSE(base.isMultiByte());
}

TEST(EncodingConvert, Routes) {
  struct Case {
    const char* name;
    int from;
    int to;
    Bytes in;
    Bytes out;
    bool result;
  };
  // Traces: a mark of FE FF makes 00 41 20 AC read as U+0041 and U+20AC, which gives 41 E2 82 AC.
  // In the overlong case, C0 and 80 are skipped one at a time, then E0 fails on its second byte
  // and is skipped, and its two trail bytes follow. The pair D83D DE00 becomes ED A0 BD and ED B8
  // 80.
  const Case cases[] = {
      // Byte-order marks and UTF-16 shapes.
      {"LE mark removed", 1200, 65001, {0xFF, 0xFE, 0x41, 0x00}, {0x41}, true},
      {"BE mark swaps the rest", 1200, 65001, {0xFE, 0xFF, 0x00, 0x41, 0x20, 0xAC}, {0x41, 0xE2, 0x82, 0xAC}, true},
      {"BE odd byte dropped", 1200, 1252, {0xFE, 0xFF, 0x00, 0x41, 0x00}, {0x41}, true},
      {"BE mark and one byte", 1200, 65001, {0xFE, 0xFF, 0x41}, {}, true},
      {"mark alone", 1200, 65001, {0xFF, 0xFE}, {}, true},
      {"UTF-8 mark alone", 65001, 1200, {0xEF, 0xBB, 0xBF}, {}, true},
      {"UTF-8 mark removed", 65001, 1200, {0xEF, 0xBB, 0xBF, 0x41}, {0x41, 0x00}, true},
      {"same code page keeps the mark", 65001, 65001, {0xEF, 0xBB, 0xBF, 0xC0}, {0xEF, 0xBB, 0xBF, 0xC0}, true},
      {"target 0 copies", 1252, 0, {0x81, 0x00}, {0x81, 0x00}, true},
      // UTF-16 <-> UTF-8.
      {"surrogate pair as two sequences", 1200, 65001, {0x3D, 0xD8, 0x00, 0xDE}, {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, true},
      {"odd length to UTF-8", 1200, 65001, {0x41, 0x00, 0x42}, {0x41}, false},
      {"one byte to UTF-8", 1200, 65001, {0x41}, {}, false},
      {"unit 0 kept", 1200, 65001, {0x00, 0x00, 0x41, 0x00}, {0x00, 0x41}, true},
      {"four-byte UTF-8 skipped", 65001, 1200, {0xF0, 0x9F, 0x98, 0x80}, {}, true},
      {"overlong forms skipped byte by byte", 65001, 1200, {0xC0, 0x80, 0xE0, 0x80, 0x80, 0x41}, {0x41, 0x00}, true},
      {"cut sequence skipped, rest kept", 65001, 1200, {0xE2, 0x82, 0x41}, {0x41, 0x00}, true},
      {"UTF-8 euro", 65001, 1200, {0xE2, 0x82, 0xAC}, {0xAC, 0x20}, true},
      // UTF-16 -> table code page.
      {"euro to 1252", 1200, 1252, {0xAC, 0x20, 0x41, 0x00}, {0x80, 0x41}, true},
      {"U+0100 dropped", 1200, 1252, {0x41, 0x00, 0x00, 0x01, 0x42, 0x00}, {0x41, 0x42}, false},
      {"odd length to 1252", 1200, 1252, {0x41, 0x00, 0x42}, {0x41}, true},
      {"one byte to 1252", 1200, 1252, {0x41}, {}, false},
      {"Arabic-Indic three to 1256", 1200, 1256, {0x63, 0x06}, {0x33}, true},
      {"extended Arabic-Indic nine to 28596", 1200, 28596, {0xF9, 0x06}, {0x39}, true},
      {"no digit folding in 1252", 1200, 1252, {0x63, 0x06}, {}, false},
      {"EBCDIC 37", 1200, 37, {0x41, 0x00, 0x61, 0x00, 0x00, 0x00}, {0xC1, 0x81, 0x00}, true},
      // Table code page -> UTF-16.
      {"1252 bytes", 1252, 1200, {0x41, 0x80, 0x00, 0xFF}, {0x41, 0x00, 0xAC, 0x20, 0x00, 0x00, 0xFF, 0x00}, true},
      {"1252 hole dropped", 1252, 1200, {0x41, 0x81, 0x42}, {0x41, 0x00, 0x42, 0x00}, false},
      {"37 letters", 37, 1200, {0xC1, 0x41}, {0x41, 0x00, 0xA0, 0x00}, true},
      {"932 drops all but NUL", 932, 1200, {0x82, 0xA0, 0x41, 0x00}, {0x00, 0x00}, false},
      // Two steps.
      {"1252 to UTF-8", 1252, 65001, {0x80, 0xE9}, {0xE2, 0x82, 0xAC, 0xC3, 0xA9}, true},
      {"UTF-8 to 1252", 65001, 1252, {0xE2, 0x82, 0xAC, 0xC3, 0xA9}, {0x80, 0xE9}, true},
      {"UTF-8 to 1252, invalid byte skipped", 65001, 1252, {0xFF, 0x41}, {0x41}, true},
      {"UTF-8 to 1252, character dropped", 65001, 1252, {0xC4, 0x80, 0x41}, {0x41}, false},
      {"1252 to 37", 1252, 37, {0x41, 0xA0}, {0xC1, 0x41}, true},
      {"1252 to UTF-8 loses 0x81", 1252, 65001, {0x41, 0x81}, {0x41}, false},
      {"20127 to 1252 loses 0x80", 20127, 1252, {0x80, 0x41}, {0x41}, false},
      // Code pages outside the list.
      {"28600 to UTF-16", 28600, 1200, {0x41}, {}, false},
      {"UTF-16 to 28600", 1200, 28600, {0x41, 0x00}, {}, false},
      {"52936 to UTF-16", 52936, 1200, {0x41}, {}, false},
      {"28600 to UTF-8", 28600, 65001, {0x41}, {}, false},
      {"UTF-8 to 28600", 65001, 28600, {0x41}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingConvert conv;
    DataBuffer out;
    EXPECT_EQ(conv.convert(c.from, c.to, c.in.data(), static_cast<int>(c.in.size()), out), c.result);
    // The whole output is compared, so the partial output written when convert answers false is
    // checked as well.
    EXPECT_EQ(contentOf(out), c.out);
  }
}

TEST(EncodingConvert, AppendsToWhatIsThereAndIgnoresEmptyInput) {
  EncodingConvert conv;
  DataBuffer out;
  out.appendChar('#');
  const uint8_t text[] = {0xC3, 0xA9};
  // Only the first call appends anything (E9 after '#'). Null data with length 5, length 0 and
  // length -1 each append nothing and still answer true.
  EXPECT_TRUE(conv.convert(65001, 1252, text, 2, out));
  EXPECT_TRUE(conv.convert(65001, 1252, nullptr, 5, out));
  EXPECT_TRUE(conv.convert(65001, 1252, text, 0, out));
  EXPECT_TRUE(conv.convert(65001, 1252, text, -1, out));
  EXPECT_EQ(contentOf(out), Bytes({'#', 0xE9}));
}

TEST(EncodingConvert, LongTextRoundTripsThroughEveryEncoding) {
  // Past the 20000-byte growth step of the buffers, so reservations and growth both run.
  Bytes latin;
  // Each byte from 0x20 to 0xFF occurs, repeating every 224 bytes. The test expects code page
  // 28591 to map every one of them, which is why each step answers true.
  for (int i = 0; i < 30000; ++i) latin.push_back(static_cast<uint8_t>(0x20 + i % 0xE0));
  EncodingConvert conv;
  DataBuffer utf8, wide, back;
  EXPECT_TRUE(conv.convert(28591, 65001, latin.data(), static_cast<int>(latin.size()), utf8));
  EXPECT_TRUE(conv.convert(65001, 1200, utf8.getData(), static_cast<int>(utf8.getSize()), wide));
  // Exactly two bytes per source byte shows that no mark was written and no character was dropped
  // on the way.
  EXPECT_EQ(wide.getSize(), 2 * latin.size());
  EXPECT_TRUE(conv.convert(1200, 28591, wide.getData(), static_cast<int>(wide.getSize()), back));
  EXPECT_EQ(contentOf(back), latin);
}

TEST(EncodingConvert, ConvertToAnsiFollowsTheAnsiCodePage) {
  const uint8_t euro[] = {0xAC, 0x20};
  struct Case {
    uint32_t ansi;
    Bytes out;
  };
  // One unit, U+20AC, gives a different encoding for each ANSI code page; 65001 takes the UTF-8
  // route and yields three bytes.
  const Case cases[] = {{1252, {0x80}}, {28605, {0xA4}}, {65001, {0xE2, 0x82, 0xAC}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ansi);
    platform::setAnsiCodePageOverride(c.ansi);
    DataBuffer out;
    EXPECT_TRUE(EncodingConvert().convertToAnsi(1200, euro, 2, out));
    EXPECT_EQ(contentOf(out), c.out);
  }
  platform::setAnsiCodePageOverride(0);
}

}  // namespace
}  // namespace qx
