/*
 * Table-driven test of checkEntryName. Each case pairs an entry type (file or directory) and a raw
 * name with the PayloadCheck it must return. The cases cover accepted names, names that escape or
 * hold a NUL (kNameUnsafe), invalid UTF-8 (kNameNotUtf8), and names that are empty, badly slashed,
 * hold dot components or are too long (kNameMalformed).
 */
#include "payload/entry_name.h"

#include <gtest/gtest.h>

#include <string>

#include "payload/payload_marker.h"

namespace qx {
namespace {

// A name of `nBytes` made of components of 200 bytes.
std::string nested(size_t nBytes) {
  // Each round adds one 201-byte component (200 'd' plus '/'), then the name is cut to size. For
  // 4095, 20 components make 4020 bytes, leaving a last component of 75 bytes.
  std::string name;
  while (name.size() < nBytes) name += std::string(200, 'd') + "/";
  name.resize(nBytes);
  // When the cut lands on a slash, the last byte becomes 'f', so the name is a file name and not a
  // directory one.
  if (name.back() == '/') name.back() = 'f';
  return name;
}

TEST(EntryNameRule, OnlyNamesTheExtractorCanCreateInsideTheDestinationPass) {
  constexpr uint8_t kDir = kEntryTypeDirectory;
  constexpr uint8_t kFile = kEntryTypeFile;
  struct Case {
    uint8_t type;
    std::string name;
    PayloadCheck check;
  };
  // Length limits sit at their boundaries: a 255-byte component passes and 256 fails, also inside
  // a directory. A whole name of 4095 bytes passes and 4096 fails.
  const Case cases[] = {
      {kFile, "a", PayloadCheck::kNone},
      {kDir, "a/b/", PayloadCheck::kNone},
      {kDir, "dir", PayloadCheck::kNone},
      {kFile, "a b/\xC3\xA9.txt", PayloadCheck::kNone},
      {kFile, "..a/b..", PayloadCheck::kNone},
      {kFile,
       "\xF0\x9F\x98\x80"
       "b.txt",
       PayloadCheck::kNone},
      {kFile, "tab\there", PayloadCheck::kNone},
      {kFile, std::string(255, 'n'), PayloadCheck::kNone},
      {kFile, std::string("ok\0/../../x", 11), PayloadCheck::kNameUnsafe},
      {kFile, std::string("x\0", 2), PayloadCheck::kNameUnsafe},
      {kFile, "/etc/passwd", PayloadCheck::kNameUnsafe},
      {kDir, "/", PayloadCheck::kNameUnsafe},
      {kFile, "../x", PayloadCheck::kNameUnsafe},
      {kFile, "a/../../x", PayloadCheck::kNameUnsafe},
      {kFile, "a\\..\\b", PayloadCheck::kNameUnsafe},
      {kDir, "..", PayloadCheck::kNameUnsafe},
      {kFile, "C:x", PayloadCheck::kNameUnsafe},
      {kFile, "\xFF\xFE", PayloadCheck::kNameNotUtf8},
      {kFile,
       "a\xC0\xAF"
       "b",
       PayloadCheck::kNameNotUtf8},                             // overlong "/"
      {kFile, "\xED\xA0\x80", PayloadCheck::kNameNotUtf8},      // a surrogate
      {kFile, "\xF4\x90\x80\x80", PayloadCheck::kNameNotUtf8},  // above U+10FFFF
      {kFile, "ab\xE2\x82", PayloadCheck::kNameNotUtf8},        // cut short
      {kFile, "", PayloadCheck::kNameMalformed},
      {kDir, "", PayloadCheck::kNameMalformed},
      {kFile, "f/", PayloadCheck::kNameMalformed},
      {kFile, "f\\", PayloadCheck::kNameMalformed},
      {kDir, "a//", PayloadCheck::kNameMalformed},
      {kFile, "a/./b", PayloadCheck::kNameMalformed},
      {kFile, "a//b", PayloadCheck::kNameMalformed},
      {kDir, "./", PayloadCheck::kNameMalformed},
      {kFile, std::string(256, 'n'), PayloadCheck::kNameMalformed},
      {kDir, "a/" + std::string(256, 'n') + "/", PayloadCheck::kNameMalformed},
      {kFile, nested(4095), PayloadCheck::kNone},
      {kFile, nested(4096), PayloadCheck::kNameMalformed},
  };
  for (const Case& c : cases) {
    // PrintToString escapes NUL and non-UTF-8 bytes, so a failing case shows the name readably.
    SCOPED_TRACE(::testing::PrintToString(c.name) + (c.type == kDir ? " (dir)" : " (file)"));
    // The explicit size passes the bytes after an embedded NUL, which c_str() alone would hide.
    EXPECT_EQ(checkEntryName(c.type, c.name.c_str(), c.name.size()), c.check);
  }
}

}  // namespace
}  // namespace qx
