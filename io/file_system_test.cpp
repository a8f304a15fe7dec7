/*
 * Exercises the file-system layer on POSIX from a fixture that gives each test a fresh folder as
 * both current directory and $TMPDIR, so relative paths and temporary names land there and are
 * removed afterwards. Sharing tests fork a child that holds a file exclusively and reports over a
 * pipe before the parent opens it. Log contents are checked through LogRecorder sentences and data
 * items. Temporary-name tests reseed QuorvexRand to predict the first draws and occupy those names
 * in advance. Code-page tests set an ANSI code page override, which TearDown resets to 0.
 */
#include "io/file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "crypto/quorvex_rand.h"
#include "io/file_data_source.h"
#include "platform/codepage.h"
#include "text/data_buffer.h"
#include "text/log_base.h"
#include "text/string_buffer.h"
#include "text/xstring.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// U+03A9 GREEK CAPITAL LETTER OMEGA, absent from code page 1252.
constexpr const char* kOmega = "\xCE\xA9";

// Each test runs in a fresh folder that is also the current directory and $TMPDIR; the
// process's current directory, $TMPDIR and the ANSI code page are restored afterwards.
class FileSystemTest : public testing::Test {
 protected:
  // Saves what TearDown restores before changing anything; mkdtemp fills the six X's in place and
  // returns null on failure, and the fatal ASSERT_NE then skips the test body.
  void SetUp() override {
    savedCwd_ = fs::current_path();
    // The comma operator sets both members only when TMPDIR is set, so TearDown can tell an unset
    // variable from one set to any value.
    if (const char* t = getenv("TMPDIR")) savedTmp_ = t, hadTmp_ = true;
    char tmpl[] = "/tmp/qx_fs_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    // The tests expect the temporary folder to be this same folder, so getTempDirectory,
    // makeTempName and makeTempFolder produce paths below dir_.
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // The directory is restored before the folder is removed, so no later test starts inside a
    // deleted folder.
    fs::current_path(savedCwd_);
    if (hadTmp_) {
      setenv("TMPDIR", savedTmp_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    // Zero is the value the fixture uses to undo an override that a code-page test set.
    platform::setAnsiCodePageOverride(0);
    // Owner rwx is added back on the test folder itself before it is removed recursively.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  // Absolute path of an entry in the test folder, so std::filesystem checks do not depend on the
  // current directory, which several tests change.
  std::string at(const std::string& rel) const { return dir_ + "/" + rel; }
  // Binary mode keeps the bytes exactly; the temporary stream is flushed and closed at the end of
  // the statement, so the file is complete before the next line runs.
  static void writeText(const std::string& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
  }
  // A missing file gives an empty string, because the stream just fails and the iterator range is
  // empty.
  static std::string readText(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Builds the XString that the XString-taking operations need from UTF-8 text.
  static XString utf8(const std::string& s) {
    XString x;
    x.setFromUtf8(s.c_str());
    return x;
  }

  std::string dir_;

 private:
  fs::path savedCwd_;
  std::string savedTmp_;
  bool hadTmp_ = false;
};

// ---- Sharing ---------------------------------------------------------------------------------

// A child process opens `path` for writing without sharing (an exclusive hold), tells the
// parent, keeps it for `holdMs` and exits.
pid_t holdInChild(const std::string& path, uint32_t holdMs) {
  // The pipe makes the parent wait until the child's open has succeeded or failed, so the parent's
  // own open is known to meet the hold.
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Share mode 0 refuses every other opener; the platform layer reports that refusal as a
    // sharing violation.
    platform::FileHandle h = platform::createFile(path.c_str(), platform::kAccessWrite, 0,
                                                  platform::Disposition::kOpenExisting, 0);
    char ok = h != platform::kInvalidHandle ? 'y' : 'n';
    (void)!write(fds[1], &ok, 1);
    platform::sleepMs(holdMs);
    platform::closeFile(h);
    // _exit leaves without running the exit handlers and static destructors inherited from the
    // parent.
    _exit(0);
  }
  // With the parent's write end closed, read returns end-of-file if the child dies without
  // writing, and ok stays 'n'.
  close(fds[1]);
  char ok = 'n';
  (void)!read(fds[0], &ok, 1);
  close(fds[0]);
  // A child that could not open also gives -1, so the caller's ASSERT_GT stops a test whose hold
  // never began.
  return ok == 'y' ? pid : -1;
}

// Waits for the child so it does not linger as a zombie; the exit status is not examined.
void reap(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST_F(FileSystemTest, OpenSucceedsOnARetryWhenTheHolderLetsGo) {
  writeText(at("held.txt"), "content");
  // Held for about 70 ms: the four attempts span 150 ms, so a loaded machine has 80 ms of slack
  // before the holder's late wake-up would fail the test.
  pid_t pid = holdInChild(at("held.txt"), 70);
  ASSERT_GT(pid, 0);
  // The first attempt is refused...
  platform::FileHandle direct =
      platform::createFile(at("held.txt").c_str(), platform::kAccessRead,
                           platform::kShareRead | platform::kShareWrite,
                           platform::Disposition::kOpenExisting, 0);
  EXPECT_EQ(direct, platform::kInvalidHandle);
  EXPECT_EQ(platform::lastError(), platform::kErrorSharingViolation);
  // ...and the retries outlast the hold.
  LogRecorder log;
  // openFileForRead shares read and write, yet the exclusive hold still refuses its first attempt;
  // success with an empty log shows that a retry got through once the hold ended and that refused
  // attempts are not logged.
  platform::FileHandle h = openFileForRead(utf8("held.txt"), &log);
  EXPECT_NE(h, platform::kInvalidHandle) << log.dump();
  EXPECT_TRUE(log.entries().empty()) << log.dump();
  closeFileHandle(h, nullptr);
  // Reaped after the close; the 70 ms hold is shorter than the retries, so the child has exited or
  // is about to.
  reap(pid);
}

TEST_F(FileSystemTest, OpenFailsAfterFourAttemptsWhileHeld) {
  writeText(at("held.txt"), "content");
  // A one-second hold outlasts all four attempts, whose three delays add up to 150 ms.
  pid_t pid = holdInChild(at("held.txt"), 1000);
  ASSERT_GT(pid, 0);

  LogRecorder log;
  EXPECT_EQ(openFileForRead(utf8("held.txt"), &log), platform::kInvalidHandle);
  // The whole retry sequence logs exactly one sentence, not one per attempt.
  EXPECT_EQ(log.sentences(), std::vector<std::string>{"Failed to open file (2)"});
  EXPECT_EQ(log.dataValue("filename"), "held.txt");
  StringBuffer sharingText;
  // The expected text is built the same way the log builds it, so the check does not depend on the
  // system's wording.
  sharingText.appendOsErrorText(platform::kErrorSharingViolation);
  EXPECT_EQ(log.dataValue("osErrorInfo"), sharingText.getString());
  EXPECT_FALSE(log.dataValue("osErrorInfo").empty());

  log.clear();
  // The UTF-16 entry point meets the same hold and logs its own sentence number, (3), with the
  // name under filename.
  EXPECT_EQ(createFileWide(u"held.txt", platform::kAccessRead, platform::kShareRead,
                           platform::Disposition::kOpenExisting, 0, &log),
            platform::kInvalidHandle);
  EXPECT_TRUE(log.hasError("Failed to open file (3)")) << log.dump();
  EXPECT_EQ(log.dataValue("filename"), "held.txt");

  // A file someone holds exists, though it cannot be opened.
  EXPECT_TRUE(fileExists("held.txt", nullptr));
  reap(pid);
}

TEST_F(FileSystemTest, WideOpenReportsNamesOutsideTheAnsiCodePageInUtf8) {
  struct Case {
    const char* name;
    uint32_t codePage;
    const char* item;
  };
  // Under 1252 omega cannot be represented, so the name goes under utf8Filename; under 65001 it
  // can, so it goes under filename. Both items carry the UTF-8 text.
  const Case cases[] = {{"1252 lacks omega", 1252, "utf8Filename"},
                        {"UTF-8 has it", 65001, "filename"}};
  const std::u16string name = u"missing-\u03A9.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The override is set inside the loop, once per case; TearDown clears whatever the last case
    // left.
    platform::setAnsiCodePageOverride(c.codePage);
    LogRecorder log;
    EXPECT_EQ(createFileWide(name.c_str(), platform::kAccessRead, platform::kShareRead,
                             platform::Disposition::kOpenExisting, 0, &log),
              platform::kInvalidHandle);
    EXPECT_TRUE(log.hasError("Failed to open file (3)"));
    EXPECT_EQ(log.dataValue(c.item), std::string("missing-") + kOmega + ".txt") << log.dump();
  }
}

// ---- Opening, existence, deletion ------------------------------------------------------------

TEST_F(FileSystemTest, OpenersTellFilesFromDirectories) {
  writeText(at("f"), "abc");
  fs::create_directory(at("d"));
  using Opener = platform::FileHandle (*)(const XString&, LogBase*);
  struct Case {
    const char* name;
    Opener open;
    const char* path;
    bool opens;
  };
  // Directories open only through openForReadBackup and openForUpdate, the two openers documented
  // to accept them; "h" does not exist yet and is created by the hidden write.
  const Case cases[] = {
      {"read a file", openFileForRead, "f", true},
      {"read a directory", openFileForRead, "d", false},
      {"read a missing file", openFileForRead, "nope", false},
      {"backup-read a directory", openForReadBackup, "d", true},
      {"update a directory", openForUpdate, "d", true},
      {"update a file", openForUpdate, "f", true},
      {"write over a directory", createFileForWrite, "d", false},
      {"hidden write", createHiddenFileForWrite, "h", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // closeFileHandle is called after failures too, since it skips an invalid handle.
    platform::FileHandle h = c.open(utf8(c.path), nullptr);
    EXPECT_EQ(h != platform::kInvalidHandle, c.opens);
    closeFileHandle(h, nullptr);
  }

  // Creating truncates an existing file.
  bool ok = false;
  // "f" holds three bytes from the table above, so a size of zero afterwards proves the create
  // truncated it.
  platform::FileHandle h = createFileForWriteUtf8("f", &ok, nullptr);
  EXPECT_TRUE(ok);
  closeFileHandle(h, nullptr);
  EXPECT_EQ(fs::file_size(at("f")), 0u);

  LogRecorder log;
  // An empty path fails before any system call and logs its own sentence.
  EXPECT_EQ(openFileForRead(utf8(""), &log), platform::kInvalidHandle);
  EXPECT_TRUE(log.hasError("Cannot open file, filename is empty.")) << log.dump();
}

TEST_F(FileSystemTest, FileExistsCountsFilesOnly) {
  writeText(at("f"), "abc");
  fs::create_directory(at("d"));
  struct Case {
    const char* name;
    const char* path;
    bool exists;
  };
  // Kept in a named string so the pointer that the case table stores stays valid through the loop.
  std::string absolute = at("f");
  const Case cases[] = {{"file", "f", true},     {"absolute", absolute.c_str(), true},
                        {"directory", "d", false}, {"missing", "nope", false},
                        {"empty", "", false},      {"null", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fileExists(c.path, nullptr), c.exists);
  }
  // The ANSI and UTF-16 variants draw the same file/directory line as the UTF-8 one.
  EXPECT_TRUE(fileExistsAnsi("f", nullptr));
  EXPECT_FALSE(fileExistsAnsi("d", nullptr));
  EXPECT_TRUE(fileExistsW(u"f", nullptr));
  EXPECT_FALSE(fileExistsW(u"d", nullptr));
}

TEST_F(FileSystemTest, DeleteFileReportsWhyItCannot) {
  writeText(at("f"), "abc");
  fs::create_directory(at("d"));
  // After this delete "f" is gone, which is what makes it the missing case below.
  EXPECT_TRUE(deleteFile("f", nullptr));
  EXPECT_FALSE(fs::exists(at("f")));

  struct Case {
    const char* name;
    const char* path;
    const char* sentence;
  };
  // A directory is reported as not existing, because existence counts files only.
  const Case cases[] = {
      {"missing", "f", "Cannot delete file, file does not exist"},
      {"directory", "d", "Cannot delete file, file does not exist"},
      {"null", nullptr, "Cannot delete file, filename is null or empty"},
      {"empty", "", "Cannot delete file, filename is null or empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    EXPECT_FALSE(deleteFile(c.path, &log));
    // Only the last sentence is checked, since it carries the reason for the refusal.
    std::vector<std::string> s = log.sentences();
    EXPECT_EQ(s.back(), c.sentence) << log.dump();
    // delete_filename is checked only for a non-empty path; for null and empty there is no name to
    // log.
    if (c.path && *c.path) {
      EXPECT_EQ(log.dataValue("delete_filename"), c.path);
    }
  }
  // The refused directory case must leave the folder in place.
  EXPECT_TRUE(fs::is_directory(at("d")));
}

// Where the ANSI code page lacks a character of a name, the name still reaches the system
// whole: the right file is created, found and deleted, and no other.
TEST_F(FileSystemTest, NamesOutsideTheAnsiCodePageReachTheSystemIntact) {
  // a.txt is the decoy: if the omega were dropped on the way, the create, lookup or delete would
  // touch a.txt instead.
  platform::setAnsiCodePageOverride(1252);
  const std::string name = std::string(kOmega) + "a.txt";
  writeText(at("a.txt"), "other");

  bool ok = false;
  platform::FileHandle h = createFileForWriteUtf8(name.c_str(), &ok, nullptr);
  ASSERT_TRUE(ok);
  closeFileHandle(h, nullptr);
  EXPECT_TRUE(fs::exists(at(name)));
  EXPECT_TRUE(fileExists(name.c_str(), nullptr));

  FileInfo info;
  EXPECT_TRUE(loadFileInfo(&info, name.c_str(), nullptr));
  // info.path returns the UTF-8 name unchanged, omega included.
  EXPECT_EQ(std::string(info.path.getString()), name);

  // Directory creation carries the same character through both components and restores the current
  // directory.
  EXPECT_TRUE(createDirectoryTreeKeepCwd((std::string(kOmega) + "d/e").c_str(), nullptr));
  EXPECT_TRUE(fs::is_directory(at(std::string(kOmega) + "d/e")));

  EXPECT_TRUE(deleteFile(name.c_str(), nullptr));
  EXPECT_FALSE(fs::exists(at(name)));
  EXPECT_TRUE(fs::exists(at("a.txt")));
}

// ---- Directory trees -------------------------------------------------------------------------

TEST_F(FileSystemTest, DirectoryTreeCreatesAndEntersTheDeepestFolder) {
  struct Case {
    const char* name;
    std::string path;
    std::string deepest;  // relative to the test folder
  };
  const Case cases[] = {
      {"relative with trailing separator", "a/b/c/", "a/b/c"},
      {"two separators in a row", "p//q", "p/q"},
      {"absolute", at("abs/x/y"), "abs/x/y"},
      {"colon is an ordinary character", "c:d/e", "c:d/e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the test folder, because createDirectoryTree leaves the deepest folder
    // current.
    fs::current_path(dir_);
    LogRecorder log;
    EXPECT_TRUE(createDirectoryTree(c.path.c_str(), &log)) << log.dump();
    EXPECT_EQ(fs::current_path(), fs::path(at(c.deepest)));
    // Again, from elsewhere for the absolute path: the whole path exists now.
    fs::current_path(dir_);
    // The absolute case repeats from the root, so its second run cannot lean on the current
    // directory and must take the already-a-directory path.
    if (c.path[0] == '/') fs::current_path("/");
    EXPECT_TRUE(createDirectoryTree(c.path.c_str(), &log));
    EXPECT_EQ(fs::current_path(), fs::path(at(c.deepest)));
  }
  EXPECT_FALSE(fs::exists(at("c:d/e/abs")));
}

TEST_F(FileSystemTest, DirectoryTreeStopsAtAFileInTheWay) {
  writeText(at("f"), "x");
  LogRecorder log;
  // "f" is a file, so the walk fails at the first component and g is created nowhere.
  EXPECT_FALSE(createDirectoryTree("f/g", &log));
  EXPECT_FALSE(fs::exists(at("g")));
  EXPECT_TRUE(log.hasError("Failed to create directory")) << log.dump();
  // The path item names the component that failed, "f", not the whole path given.
  EXPECT_EQ(log.dataValue("path"), "f");
  bool osText = false;
  // The system's text is a separate entry beginning with "CreateDirectory: "; rfind at position 0
  // tests for that prefix.
  for (const auto& e : log.entries()) osText |= e.text.rfind("CreateDirectory: ", 0) == 0;
  EXPECT_TRUE(osText) << log.dump();

  // KeepCwd restores the current directory after success and failure alike.
  fs::current_path(dir_);
  // The failed walk would leave the current directory where it stopped; KeepCwd must bring it
  // back.
  EXPECT_FALSE(createDirectoryTreeKeepCwd("f/g", nullptr));
  EXPECT_EQ(fs::current_path(), fs::path(dir_));
  EXPECT_TRUE(createDirectoryTreeKeepCwd("k/l", nullptr));
  EXPECT_EQ(fs::current_path(), fs::path(dir_));
  EXPECT_TRUE(fs::is_directory(at("k/l")));
}

// Below the current directory no symbolic link is followed, whether it stands for a folder of
// the tree, for the folder of a new file, or for the file itself: each fails like a blocked
// path and nothing appears where the link points. Absolute paths still follow links.
TEST_F(FileSystemTest, RelativePathsFollowNoSymbolicLink) {
  fs::create_directory(at("outside"));
  writeText(at("outside/file.txt"), "theirs");
  fs::create_directory(at("base"));
  // base/link points at the outside folder and base/file.txt at an existing file there; every
  // relative case below runs from base.
  fs::create_directory_symlink(at("outside"), at("base/link"));
  fs::create_symlink(at("outside/file.txt"), at("base/file.txt"));
  fs::current_path(at("base"));
  struct Case {
    const char* name;
    // The lambdas capture nothing, so each converts to a plain function pointer and fits this
    // member.
    bool (*create)();
  } cases[] = {
      {"tree through a link", [] { return createDirectoryTreeKeepCwd("link/sub", nullptr); }},
      {"tree ending in a link", [] { return createDirectoryTreeKeepCwd("link", nullptr); }},
      {"parents of a file", [] { return createParentDirectories("link/sub/f.txt", nullptr); }},
      {"enter a link", [] { return enterOrCreateDirectory("link", nullptr); }},
      {"file in a linked folder",
       [] {
         // Would place new.txt inside outside if the relative path followed the link; the count
         // after the loop rules that out.
         platform::FileHandle h = createFileForWrite(utf8("link/new.txt"), nullptr);
         closeFileHandle(h, nullptr);
         return h != platform::kInvalidHandle;
       }},
      {"file that is a link",
       [] {
         // Would truncate outside/file.txt if followed; the content check after the loop proves it
         // is unchanged.
         platform::FileHandle h = createHiddenFileForWrite(utf8("file.txt"), nullptr);
         closeFileHandle(h, nullptr);
         return h != platform::kInvalidHandle;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.create());
    // The current directory must still be base after every case, including enterOrCreateDirectory,
    // which would enter the folder on success.
    EXPECT_EQ(fs::current_path(), fs::path(at("base")));
  }
  // outside still holds only file.txt: no sub, new.txt or any other entry was made through a link.
  EXPECT_EQ(std::distance(fs::directory_iterator(at("outside")), fs::directory_iterator()), 1);
  EXPECT_EQ(readText(at("outside/file.txt")), "theirs");

  // The same folder named absolutely is followed: a destination may lie behind a link.
  EXPECT_TRUE(createDirectoryTreeKeepCwd((at("base/link") + "/abs").c_str(), nullptr));
  EXPECT_TRUE(fs::is_directory(at("outside/abs")));
}

// In place, a tree is made without entering any folder, and whatever stands in the way of a
// component (a file, a link, also one to nowhere) fails it with nothing made through it.
TEST_F(FileSystemTest, DirectoryTreeInPlaceKeepsTheCurrentDirectory) {
  // The doubled separator is skipped, so a, a/b and a/b/c are made, and the current directory is
  // not entered.
  EXPECT_TRUE(createDirectoryTreeInPlace("a//b/c", nullptr));
  EXPECT_TRUE(createDirectoryTreeInPlace("a/b", nullptr));  // existing folders are fine
  EXPECT_TRUE(fs::is_directory(at("a/b/c")));
  EXPECT_EQ(fs::current_path(), fs::path(dir_));

  fs::create_directory(at("outside"));
  writeText(at("file"), "");
  fs::create_directory_symlink(at("outside"), at("link"));
  // dangling points at a folder that does not exist, so following it would create outside/missing.
  fs::create_directory_symlink(at("outside/missing"), at("dangling"));
  // a/../link/x reaches the link through a parent step and must fail all the same.
  for (const char* path : {"file/x", "link", "link/x", "dangling/x", "a/../link/x"}) {
    SCOPED_TRACE(path);
    LogRecorder log;
    EXPECT_FALSE(createDirectoryTreeInPlace(path, &log));
    EXPECT_TRUE(log.hasError("Failed to create directory")) << log.dump();
    EXPECT_EQ(fs::current_path(), fs::path(dir_));
  }
  // Nothing was made through link or dangling, outside/missing included.
  EXPECT_TRUE(fs::is_empty(at("outside")));
  EXPECT_FALSE(createDirectoryTreeInPlace(nullptr, nullptr));
}

// Windows refuses to open a read-only file for writing to everyone; so does the platform layer,
// root included, while a new read-only file can still be written through its handle.
TEST_F(FileSystemTest, ReadOnlyFileIsNotOpenedForWriting) {
  writeText(at("ro.txt"), "kept");
  chmod(at("ro.txt").c_str(), 0444);
  // The file is absolute here, so the refusal comes from the read-only mode, not from the
  // no-follow rule for relative paths.
  EXPECT_EQ(createFileForWrite(utf8(at("ro.txt")), nullptr), platform::kInvalidHandle);
  EXPECT_EQ(platform::lastError(), platform::kErrorAccessDenied);
  EXPECT_EQ(readText(at("ro.txt")), "kept");
  // kCreateNew with the read-only attribute still yields a handle that the next write must succeed
  // through.
  const platform::FileHandle h =
      platform::createFile(at("new.txt").c_str(), platform::kAccessWrite, 0,
                           platform::Disposition::kCreateNew, platform::kAttrReadOnly);
  ASSERT_NE(h, platform::kInvalidHandle);
  uint32_t written = 0;
  EXPECT_TRUE(platform::writeFile(h, "ab", 2, &written));
  platform::closeFile(h);
}

TEST_F(FileSystemTest, EnterOrCreateDirectoryRefusesBadNames) {
  struct Case {
    const char* name;
    const char* dir;
    const char* logged;
  };
  // A null name is logged as the text "null"; the other names are logged as given.
  const Case cases[] = {{"null", nullptr, "null"}, {"empty", "", ""}, {"separator", "a/b", "a/b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    EXPECT_FALSE(enterOrCreateDirectory(c.dir, &log));
    EXPECT_EQ(log.sentences(), std::vector<std::string>{"Cannot set directory, bad path"});
    // The refusal is logged at info level, not as an error.
    EXPECT_EQ(log.entries()[0].kind, "info");
    EXPECT_EQ(log.dataValue("path"), c.logged);
  }
  // The separator case refused the name whole, so no "a" folder was made.
  EXPECT_FALSE(fs::exists(at("a")));
  EXPECT_TRUE(enterOrCreateDirectory("n", nullptr));
  EXPECT_EQ(fs::current_path(), fs::path(at("n")));
}

TEST_F(FileSystemTest, ParentDirectoriesOfAFilePath) {
  // A bare name has no directory part, and the check after it confirms that nothing was created.
  EXPECT_TRUE(createParentDirectories("bare.txt", nullptr));
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_FALSE(createParentDirectories(nullptr, nullptr));

  EXPECT_TRUE(createParentDirectories("d/e/f.txt", nullptr));
  EXPECT_TRUE(fs::is_directory(at("d/e")));
  // Only the parents are made; the file itself is not created.
  EXPECT_FALSE(fs::exists(at("d/e/f.txt")));
  EXPECT_EQ(fs::current_path(), fs::path(dir_));

  // A directory part longer than the working length is refused whole, not created in part.
  std::string deep;
  // Eight components of 99 letters plus a separator come to 800 bytes, one more than
  // kMaxTreePathBytes.
  for (int i = 0; i < 8; ++i) deep += std::string(99, 'a' + i) + "/";
  ASSERT_GT(deep.size(), static_cast<size_t>(kMaxTreePathBytes));
  LogRecorder log;
  EXPECT_FALSE(createParentDirectories((deep + "f.txt").c_str(), &log));
  EXPECT_TRUE(log.hasError("Failed to create directory, path too long")) << log.dump();
  // createDirectoryTree refuses the same path on its length.
  EXPECT_FALSE(createDirectoryTree(deep.c_str(), nullptr));
  // The first component is absent, so the length is checked before any directory is made.
  EXPECT_FALSE(fs::exists(at(std::string(99, 'a'))));
  // Just below the limit the tree is made.
  std::string fits = deep.substr(0, 700);
  EXPECT_TRUE(createParentDirectories((fits + "/f.txt").c_str(), nullptr));
  EXPECT_TRUE(fs::is_directory(at(fits)));
}

// ---- Temporary names and folders -------------------------------------------------------------

// True when `name` is head, four characters from A-Z and 0-8, tail.
bool isTempName(const std::string& name, const std::string& head, const std::string& tail) {
  // The length is checked first, so the later compare calls stay inside the string.
  if (name.size() != head.size() + kRandomNameChars + tail.size()) return false;
  if (name.compare(0, head.size(), head) != 0) return false;
  if (name.compare(name.size() - tail.size(), tail.size(), tail) != 0) return false;
  for (int i = 0; i < kRandomNameChars; ++i) {
    char c = name[head.size() + i];
    // The digit 9 is excluded, matching the alphabet that appendRandomChars draws from.
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '8'))) return false;
  }
  return true;
}

TEST_F(FileSystemTest, TempNamesHaveThePrefixFourCharactersAndAnExtension) {
  struct Case {
    const char* name;
    const char* prefix;
    std::string folder;
    std::string head;
    std::string tail;
  };
  // The empty-folder case yields a bare relative name, which the current directory (the test
  // folder) resolves.
  const Case cases[] = {
      {"plain prefix", "qxz", dir_ + "/", dir_ + "/qxz_", ".tmp"},
      {"folder without separator", "qxz", dir_, dir_ + "/qxz_", ".tmp"},
      {"prefix with extension", "log.txt", dir_, dir_ + "/log_", ".txt"},
      {"split at the last dot", "a.b.c", dir_, dir_ + "/a.b_", ".c"},
      {"empty prefix", "", dir_, dir_ + "/x_", ".tmp"},
      {"empty folder", "q", "", "q_", ".tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Twenty draws per case, so a character outside the alphabet has many chances to show up.
    for (int i = 0; i < 20; ++i) {
      StringBuffer out;
      EXPECT_TRUE(makeTempNameIn(c.prefix, c.folder.c_str(), &out));
      EXPECT_TRUE(isTempName(out.getString(), c.head, c.tail)) << out.getString();
    }
  }
  StringBuffer out;
  // No folder is given, so the name lands in the temporary folder, which SetUp pointed at the test
  // folder.
  EXPECT_TRUE(makeTempName("qx", &out));  // $TMPDIR is the test folder
  EXPECT_TRUE(isTempName(out.getString(), dir_ + "/qx_", ".tmp")) << out.getString();
}

// The name the first draw after reseeding with `seed` gives.
std::string firstDraw(uint32_t seed) {
  // Reseeding makes the next appendRandomChars output repeatable, so a test can compute a name
  // before the code under test draws it.
  QuorvexRand::reseed(seed);
  StringBuffer sb;
  appendRandomChars(&sb);
  return sb.getString();
}

TEST_F(FileSystemTest, UniqueNameSkipsFilesButNotFolders) {
  constexpr uint32_t kSeed = 4242;
  // taken is the first candidate that makeUniqueName produces after the same reseed.
  const std::string taken = dir_ + "/u_" + firstDraw(kSeed) + ".tmp";
  XString prefix;
  prefix.setFromUtf8("u");
  XString folder;
  folder.setFromUtf8(dir_.c_str());

  writeText(taken, "in use");
  QuorvexRand::reseed(kSeed);
  XString name;
  // The first candidate exists as a file, so the next one is drawn from the tick-count reseed;
  // only that it differs and is free can be checked.
  EXPECT_TRUE(makeUniqueName(prefix, folder, &name));
  EXPECT_NE(std::string(name.getUtf8()), taken);
  EXPECT_FALSE(fs::exists(name.getUtf8()));

  // Only a file counts as taken: this is what makeTempFolder is for.
  fs::remove(taken);
  // A folder under the first candidate's name does not count as taken, so that name is returned.
  fs::create_directory(taken);
  QuorvexRand::reseed(kSeed);
  EXPECT_TRUE(makeUniqueName(prefix, folder, &name));
  EXPECT_EQ(std::string(name.getUtf8()), taken);
}

TEST_F(FileSystemTest, TempFolderIsAlwaysNew) {
  constexpr uint32_t kSeed = 777;
  // The first three names the seed gives; the first two are taken, by a folder and a file.
  QuorvexRand::reseed(kSeed);
  std::string names[3];
  for (std::string& n : names) {
    StringBuffer sb;
    appendRandomChars(&sb);
    n = dir_ + "/run_" + sb.getString();
  }
  fs::create_directory(names[0]);
  writeText(names[1], "file");

  QuorvexRand::reseed(kSeed);
  StringBuffer out;
  LogRecorder log;
  ASSERT_TRUE(makeTempFolder("run", &out, &log)) << log.dump();
  // The folder and the file both count as taken, so the third candidate is the one created.
  EXPECT_EQ(std::string(out.getString()), names[2]);
  EXPECT_TRUE(fs::is_directory(names[2]));
  // An existing folder is never reused, so names[0] stays empty.
  EXPECT_TRUE(fs::is_empty(names[0]));
  struct stat st;
  ASSERT_EQ(stat(out.getString(), &st), 0);
  // The owner-only create shows up as permission bits 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Many more, none of them an old one.
  for (int i = 0; i < 50; ++i) {
    StringBuffer more;
    ASSERT_TRUE(makeTempFolder("run", &more, nullptr));
    EXPECT_TRUE(fs::is_empty(more.getString()));
    fs::create_directory(std::string(more.getString()) + "/used");
  }
}

TEST_F(FileSystemTest, TempFolderFailsWhenTheTemporaryFolderIsMissing) {
  // TMPDIR names a folder that does not exist, so the create fails for a reason other than a taken
  // name and the search stops.
  setenv("TMPDIR", at("missing").c_str(), 1);
  StringBuffer out;
  LogRecorder log;
  EXPECT_FALSE(makeTempFolder("run", &out, &log));
  EXPECT_TRUE(log.hasError("Failed to create temporary folder")) << log.dump();
  // The logged path begins with the intended folder and prefix; the random part is not checked.
  EXPECT_EQ(log.dataValue("path").rfind(at("missing/run_"), 0), 0u);
  // Nothing is appended to the output on failure.
  EXPECT_EQ(out.getSize(), 0);
}

// ---- File information and loading ------------------------------------------------------------

TEST_F(FileSystemTest, FileInfoCarriesTimesSizeAndKind) {
  writeText(at("f.bin"), std::string(1234, 'z'));
  // 2001-09-09 01:46:40 UTC, as a FILETIME.
  const uint64_t when = platform::kFileTimeUnixEpoch + 1000000000ull * 10000000ull;
  platform::FileHandle h = openForUpdate(utf8("f.bin"), nullptr);
  ASSERT_NE(h, platform::kInvalidHandle);
  // Both non-null times get the same value, so the checks below do not depend on which argument is
  // which.
  ASSERT_TRUE(platform::setFileTimes(h, nullptr, &when, &when));
  closeFileHandle(h, nullptr);
  ASSERT_TRUE(setFileAttributes(utf8("f.bin"), platform::kAttrReadOnly));

  FileInfo info;
  ASSERT_TRUE(loadFileInfo(&info, "f.bin", nullptr));
  EXPECT_FALSE(info.isDirectory);
  EXPECT_FALSE(info.notFound);
  EXPECT_EQ(info.size(), 1234u);
  EXPECT_EQ(info.lastWriteTime, when);
  EXPECT_EQ(info.lastAccessTime, when);
  EXPECT_NE(info.attributes & platform::kAttrReadOnly, 0u);
  // path keeps the relative name that was given.
  EXPECT_STREQ(info.path.getString(), "f.bin");

  fs::create_directory(at("d"));
  // The UTF-16 entry point sees the directory, whose size reads as 0 while its write time is set.
  ASSERT_TRUE(loadFileInfoW(&info, u"d", nullptr));
  EXPECT_TRUE(info.isDirectory);
  EXPECT_EQ(info.size(), 0u);
  EXPECT_NE(info.lastWriteTime, 0u);

  LogRecorder log;
  EXPECT_FALSE(loadFileInfo(&info, "nope", &log));
  EXPECT_TRUE(info.notFound);
  EXPECT_EQ(info.attributes, 0u);
  // A missing file logs two sentences; the first names loadFileInfoAnsi although the UTF-8 entry
  // point was called.
  EXPECT_EQ(log.sentences(), (std::vector<std::string>{
                                 "loadFileInfoAnsi failed: cannot get attributes",
                                 "File does not exist."}));
  EXPECT_EQ(log.dataValue("filename"), "nope");
  // The current directory is logged to help resolve a relative name.
  EXPECT_EQ(log.dataValue("curDir"), dir_);
}

// Loading names the file it was given: a character that the ANSI code page lacks, or that the
// UTF-8 decoder drops (a four-byte sequence), must not make "<character>b.txt" load "b.txt".
TEST_F(FileSystemTest, LoadingReadsTheNamedFileWhateverTheAnsiCodePage) {
  platform::setAnsiCodePageOverride(1252);
  writeText(at("b.txt"), "other");
  struct Case {
    const char* name;
    std::string path;
  };
  // Both names end in b.txt, which already exists, so a name shortened on the way would find the
  // wrong file.
  const Case cases[] = {{"four-byte character", "\xF0\x9F\x98\x80" "b.txt"},
                        {"character outside 1252", std::string(kOmega) + "b.txt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataBuffer db;
    FileInfo info;
    // Before the named file exists both calls must fail instead of reading b.txt.
    EXPECT_FALSE(loadFile(&db, c.path.c_str(), nullptr));
    EXPECT_FALSE(loadFileInfo(&info, c.path.c_str(), nullptr));
    EXPECT_TRUE(info.notFound);

    writeText(at(c.path), "mine");
    ASSERT_TRUE(loadFile(&db, c.path.c_str(), nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(db.getData()), db.getSize()), "mine");
    ASSERT_TRUE(loadFileInfo(&info, c.path.c_str(), nullptr));
    EXPECT_EQ(info.size(), 4u);
    EXPECT_EQ(std::string(info.path.getString()), c.path);
  }
}

TEST_F(FileSystemTest, LoadFileAddsFourZeroBytes) {
  writeText(at("t.txt"), "hello");
  writeText(at("empty"), "");
  struct Case {
    const char* name;
    const char* path;
    bool ok;
    std::string content;
  };
  const Case cases[] = {{"text", "t.txt", true, "hello"},
                        {"empty", "empty", true, ""},
                        {"missing", "nope", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old content is borrowed: loading must let go of it without freeing it.
    char old[] = "previous";
    DataBuffer db;
    // The borrowed buffer is a local array, so freeing it would corrupt the stack.
    db.borrowData(old, sizeof old);
    LogRecorder log;
    EXPECT_EQ(loadFile(&db, c.path, &log), c.ok) << log.dump();
    // The borrow ends whether the load succeeds or fails.
    EXPECT_FALSE(db.isBorrowed());
    ASSERT_EQ(db.getSize(), c.content.size());
    if (c.content.empty()) {
      // An empty file and a failure both leave no storage: null data and zero capacity.
      EXPECT_EQ(db.getData(), nullptr);
      EXPECT_EQ(db.getCapacity(), 0u);
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(db.getData()), db.getSize()), c.content);
      // Capacity is exactly the size plus the four terminator bytes.
      ASSERT_EQ(db.getCapacity(), c.content.size() + 4);
      EXPECT_EQ(std::memcmp(db.getData() + db.getSize(), "\0\0\0\0", 4), 0);
    }
    if (!c.ok) {
      EXPECT_TRUE(log.hasError("Failed to open file (2)"));
    }
  }
  DataBuffer wide;
  // Through the UTF-16 entry point the size is still the file's 5 bytes; the terminator is not
  // counted.
  EXPECT_TRUE(loadFileW(&wide, u"t.txt", nullptr));
  EXPECT_EQ(wide.getSize(), 5u);
}

TEST_F(FileSystemTest, SourcesSizesAndQueries) {
  writeText(at("s.txt"), "source");
  FileDataSource* src = createFileDataSource("s.txt", nullptr);
  ASSERT_NE(src, nullptr);
  char buf[16] = {};
  uint32_t n = 0;
  // One read into a 16-byte buffer returns the whole six-byte file, with n set to the count.
  EXPECT_TRUE(src->readSource(buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "source");
  delete src;
  // A missing file gives null, not a source that fails on its first read.
  EXPECT_EQ(createFileDataSource("nope", nullptr), nullptr);

  LogRecorder log;
  // An invalid handle cannot report a size: -1, with the fixed sentence last.
  EXPECT_EQ(getFileSize64(platform::kInvalidHandle, &log), -1);
  EXPECT_EQ(log.sentences().back(), "Failed to get file size (64)");

  XString x;
  EXPECT_TRUE(getCurrentDirectory(&x));
  // The current directory comes without a trailing separator, unlike the temporary folder below.
  EXPECT_EQ(std::string(x.getUtf8()), dir_);
  EXPECT_TRUE(getTempDirectory(&x));
  EXPECT_EQ(std::string(x.getUtf8()), dir_ + "/");
  EXPECT_TRUE(getModuleFilePath(&x));
  EXPECT_TRUE(fs::exists(x.getUtf8()));
  // Leaves the root current; TearDown restores the saved directory.
  EXPECT_TRUE(setCurrentDirectory(utf8("/")));
  EXPECT_EQ(fs::current_path(), fs::path("/"));
}

}  // namespace
}  // namespace qx
