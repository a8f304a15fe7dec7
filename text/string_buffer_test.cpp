/*
 * Unit tests for StringBuffer covering capacity and growth arithmetic, appends and setters whose
 * source lies in the buffer's own storage, one-pass replacement, trimming, splitting, searches, OS
 * error text and the fatal stop on a damaged marker. Most checks compare bytes(), which takes all
 * getSize() bytes, so embedded NULs count and differences past the C-string view show up.
 * Table-driven tests label each row with SCOPED_TRACE so a failure names its case.
 * StringBufferTestPeer, a friend of the class, lets the death test write the private marker.
 */
#include "text/string_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "text/data_buffer.h"
#include "text/ext_ptr_array.h"

namespace qx {

// The header declares this class a friend, so setMarker can overwrite the private marker_ to
// imitate a destroyed or overwritten object.
class StringBufferTestPeer {
 public:
  static void setMarker(StringBuffer& sb, uint8_t value) { sb.marker_ = value; }
};

namespace {

// All length bytes, embedded NULs included.
std::string bytes(const StringBuffer& sb) { return std::string(sb.getString(), sb.getSize()); }

TEST(StringBufferTest, ConstructionSetsCapacityAndGrowth) {
  struct Case {
    const char* name;
    StringBuffer sb;
    int capacity;
    int growth;
    std::string content;
  };
  // Each row builds its buffer in the initializer, so capacity and growth are read straight after
  // construction: "abc" gets strlen + 1 = 4, "" gets 1, and null gets the fixed 4.
  Case cases[] = {
      {"default", StringBuffer(), 202, 202, ""},
      {"C string", StringBuffer("abc"), 4, 200, "abc"},
      {"empty C string", StringBuffer(""), 1, 200, ""},
      {"null", StringBuffer(nullptr), 4, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.sb.getCapacity(), c.capacity);
    EXPECT_EQ(c.sb.getGrowth(), c.growth);
    EXPECT_EQ(bytes(c.sb), c.content);
    // The byte at index getSize() must be the terminator in every row, the null-constructed buffer
    // included.
    EXPECT_EQ(c.sb.getString()[c.sb.getSize()], 0);
  }
}

TEST(StringBufferTest, GrowthFollowsHalfTheCapacity) {
  StringBuffer sb;
  std::string filler(201, 'x');
  sb.appendN(filler.data(), 201);
  EXPECT_EQ(sb.getCapacity(), 202) << "201 bytes and the terminator fit";
  // Length 202 plus the terminator no longer fits in 202 bytes, so the storage becomes 201 + 1 +
  // 202 = 404 (appendChar adds no extra byte) and growth becomes half of that, 202.
  sb.appendChar('y');
  EXPECT_EQ(sb.getCapacity(), 404);
  EXPECT_EQ(sb.getGrowth(), 202);
  while (sb.getSize() < 403) sb.appendChar('z');
  EXPECT_EQ(sb.getCapacity(), 404);
  // At length 403 the terminator just fills 404 bytes; this byte forces 403 + 1 + 202 = 606 and
  // growth 303.
  sb.appendChar('!');
  EXPECT_EQ(sb.getCapacity(), 606);
  EXPECT_EQ(sb.getGrowth(), 303);
  EXPECT_EQ(bytes(sb), filler + "y" + std::string(201, 'z') + "!");

  // append() (C string) reserves one byte more than appendN for the same growth.
  StringBuffer s("abc");
  s.append("d");
  // Length 3 plus one byte: 3 + 1 + 200 growth + 1 extra = 205, and growth becomes 205 / 2 rounded
  // down, 102.
  EXPECT_EQ(s.getCapacity(), 4 + 200 + 1);
  EXPECT_EQ(s.getGrowth(), 102);
}

TEST(StringBufferTest, GrowthStopsAtItsCap) {
  StringBuffer sb;
  std::string big(2000000, 'b');
  sb.appendN(big.data(), static_cast<int>(big.size()));
  // The first enlargement gives 0 + 2000000 + 202 = 2000202 bytes; half of that exceeds
  // kMaxGrowth, so growth is capped at 500000.
  EXPECT_EQ(sb.getGrowth(), StringBuffer::kMaxGrowth);
  int capacity = sb.getCapacity();
  // Filling exactly to capacity leaves no room for the terminator, forcing one more enlargement to
  // the old capacity plus the capped growth.
  std::string more(static_cast<size_t>(capacity - sb.getSize()), 'm');
  sb.appendN(more.data(), static_cast<int>(more.size()));
  EXPECT_EQ(sb.getCapacity(), capacity + StringBuffer::kMaxGrowth);
  EXPECT_EQ(sb.getGrowth(), StringBuffer::kMaxGrowth);
}

TEST(StringBufferTest, AppendVariantsAndNoOps) {
  StringBuffer sb("a");
  // Null, empty, zero-length and negative-length sources must all leave the content and length
  // untouched.
  sb.append(nullptr);
  sb.append("");
  sb.appendN(nullptr, 5);
  sb.appendN("zz", 0);
  sb.appendN("zz", -1);
  EXPECT_EQ(bytes(sb), "a");

  // The three-byte literal holds an embedded NUL; appendN copies it and appendChar adds another,
  // giving five content bytes.
  sb.appendN("b\0c", 3);
  sb.appendChar('\0');
  EXPECT_EQ(sb.getSize(), 5);
  EXPECT_STREQ(sb.getString(), "ab") << "the C-string view stops at the first NUL";
  EXPECT_EQ(bytes(sb), std::string("ab\0c\0", 5));

  StringBuffer other;
  other.appendSb(sb);
  EXPECT_EQ(bytes(other), bytes(sb)) << "appendSb copies all length bytes";

  DataBuffer db;
  db.append("\x01\x00\x02", 3);
  StringBuffer fromDb;
  fromDb.appendDb(db);
  EXPECT_EQ(bytes(fromDb), std::string("\x01\x00\x02", 3));
}

// The source of an append may lie in the buffer's own storage, also when the append enlarges it.
TEST(StringBufferTest, AppendFromOwnStorageSurvivesEnlargement) {
  StringBuffer sb("0123456789");  // capacity exactly 11: any append enlarges
  // The source is the buffer itself and the append must enlarge it, so this fails if the old
  // storage is released before its bytes are copied.
  sb.appendSb(sb);
  EXPECT_EQ(bytes(sb), "01234567890123456789");

  StringBuffer t("hello");
  // The argument points one byte into the buffer's own storage, so its bytes must be read before
  // the enlargement replaces that storage.
  t.append(t.getString() + 1);
  EXPECT_EQ(bytes(t), "helloello");

  StringBuffer u("xy");
  u.appendN(u.getString(), u.getSize());
  EXPECT_EQ(bytes(u), "xyxy");
}

TEST(StringBufferTest, SetStringAndSetFromSb) {
  StringBuffer sb("path/to/file");
  // The source points five bytes into the buffer's own text, so it must be read before the content
  // is overwritten.
  sb.setString(sb.getString() + 5);
  EXPECT_EQ(bytes(sb), "to/file") << "source inside the buffer";
  sb.setString(nullptr);
  EXPECT_EQ(sb.getSize(), 0);

  StringBuffer src;
  src.appendN("ab\0cd", 5);
  StringBuffer dst("old");
  dst.setFromSb(src);
  EXPECT_EQ(bytes(dst), "ab") << "only the text up to the first NUL";

  dst.setFromSb(dst);
  EXPECT_EQ(bytes(dst), "ab") << "setting from itself keeps the content";
}

TEST(StringBufferTest, CopyIsDeepAndANewObject) {
  StringBuffer a;
  a.appendN("x\0y", 3);
  StringBuffer b(a);
  EXPECT_EQ(bytes(b), bytes(a));
  EXPECT_NE(b.getString(), a.getString());
  // serial() comes from QuorvexObject; a copy is a distinct object with a serial of its own.
  EXPECT_NE(b.serial(), a.serial());
  StringBuffer c("zzz");
  c = a;
  // Clearing the source after assignment shows that c holds its own bytes, the embedded NUL
  // included.
  a.clear();
  EXPECT_EQ(bytes(c), std::string("x\0y", 3));
}

TEST(StringBufferTest, ReserveExtraAndShrinkToFit) {
  StringBuffer sb("abc");  // capacity 4, growth 200
  sb.reserveExtra(0);
  EXPECT_EQ(sb.getCapacity(), 4) << "3 + 0 < 4: room enough";
  sb.reserveExtra(1);
  // 3 + 1 >= 4 triggers enlargement to length + n + growth + 1, and reserveExtra leaves growth at
  // 200, where an append would have halved the capacity into it.
  EXPECT_EQ(sb.getCapacity(), 3 + 1 + 200 + 1);
  EXPECT_EQ(sb.getGrowth(), 200);
  EXPECT_EQ(bytes(sb), "abc");

  // 205 exceeds 3 + kShrinkSlack, so the content moves into exactly 4 bytes.
  sb.shrinkToFit();
  EXPECT_EQ(sb.getCapacity(), 4);
  EXPECT_EQ(bytes(sb), "abc");

  StringBuffer tight;
  tight.appendN("abcdefghij", 10);  // capacity 202: more than 4 spare
  tight.shrinkToFit();
  EXPECT_EQ(tight.getCapacity(), 11);
  StringBuffer slack("abcdefgh");  // capacity 9
  slack.shorten(3);                // length 5: capacity is length + 4
  // 9 is not greater than 5 + 4, so nothing moves; after one more byte is cut, 9 > 4 + 4 and the
  // storage shrinks to 5.
  slack.shrinkToFit();
  EXPECT_EQ(slack.getCapacity(), 9) << "too little slack to be worth moving";
  slack.shorten(1);
  slack.shrinkToFit();
  EXPECT_EQ(slack.getCapacity(), 5);
}

TEST(StringBufferTest, Trim) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"  \t ", ""},
      {" \t\r\nabc \r\n\t ", "abc"},
      {"a b", "a b"},
      {"\v a", "\v a"},           // vertical tab is content
      {"x\f", "x\f"},             // so is form feed
      {"\xA0y\xA0", "\xA0y\xA0"},  // and bytes >= 0x80
      {std::string("ab  \0cd", 7), "ab"},  // the text is trimmed; its length counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    StringBuffer sb;
    // Filled with appendN so the embedded-NUL row keeps its bytes past the NUL; trim then sets the
    // length to that of the trimmed text.
    sb.appendN(c.in.data(), static_cast<int>(c.in.size()));
    sb.trim();
    EXPECT_EQ(bytes(sb), c.out);
    EXPECT_EQ(sb.getString()[sb.getSize()], 0);
  }
}

