#include "pack/tree_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pack/pack_test_support.h"
#include "platform/platform.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using packtest::ScratchDir;
using packtest::writeFile;

std::vector<std::string> names(const std::vector<TreeEntry>& entries) {
  std::vector<std::string> out;
  for (const TreeEntry& e : entries) out.push_back(e.name);
  return out;
}

TEST(TreeWalk, ListsFoldersBeforeTheirContentsInByteOrder) {
  ScratchDir d;
  writeFile(d.path() / "src/b.txt", "b");
  writeFile(d.path() / "src/a/z.txt", "z");
  writeFile(d.path() / "src/a/B.txt", "B");
  writeFile(d.path() / "src/é", "e");
  fs::create_directories(d.path() / "src/a/empty");
  std::vector<TreeEntry> entries;
  LogRecorder log;
  ASSERT_TRUE(TreeWalker({}).walk(d.str("src") + "/", &entries, &log)) << log.dump();
  const std::vector<std::string> expected = {"a/", "a/B.txt", "a/empty/", "a/z.txt", "b.txt",
                                             "é"};
  EXPECT_EQ(names(entries), expected);
  EXPECT_EQ(entries[1].path, d.str("src") + "/a/B.txt");
  EXPECT_EQ(entries[1].size, 1u);
}

TEST(TreeWalk, AttributesComeFromTheFile) {
  struct Case {
    const char* name;
    const char* file;
    mode_t mode;
    TreeWalkOptions options;
    uint32_t attributes;
  };
  const Case cases[] = {
      {"plain file", "f", 0644, {}, 0x20 | (0100644u << 16)},
      {"read-only", "f", 0444, {}, 0x21 | (0100444u << 16)},
      {"executable", "f", 0755, {}, 0x20 | (0100755u << 16)},
      {"read-only without modes", "f", 0400, {false, false, false, {}, {}}, 0x21},
      {"dot-file not hidden by default", ".f", 0644, {false, false, false, {}, {}}, 0x20},
      {"dot-file hidden on request", ".f", 0644, {false, false, true, {}, {}}, 0x22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    writeFile(d.path() / "src" / c.file, "x");
    chmod((d.path() / "src" / c.file).c_str(), c.mode);
    std::vector<TreeEntry> entries;
    ASSERT_TRUE(TreeWalker(c.options).walk(d.str("src"), &entries, nullptr));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].attributes, c.attributes);
  }
}

TEST(TreeWalk, LinksAreRefusedOrFollowedButNeverDropped) {
  ScratchDir d;
  writeFile(d.path() / "target/t.txt", "t");
  writeFile(d.path() / "src/real.txt", "r");
  fs::create_symlink(d.path() / "target", d.path() / "src/dirlink");
  fs::create_symlink(d.path() / "src/real.txt", d.path() / "src/filelink");
  std::vector<TreeEntry> entries;
  LogRecorder log;
  EXPECT_FALSE(TreeWalker({}).walk(d.str("src"), &entries, &log));
  EXPECT_TRUE(log.hasError("Symbolic link refused (use --follow-links to pack its target)"));

  TreeWalkOptions follow;
  follow.followLinks = true;
  ASSERT_TRUE(TreeWalker(follow).walk(d.str("src"), &entries, nullptr));
  const std::vector<std::string> expected = {"dirlink/", "dirlink/t.txt", "filelink", "real.txt"};
  EXPECT_EQ(names(entries), expected);

  // A link back to an ancestor would never end.
  fs::create_symlink(d.path() / "src", d.path() / "target/up");
  log.clear();
  EXPECT_FALSE(TreeWalker(follow).walk(d.str("src"), &entries, &log));
  EXPECT_TRUE(log.hasError("Symbolic link loop"));

  fs::remove(d.path() / "target/up");
  fs::create_symlink(d.path() / "nowhere", d.path() / "src/dangling");
  log.clear();
  EXPECT_FALSE(TreeWalker(follow).walk(d.str("src"), &entries, &log));
  EXPECT_TRUE(log.hasError("Symbolic link points to nothing"));
}

TEST(TreeWalk, SpecialFilesAndBadNamesAreRefusedWithTheirPath) {
  ScratchDir d;
  fs::create_directories(d.path() / "src");
  ASSERT_EQ(mkfifo((d.path() / "src/pipe").c_str(), 0600), 0);
  std::vector<TreeEntry> entries;
  LogRecorder log;
  EXPECT_FALSE(TreeWalker({}).walk(d.str("src"), &entries, &log));
  EXPECT_TRUE(log.hasError("Special file (device, FIFO or socket) cannot be packed"));
  EXPECT_EQ(log.dataValue("path"), d.str("src") + "/pipe");

  fs::remove(d.path() / "src/pipe");
  writeFile(d.path() / "src/bad\xff name", "x");
  log.clear();
  EXPECT_FALSE(TreeWalker({}).walk(d.str("src"), &entries, &log));
  EXPECT_TRUE(log.hasError("File name is not valid UTF-8"));

  fs::remove(d.path() / "src/bad\xff name");
  for (const char* name : {"C:notes", "...", "a\\..\\b"}) {
    SCOPED_TRACE(name);
    writeFile(d.path() / "src" / name, "x");
    log.clear();
    EXPECT_FALSE(TreeWalker({}).walk(d.str("src"), &entries, &log));
    EXPECT_TRUE(log.hasError("File name cannot be extracted safely")) << log.dump();
    fs::remove(d.path() / "src" / name);
  }
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", "abc", true},
      {"two, three and four bytes", "\xc3\xa9\xe2\x98\x83\xf0\x9f\x98\x80", true},
      {"lone continuation", "\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut short", "\xe2\x98", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace qx
