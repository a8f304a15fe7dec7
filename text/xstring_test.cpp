#include "text/xstring.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codepage.h"

namespace qx {
namespace {

// U+03A9 GREEK CAPITAL LETTER OMEGA: absent from code pages 1252 and 37.
constexpr const char* kOmegaUtf8 = "\xCE\xA9";
// U+00E9 LATIN SMALL LETTER E WITH ACUTE: 0xE9 in 1252, 0x51 in 37 (EBCDIC).
constexpr const char* kEAcuteUtf8 = "\xC3\xA9";

// Every test sets the ANSI code page it needs and the fixture removes the override.
class XStringTest : public testing::Test {
 protected:
  void TearDown() override { platform::setAnsiCodePageOverride(0); }
  static void useCodePage(uint32_t cp) { platform::setAnsiCodePageOverride(cp); }
};

std::string utf8(const std::u16string& s) {
  XString x;
  x.setFromWide(s.c_str());
  return x.getUtf8();
}

TEST_F(XStringTest, RepresentabilityIsFoundOnceAndStored) {
  enum Setter { kUtf8, kWide };
  struct Case {
    const char* name;
    uint32_t codePage;
    Setter setter;
    std::string text;  // UTF-8; the wide setter gets its UTF-16 form
    bool ok;
    std::string ansi;  // the ANSI form isAnsiOk leaves behind
  };
  const Case cases[] = {
      {"1252 e-acute", 1252, kUtf8, std::string("caf") + kEAcuteUtf8, true, "caf\xE9"},
      {"1252 omega from UTF-8", 1252, kUtf8, std::string("a") + kOmegaUtf8 + "b", false, "ab"},
      {"1252 omega from UTF-16", 1252, kWide, std::string("a") + kOmegaUtf8 + "b", false, "ab"},
      {"65001 omega", 65001, kWide, std::string("a") + kOmegaUtf8, true,
       std::string("a") + kOmegaUtf8},
      {"37 letters, slash, e-acute", 37, kUtf8, std::string("AB/") + kEAcuteUtf8, true,
       "\xC1\xC2\x61\x51"},
      {"37 omega", 37, kWide, std::string("A") + kOmegaUtf8, false, "\xC1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    useCodePage(c.codePage);
    // The UTF-16 input is made by a separate object so that `x` starts in the setter's state.
    XString wide;
    wide.setFromUtf8(c.text.c_str());
    std::u16string units = wide.getUtf16();

    XString x;
    if (c.setter == kUtf8) {
      x.setFromUtf8(c.text.c_str());
    } else {
      x.setFromWide(units.c_str());
    }
    EXPECT_EQ(x.ansiState(), XString::kAnsiUndetermined);
    EXPECT_EQ(x.isAnsiOk(), c.ok);
    EXPECT_EQ(x.ansiState(),
              c.ok ? XString::kAnsiRepresentable : XString::kAnsiNotRepresentable);
    ASSERT_NE(x.peekAnsi(), nullptr);
    EXPECT_EQ(std::string(x.peekAnsi()), c.ansi);
    // The lossy ANSI form is kept, but the original form stays valid beside it.
    EXPECT_EQ(x.getUtf8(), c.text);
    // A second question is answered from the stored state, whatever the code page is now.
    useCodePage(c.ok ? 37 : 65001);
    EXPECT_EQ(x.isAnsiOk(), c.ok);
  }
}

TEST_F(XStringTest, AnsiTextIsRepresentableWithoutConversion) {
  useCodePage(1252);
  XString x;
  x.setFromAnsi("n\x81me");  // 0x81 has no mapping in 1252; the text is ANSI by declaration
  EXPECT_TRUE(x.isAnsiOk());
  EXPECT_EQ(x.peekUtf8(), nullptr);
  EXPECT_EQ(x.peekUtf16(), nullptr);
  EXPECT_STREQ(x.getAnsi(), "n\x81me");
}

TEST_F(XStringTest, LossyTextStaysLossyAfterReplaceChar) {
  useCodePage(1252);
  const std::string name = std::string("dir/") + kOmegaUtf8 + ".txt";

  // Undetermined, then changed in ANSI: only the ANSI form is left, and it counts as ANSI.
  XString fresh;
  fresh.setFromUtf8(name.c_str());
  fresh.replaceChar('/', '\\');
  EXPECT_EQ(fresh.peekUtf8(), nullptr);
  EXPECT_TRUE(fresh.isAnsiOk());
  EXPECT_EQ(std::u16string(fresh.getUtf16()), u"dir\\.txt");
  EXPECT_STREQ(fresh.getUtf8(), "dir\\.txt");

  // Found lossy first: replaceChar keeps that answer.
  XString known;
  known.setFromUtf8(name.c_str());
  EXPECT_FALSE(known.isAnsiOk());
  known.replaceChar('/', '\\');
  EXPECT_FALSE(known.isAnsiOk());
  EXPECT_STREQ(known.getUtf8(), "dir\\.txt");
}

TEST_F(XStringTest, AppendsInUtf8OrUtf16ReconsiderRepresentability) {
  useCodePage(1252);
  XString x;
  x.setFromAnsi("ab");
  ASSERT_TRUE(x.isAnsiOk());
  x.appendWide(u"\u03A9c");
  EXPECT_FALSE(x.isAnsiOk());

  XString y;
  y.setFromAnsi("ab");
  y.appendUtf8(kOmegaUtf8);
  EXPECT_FALSE(y.isAnsiOk());

  XString z;
  z.setFromUtf8(kEAcuteUtf8);
  z.appendAnsi("\xE9");
  EXPECT_TRUE(z.isAnsiOk());
  EXPECT_EQ(std::string(z.getUtf8()), std::string(kEAcuteUtf8) + kEAcuteUtf8);
}

TEST_F(XStringTest, AppendWideOnAnsiTextKeepsOneTerminator) {
  useCodePage(1252);
  XString x;
  x.setFromAnsi("ab\xE9");
  x.appendWide(u"\u03A9c");
  x.appendWide(u"d");
  EXPECT_EQ(std::u16string(x.getUtf16()), u"ab\u00E9\u03A9cd");
  // A terminator left inside the form would cut the converted text short.
  EXPECT_EQ(std::string(x.getUtf8()), utf8(u"ab\u00E9\u03A9cd"));
  EXPECT_EQ(x.getNumChars(), 6);
}

TEST_F(XStringTest, AppendXStringUsesTheOthersValidForm) {
  useCodePage(1252);
  struct Case {
    const char* name;
    void (*fill)(XString&);
    std::string expected;
  };
  const Case cases[] = {
      {"ansi", [](XString& o) { o.setFromAnsi("\xE9"); }, std::string("x/") + kEAcuteUtf8},
      {"utf8", [](XString& o) { o.setFromUtf8(kEAcuteUtf8); }, std::string("x/") + kEAcuteUtf8},
      {"utf16", [](XString& o) { o.setFromWide(u"\u03A9"); }, std::string("x/") + kOmegaUtf8},
      {"empty", [](XString& o) { o.clear(); }, "x/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XString other;
    c.fill(other);
    XString x;
    x.appendUtf8("x/");
    x.appendXString(other);
    EXPECT_EQ(std::string(x.getUtf8()), c.expected);
  }
}

TEST_F(XStringTest, NumCharsCountsAnsiBytesOrUtf16Units) {
  useCodePage(65001);
  XString empty;
  EXPECT_EQ(empty.getNumChars(), 0);

  XString three;
  three.setFromWide(u"a\u03A9c");
  EXPECT_EQ(three.getNumChars(), 3);
  three.getAnsi();  // UTF-8 is the ANSI code page here: omega takes two bytes
  EXPECT_EQ(three.getNumChars(), 4);

  useCodePage(1252);
  XString acute;
  acute.setFromUtf8(kEAcuteUtf8);
  EXPECT_EQ(acute.getNumChars(), 1);
  acute.getAnsi();
  EXPECT_EQ(acute.getNumChars(), 1);
}

TEST_F(XStringTest, EmptyInputsClear) {
  useCodePage(1252);
  XString x;
  x.setFromUtf8("abc");
  ASSERT_TRUE(x.isAnsiOk());
  x.setFromWide(u"");
  EXPECT_EQ(x.ansiState(), XString::kAnsiUndetermined);
  ASSERT_NE(x.peekAnsi(), nullptr);
  ASSERT_NE(x.peekUtf8(), nullptr);
  ASSERT_NE(x.peekUtf16(), nullptr);
  EXPECT_STREQ(x.peekAnsi(), "");
  EXPECT_STREQ(x.peekUtf8(), "");
  EXPECT_EQ(x.peekUtf16()[0], 0);

  x.setFromUtf8("abc");
  x.setFromAnsi(nullptr);
  EXPECT_STREQ(x.getUtf8(), "");
  EXPECT_EQ(x.getNumChars(), 0);
}

TEST_F(XStringTest, ConversionsAskForTheCodePageEachTime) {
  XString x;
  x.setFromUtf8(kEAcuteUtf8);
  useCodePage(37);
  XString y;
  y.setFromUtf8(kEAcuteUtf8);
  EXPECT_STREQ(y.getAnsi(), "\x51");
  useCodePage(1252);
  EXPECT_STREQ(x.getAnsi(), "\xE9");
  // A produced form is cached: the code page of its making stays in it.
  useCodePage(37);
  EXPECT_STREQ(x.getAnsi(), "\xE9");
}

}  // namespace
}  // namespace qx