TEST(StringBufferTest, ReplaceAllIsOnePass) {
  struct Case {
    const char* text;
    const char* find;
    const char* repl;
    bool noCase;
    const char* expect;
    int count;
  };
  // "a////b" yields 2 because the search resumes after each match, at offsets 1 and 3, leaving "a"
  // + "/" + "/" + "b".
  const Case cases[] = {
      {"a///b", "//", "/", false, "a//b", 1},  // runs do not collapse
      {"a////b", "//", "/", false, "a//b", 2},
      {"aaa", "a", "aa", false, "aaaaaa", 3},  // inserted text is not searched again
      {"abcabc", "bc", nullptr, false, "aa", 2},
      {"abc", "abc", "", false, "", 1},
      {"xAbYab", "ab", "-", false, "xAbY-", 1},
      {"xAbYab", "ab", "-", true, "x-Y-", 2},
      {"%TEMP%\\x%Temp%", "%temp%", "/tmp", true, "/tmp\\x/tmp", 2},
      {"\xC9\xE9", "\xE9", "e", true, "\xC9" "e", 1},  // bytes >= 0x80 are not folded
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    StringBuffer sb(c.text);
    int n = c.noCase ? sb.replaceAllNoCase(c.find, c.repl) : sb.replaceAll(c.find, c.repl);
    EXPECT_EQ(n, c.count);
    EXPECT_EQ(bytes(sb), c.expect);
  }
}

