/*
 * Tests TreeWalker and isValidUtf8. Each walk test builds a tree in a ScratchDir, walks its src
 * folder, and compares the resulting TreeEntry list, or the logged refusal, with what is expected.
 * Entries are named relative to the walked folder, and folders carry a trailing '/'. A refused
 * walk returns false and logs an error whose 'path' data is the offending path. One entry vector
 * is reused across walks, and the expectations show that a successful walk leaves exactly its own
 * entries there.
 */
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

// Keeps the walk order, so comparing these lists checks both which entries appear and in what
// order.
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
  // This is byte order. 'B' sorts before 'e' and 'z' because uppercase ASCII is lower. Each folder
  // comes right before its contents, and the empty folder is still listed. 'é' ends the list
  // because its bytes lie above ASCII.
  const std::vector<std::string> expected = {"a/", "a/B.txt", "a/empty/", "a/z.txt", "b.txt",
                                             "é"};
  EXPECT_EQ(names(entries), expected);
  // The path joins the folder and the name with a single '/', even though the folder was given
  // with a trailing one.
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
  // Every expected value has 0x20. 0x01 is added for the modes without write bits (0444, 0400),
  // and 0x02 only for the dot-file with that option on. With default options the file's full mode,
  // type bits included, fills the upper 16 bits, e.g. 0100644 << 16 for the plain file.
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

// "name -> target" of every link entry, "name" of the others.
std::vector<std::string> shown(const std::vector<TreeEntry>& entries) {
  std::vector<std::string> out;
  for (const TreeEntry& e : entries) out.push_back(e.isLink ? e.name + " -> " + e.linkTarget : e.name);
  return out;
}

TEST(TreeWalk, LinksInsideAreStoredAndOthersRefusedOrFollowed) {
  ScratchDir d;
  writeFile(d.path() / "outside/t.txt", "t");
  writeFile(d.path() / "src/lib/libz.so.1.2", "elf");
  fs::create_symlink("libz.so.1.2", d.path() / "src/lib/libz.so.1");
  fs::create_symlink("libz.so.1", d.path() / "src/lib/libz.so");
  fs::create_directory(d.path() / "src/docs");
  fs::create_symlink("../lib", d.path() / "src/docs/lib");
  fs::create_symlink(d.path() / "src/lib/libz.so.1.2", d.path() / "src/docs/abs");
  fs::create_symlink(d.path() / "src", d.path() / "src/docs/top");
  std::vector<TreeEntry> entries;
  ASSERT_TRUE(TreeWalker({}).walk(d.str("src"), &entries, nullptr));
  // Links whose targets stay inside the folder are stored as links, sorted like files. Relative
  // targets are kept as written, an absolute target to the walked folder itself becomes '..', and
  // a chain of links is kept link by link.
  const std::vector<std::string> stored = {
      "docs/",
      "docs/abs -> ../lib/libz.so.1.2",  // absolute, landing inside: made relative
      "docs/lib -> ../lib",
      "docs/top -> ..",
      "lib/",
      "lib/libz.so -> libz.so.1",
      "lib/libz.so.1 -> libz.so.1.2",
      "lib/libz.so.1.2",
  };
  EXPECT_EQ(shown(entries), stored);

  struct Case {
    const char* why;
    fs::path target;  // of the link src/bad
    const char* refusal;
    std::vector<std::string> followed;  // what --follow-links lists for it
  } cases[] = {
      {"absolute outside", d.path() / "outside",
       "Symbolic link points outside the folder (--follow-links packs what it points to)",
       {"bad/", "bad/t.txt"}},
      {"climbing outside", "../outside/t.txt",
       "Symbolic link points outside the folder (--follow-links packs what it points to)",
       {"bad"}},
      {"through a link", "docs/lib/libz.so",
       "Symbolic link leads through another link (--follow-links packs what it points to)",
       {"bad"}},
      {"dangling", "lib/nothing", "Symbolic link points to nothing (--follow-links skips it)", {}},
  };
  // Each case adds one link, src/bad, and removes it at the end, so every walk sees the stored
  // tree plus that link only.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::create_symlink(c.target, d.path() / "src/bad");
    LogRecorder log;
    // The default walker refuses the whole walk because of this one link.
    EXPECT_FALSE(TreeWalker({}).walk(d.str("src"), &entries, &log));
    EXPECT_TRUE(log.hasError(c.refusal));
    EXPECT_EQ(log.dataValue("path"), d.str("src/bad")) << "the refusal names the link";

    TreeWalkOptions follow;
    follow.followLinks = true;
    TreeWalker walker(follow);
    ASSERT_TRUE(walker.walk(d.str("src"), &entries, nullptr));
    std::vector<std::string> expected = c.followed;
    // 'bad' sorts before 'docs/', so what the followed link yields comes first. That is the
    // outside folder and its file, or the target file under the name 'bad', or nothing for the
    // dangling link, which skippedLinks reports instead.
    expected.insert(expected.end(), stored.begin(), stored.end());
    EXPECT_EQ(shown(entries), expected);
    EXPECT_EQ(walker.skippedLinks(),
              c.followed.empty() ? std::vector<std::string>{d.str("src/bad")}
                                 : std::vector<std::string>{});
    fs::remove(d.path() / "src/bad");
  }

  // A followed link that leads back to a folder above it would never end.
  fs::create_symlink(d.path() / "outside", d.path() / "outside/loop");
  // src/ext is followed into outside, where loop points back at outside again.
  fs::create_symlink(d.path() / "outside", d.path() / "src/ext");
  TreeWalkOptions follow;
  follow.followLinks = true;
  LogRecorder log;
  EXPECT_FALSE(TreeWalker(follow).walk(d.str("src"), &entries, &log));
  EXPECT_TRUE(log.hasError("Symbolic link loop"));
}

TEST(TreeWalk, SpecialFilesAndBadNamesAreRefusedWithTheirPath) {
  ScratchDir d;
  fs::create_directories(d.path() / "src");
  ASSERT_EQ(mkfifo((d.path() / "src/pipe").c_str(), 0600), 0);
  std::vector<TreeEntry> entries;
  LogRecorder log;
  EXPECT_FALSE(TreeWalker({}).walk(d.str("src"), &entries, &log));
  EXPECT_TRUE(log.hasError("Special file (device, FIFO or socket) cannot be packed"));
  // The refusal names the FIFO's own path.
  EXPECT_EQ(log.dataValue("path"), d.str("src") + "/pipe");

  fs::remove(d.path() / "src/pipe");
  // The raw byte in this name makes it invalid UTF-8.
  writeFile(d.path() / "src/bad\xff name", "x");
  log.clear();
  EXPECT_FALSE(TreeWalker({}).walk(d.str("src"), &entries, &log));
  EXPECT_TRUE(log.hasError("File name is not valid UTF-8"));

  fs::remove(d.path() / "src/bad\xff name");
  // Each name fails the extractor's containment rule: one has a drive prefix, one is a component
  // of dots only, and one has '..' between backslashes.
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
  // Each invalid case breaks one rule: a continuation byte without a lead, a longer form than
  // needed, a surrogate, a value past U+10FFFF, or a sequence missing its last byte.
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