TEST(StringBufferTest, ReplaceAllWithoutMatchLeavesStorageAlone) {
  StringBuffer sb("a/b/c");
  const char* storage = sb.getString();
  EXPECT_EQ(sb.replaceAll("//", "/"), 0);
  EXPECT_EQ(sb.replaceAll("", "x"), 0);
  EXPECT_EQ(sb.replaceAll(nullptr, "x"), 0);
  EXPECT_EQ(sb.replaceAllNoCase("Q", "x"), 0);
  // An unchanged pointer proves no reallocation happened for a missing match, an empty or null
  // find, or a failed case-folded search.
  EXPECT_EQ(sb.getString(), storage);
  EXPECT_EQ(bytes(sb), "a/b/c");
}

TEST(StringBufferTest, ReplaceAllArgumentsMayPointIntoTheBuffer) {
  StringBuffer sb("ab-ab-ab");
  // find is the tail "ab", repl the tail "-ab-ab"; both are read from the old storage.
  EXPECT_EQ(sb.replaceAll(sb.getString() + 6, sb.getString() + 2), 3);
  // Each of the three "ab" becomes "-ab-ab", with the original dashes kept between them: "-ab-ab"
  // "-" "-ab-ab" "-" "-ab-ab".
  EXPECT_EQ(bytes(sb), "-ab-ab--ab-ab--ab-ab");
}

TEST(StringBufferTest, ReplaceAndRemoveChar) {
  StringBuffer sb("\"C:\\Program Files\\x\"");
  sb.removeChar('"');
  sb.removeChar('\'');
  EXPECT_EQ(bytes(sb), "C:\\Program Files\\x");
  sb.replaceChar('\\', '/');
  EXPECT_EQ(bytes(sb), "C:/Program Files/x");

  StringBuffer z;
  z.appendN("a\0b\0", 4);
  z.replaceChar('b', 'c');
  // replaceChar works over all length bytes, so the 'b' after the first NUL changes too; removing
  // the NUL bytes then joins what remains.
  EXPECT_EQ(bytes(z), std::string("a\0c\0", 4)) << "all length bytes, past a NUL";
  z.removeChar('\0');
  EXPECT_EQ(bytes(z), "ac");
}

TEST(StringBufferTest, ShortenAndCharAccess) {
  struct Case {
    int n;
    std::string expect;
  };
  // Zero and negative n leave "abc", n beyond the length clamps to an empty buffer, and the
  // terminator must sit at the new end in every row.
  const Case cases[] = {{0, "abc"}, {1, "ab"}, {3, ""}, {10, ""}, {-2, "abc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    StringBuffer sb("abc");
    sb.shorten(c.n);
    EXPECT_EQ(bytes(sb), c.expect);
    EXPECT_EQ(sb.getString()[sb.getSize()], 0);
  }

  StringBuffer sb("xyz");
  EXPECT_EQ(sb.charAt(0), 'x');
  EXPECT_EQ(sb.charAt(2), 'z');
  // Index 3 equals the length and -1 is negative; both are out of range and give 0.
  EXPECT_EQ(sb.charAt(3), 0);
  EXPECT_EQ(sb.charAt(-1), 0);
  EXPECT_EQ(sb.lastChar(), 'z');
  EXPECT_EQ(StringBuffer().lastChar(), 0);
}

TEST(StringBufferTest, Searches) {
  StringBuffer sb("Set %TEMP% now");
  EXPECT_TRUE(sb.containsSubstringNoCase("%temp%"));
  EXPECT_TRUE(sb.containsSubstringNoCase("NOW"));
  EXPECT_FALSE(sb.containsSubstringNoCase("nowx"));
  EXPECT_FALSE(sb.containsSubstringNoCase(""));
  EXPECT_FALSE(sb.containsSubstringNoCase(nullptr));
  EXPECT_FALSE(StringBuffer().containsSubstringNoCase("a"));
  const char* hay = "aaAb";
  EXPECT_EQ(StringBuffer::findNoCase(hay, "AB"), hay + 2);
  EXPECT_EQ(StringBuffer::findNoCase(hay, "Abc"), nullptr) << "needle runs past the text";

  EXPECT_TRUE(sb.containsChar('%'));
  EXPECT_FALSE(sb.containsChar('q'));
  EXPECT_TRUE(sb.containsChar('\0')) << "the terminator matches";
}

TEST(StringBufferTest, EqualsIgnoreCase) {
  struct Case {
    const char* text;
    const char* other;
    bool equal;
  };
  const Case cases[] = {
      {"TRUE", "true", true},     {"True", "true", true},   {"true ", "true", false},
      {"tru", "true", false},     {"false", "true", false}, {"", "", true},
      {"", nullptr, true},        {"x", nullptr, false},    {"\xC9", "\xE9", false},
      {"[", "{", false},  // 0x5B and 0x7B differ by 0x20 but are not letters
  };
  for (const Case& c : cases) {
    // other may be null, so the trace label substitutes a placeholder instead of appending a null
    // pointer.
    SCOPED_TRACE(std::string(c.text) + " vs " + (c.other ? c.other : "(null)"));
    EXPECT_EQ(StringBuffer(c.text).equalsIgnoreCase(c.other), c.equal);
  }
}

TEST(StringBufferTest, Split) {
  struct Case {
    const char* name;
    std::string text;
    const char* delimiters;
    bool quote;
    bool escape;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"empty buffer gives nothing", "", " ", false, false, {}},
      {"double blank", "-unzipDir  C:\\x", " \t", false, false, {"-unzipDir", "", "C:\\x"}},
      {"trailing delimiter", "a b ", " ", false, false, {"a", "b", ""}},
      {"leading delimiter", "\ta", " \t", false, false, {"", "a"}},
      {"only a delimiter", " ", " ", false, false, {"", ""}},
      {"null delimiters", "a b", nullptr, false, false, {"a b"}},
      {"quotes off", "\"a b\" c", " ", false, false, {"\"a", "b\"", "c"}},
      {"quotes on", "\"a b\" c", " ", true, false, {"\"a b\"", "c"}},
      {"unclosed quote", "x \"a b", " ", true, false, {"x", "\"a b"}},
      {"escape on", "a\\ b c", " ", false, true, {"a\\ b", "c"}},
      {"escaped backslash", "a\\\\ b", " ", false, true, {"a\\\\", "b"}},
      {"escaped quote", "\\\"a b\"", " ", true, true, {"\\\"a", "b\""}},
      {"escape off", "a\\ b", " ", false, false, {"a\\", "b"}},
      {"stops at first NUL", std::string("a b\0c d", 7), " ", false, false, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringBuffer sb;
    // Filled with appendN so the last row keeps the bytes past its NUL, which split must ignore.
    sb.appendN(c.text.data(), static_cast<int>(c.text.size()));
    ExtPtrArray out;
    sb.split(out, c.delimiters, c.quote, c.escape);
    std::vector<std::string> got;
    for (int i = 0; i < out.getSize(); ++i) {
      // Each element is a StringBuffer that split allocated; the test owns them and frees them
      // with deleteObjects after each row.
      got.push_back(bytes(*static_cast<StringBuffer*>(out.getAt(i))));
    }
    EXPECT_EQ(got, c.tokens);
    out.deleteObjects();
  }
}

TEST(StringBufferTest, SplitShrinksDelimitedTokens) {
  StringBuffer sb("ab cd");
  ExtPtrArray out;
  sb.split(out, " ", false, false);
  ASSERT_EQ(out.getSize(), 2);
  // The token "ab", ended by a delimiter, has capacity 3 (its length plus the terminator), while
  // the final token keeps the default 202.
  EXPECT_EQ(static_cast<StringBuffer*>(out.getAt(0))->getCapacity(), 3);
  EXPECT_EQ(static_cast<StringBuffer*>(out.getAt(1))->getCapacity(), StringBuffer::kDefaultCapacity)
      << "the last token is not ended by a delimiter";
  out.deleteObjects();
}

TEST(StringBufferTest, OsErrorTextIsAppendedAndTrimmed) {
  std::string text = platform::errorText(platform::kErrorFileNotFound);
  StringBuffer trimmedText(text.c_str());
  trimmedText.trim();
  // The expected text is platform::errorText trimmed the same way; the assert rules out a system
  // with no text, for which the buffer would stay unchanged.
  ASSERT_GT(trimmedText.getSize(), 0);

  StringBuffer sb("  Failed: ");
  sb.appendOsErrorText(platform::kErrorFileNotFound);
  // The trim covers the whole buffer, so the two leading spaces of "  Failed: " go too, while the
  // space before the appended text stays.
  EXPECT_EQ(bytes(sb), "Failed: " + bytes(trimmedText));

  // appendLastOsError reads the code set here, so nothing may change the last error between these
  // calls.
  platform::setLastError(platform::kErrorAccessDenied);
  StringBuffer last;
  last.appendLastOsError();
  StringBuffer expect(platform::errorText(platform::kErrorAccessDenied).c_str());
  expect.trim();
  EXPECT_EQ(bytes(last), bytes(expect));
}

TEST(StringBufferDeathTest, DamagedMarkerStopsTheProgram) {
  // 0 is what destruction leaves; any other value means the object was overwritten.
  for (uint8_t bad : {uint8_t{0}, uint8_t{0xAB}}) {
    SCOPED_TRACE(static_cast<int>(bad));
    // Each block runs in a child process; the marker is damaged after construction, and the next
    // checked operation must die with the fatal message.
    EXPECT_DEATH(
        {
          StringBuffer sb("abc");
          StringBufferTestPeer::setMarker(sb, bad);
          sb.append("x");
        },
        "bad validity marker");
    // A second, unrelated operation shows the marker check is not specific to append.
    EXPECT_DEATH(
        {
          StringBuffer sb("abc");
          StringBufferTestPeer::setMarker(sb, bad);
          sb.trim();
        },
        "bad validity marker");
  }
}

}  // namespace
}  // namespace qx
