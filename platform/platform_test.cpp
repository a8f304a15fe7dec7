/*
 * Tests the POSIX side of the platform layer through its public functions only. Each fixture test
 * gets a fresh private folder from mkdtemp and loses it in TearDown, and the helpers read and
 * write whole files with standard streams, so results are checked by a path independent of the
 * layer. The tests cover handles and the sharing rules (one forks a second process), attribute and
 * Unix-mode mapping, directory times, running a program, well-known paths, symbolic links and tree
 * removal. Tests that change the current directory put it back before they end.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qx::platform {
namespace {

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so the template must
    // be a writable array, not a string literal.
    char tmpl[] = "/tmp/qxplatXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // A shell rm -rf removes whatever a test leaves behind, including read-only files, without going
  // through the code under test.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // The unnamed stream is flushed and closed at the end of the statement, so the file is complete
  // before the next call opens it.
  static void writeText(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string readText(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
};

// Share mode 0 admits no other opener, so while this handle is open every other open of the file
// is expected to fail with a sharing violation.
FileHandle openExclusiveWriter(const std::string& p, Disposition d) {
  return createFile(p.c_str(), kAccessRead | kAccessWrite, 0, d, kAttrNormal);
}

TEST_F(PlatformTest, WriteSeekReadAndSize) {
  std::string p = path("f.bin");
  FileHandle h = createFile(p.c_str(), kAccessRead | kAccessWrite, kShareRead,
                            Disposition::kCreateNew, kAttrNormal);
  ASSERT_NE(h, kInvalidHandle);
  uint32_t n = 0;
  ASSERT_TRUE(writeFile(h, "hello world", 11, &n));
  EXPECT_EQ(n, 11u);
  int64_t pos = -1;
  // Seeking to 6 of the 11 bytes leaves "world" (5 bytes); the 16-byte buffer asks for more, so n
  // shows the read stopping at end of file.
  ASSERT_TRUE(seekFile(h, 6, SeekOrigin::kBegin, &pos));
  EXPECT_EQ(pos, 6);
  char buf[16] = {};
  ASSERT_TRUE(readFile(h, buf, sizeof buf, &n));
  EXPECT_EQ(std::string(buf, n), "world");
  uint64_t size = 0;
  ASSERT_TRUE(getFileSize(h, &size));
  EXPECT_EQ(size, 11u);
  EXPECT_TRUE(closeFile(h));

  // lastError() is checked straight after each failing call, because the next call of the layer
  // may set it again.
  EXPECT_EQ(createFile(p.c_str(), kAccessWrite, 0, Disposition::kCreateNew, kAttrNormal),
            kInvalidHandle);
  EXPECT_EQ(lastError(), kErrorFileExists);
  EXPECT_EQ(createFile(path("absent").c_str(), kAccessRead, kShareRead, Disposition::kOpenExisting,
                       kAttrNormal),
            kInvalidHandle);
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

// A second process holds the file with an exclusive open: our opens are refused as a sharing
// violation, and a refused create-always open leaves the file's contents alone.
TEST_F(PlatformTest, SharingViolationBetweenProcessesNeverTruncates) {
  std::string p = path("held.txt");
  writeText(p, "precious");
  // The pipe lets the child report that it holds the file, so the parent's checks start only once
  // the hold is in place.
  int toParent[2];
  ASSERT_EQ(pipe(toParent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileHandle h = openExclusiveWriter(p, Disposition::kOpenExisting);
    // The child sends 'y' or 'n' rather than failing itself, so a failed open shows up as an
    // assertion in the parent.
    char ready = h == kInvalidHandle ? 'n' : 'y';
    (void)!write(toParent[1], &ready, 1);
    // The child holds the file for 400 ms and leaves with _exit, skipping the test framework's
    // exit handling; the parent's refused opens must happen inside this window.
    sleepMs(400);
    _exit(0);
  }
  char ready = 0;
  ASSERT_EQ(read(toParent[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'y');

  EXPECT_EQ(openExclusiveWriter(p, Disposition::kCreateAlways), kInvalidHandle);
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  EXPECT_EQ(createFile(p.c_str(), kAccessRead, kShareRead, Disposition::kOpenExisting, kAttrNormal),
            kInvalidHandle);
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  // The unchanged text proves that the refused create-always open did not truncate the file first.
  EXPECT_EQ(readText(p), "precious");

  int status = 0;
  // Once the child has exited its handle is gone, so the same create-always open now succeeds and
  // empties the file.
  waitpid(child, &status, 0);
  FileHandle h = openExclusiveWriter(p, Disposition::kCreateAlways);
  ASSERT_NE(h, kInvalidHandle);
  closeFile(h);
  EXPECT_EQ(readText(p), "");
  close(toParent[0]);
  close(toParent[1]);
}

// Create-always leaves the file holding exactly what is written through the new handle, whether
// the name was free, an empty file or a file with longer contents.
TEST_F(PlatformTest, CreateAlwaysStartsEveryFileEmpty) {
  struct Case {
    const char* name;
    const char* before;  // null: no file of that name
  };
  // The three cases cover a free name, an empty file and a file longer than what is written, so a
  // missed truncation would leave old bytes after "new".
  const Case cases[] = {{"absent", nullptr}, {"empty", ""}, {"longer", "old and longer contents"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = path(c.name);
    if (c.before) writeText(p, c.before);
    FileHandle h = openExclusiveWriter(p, Disposition::kCreateAlways);
    ASSERT_NE(h, kInvalidHandle);
    // The size starts at 1 so that a getFileSize which writes nothing fails the check.
    uint64_t size = 1;
    ASSERT_TRUE(getFileSize(h, &size));
    EXPECT_EQ(size, 0u);
    uint32_t n = 0;
    ASSERT_TRUE(writeFile(h, "new", 3, &n));
    EXPECT_TRUE(closeFile(h));
    EXPECT_EQ(readText(p), "new");
  }
}

// A file that create-always has just made is held like one it opened: other opens are refused
// until the handle is closed.
TEST_F(PlatformTest, NewFileOfCreateAlwaysIsHeldExclusively) {
  std::string p = path("new.txt");
  FileHandle h = openExclusiveWriter(p, Disposition::kCreateAlways);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(createFile(p.c_str(), kAccessRead, kShareRead, Disposition::kOpenExisting, kAttrNormal),
            kInvalidHandle);
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  EXPECT_EQ(openExclusiveWriter(p, Disposition::kCreateAlways), kInvalidHandle);
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  EXPECT_TRUE(closeFile(h));
  // After close the exclusive open succeeds again, showing that the hold lasts exactly as long as
  // the handle.
  FileHandle again = openExclusiveWriter(p, Disposition::kCreateAlways);
  EXPECT_NE(again, kInvalidHandle);
  closeFile(again);
}

TEST_F(PlatformTest, ReadersShareButExcludeAnExclusiveWriter) {
  std::string p = path("r.txt");
  writeText(p, "x");
  FileHandle r1 = createFile(p.c_str(), kAccessRead, kShareRead, Disposition::kOpenExisting, 0);
  FileHandle r2 = createFile(p.c_str(), kAccessRead, kShareRead, Disposition::kOpenExisting, 0);
  ASSERT_NE(r1, kInvalidHandle);
  ASSERT_NE(r2, kInvalidHandle);
  // Two readers sharing read coexist, but a writer that shares nothing is refused while either is
  // open.
  EXPECT_EQ(openExclusiveWriter(p, Disposition::kOpenExisting), kInvalidHandle);
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  closeFile(r1);
  closeFile(r2);
  FileHandle w = openExclusiveWriter(p, Disposition::kOpenExisting);
  EXPECT_NE(w, kInvalidHandle);
  closeFile(w);
}

// A named pipe planted under a file's name is refused at once instead of blocking the open.
TEST_F(PlatformTest, NamedPipesAreRefusedWithoutBlocking) {
  std::string p = path("fifo");
  // Opening a FIFO for reading would normally block until a writer appears; the layer is expected
  // to refuse it at once with access denied.
  ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
  EXPECT_EQ(createFile(p.c_str(), kAccessRead, kShareRead | kShareWrite, Disposition::kOpenExisting,
                       kAttrNormal),
            kInvalidHandle);
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  // /dev/null, a character device, still opens, so the refusal is specific to pipes and not to
  // every file that is not regular.
  FileHandle null = createFile("/dev/null", kAccessWrite, kShareRead | kShareWrite,
                               Disposition::kOpenExisting, kAttrNormal);
  EXPECT_NE(null, kInvalidHandle);
  closeFile(null);
}

TEST_F(PlatformTest, DirectoriesOpenOnlyWithBackupSemanticsAndKeepTheirTimes) {
  std::string d = path("sub");
  ASSERT_TRUE(createDirectory(d.c_str()));
  EXPECT_FALSE(createDirectory(d.c_str()));
  EXPECT_EQ(lastError(), kErrorAlreadyExists);
  // Without kFlagBackupSemantics a directory opens neither for reading nor for create-always.
  EXPECT_EQ(createFile(d.c_str(), kAccessRead, kShareRead, Disposition::kOpenExisting, 0),
            kInvalidHandle);
  EXPECT_EQ(createFile(d.c_str(), kAccessWrite, 0, Disposition::kCreateAlways, 0), kInvalidHandle);

  FileHandle h = createFile(d.c_str(), kAccessWrite, kShareRead | kShareWrite,
                            Disposition::kOpenExisting, kFlagBackupSemantics);
  ASSERT_NE(h, kInvalidHandle);
  // 2001-09-09 01:46:40.1234567 UTC in 100 ns units: every digit must survive.
  const uint64_t when = kFileTimeUnixEpoch + 1000000000ull * 10000000ull + 1234567ull;
  // Creation is passed as null because POSIX cannot set it; access and write must come back with
  // every 100 ns digit intact.
  ASSERT_TRUE(setFileTimes(h, nullptr, &when, &when));
  uint64_t access = 0, write = 0;
  ASSERT_TRUE(getFileTimes(h, nullptr, &access, &write));
  EXPECT_EQ(write, when);
  EXPECT_EQ(access, when);
  closeFile(h);
  EXPECT_EQ(getFileAttributes(d.c_str()) & kAttrDirectory, kAttrDirectory);
  EXPECT_FALSE(deleteFile(d.c_str()));
  EXPECT_TRUE(removeDirectory(d.c_str()));
}

TEST_F(PlatformTest, AttributesAndUnixModes) {
  std::string p = path("a.txt");
  writeText(p, "a");
  struct Case {
    const char* name;
    uint32_t attributes;
    mode_t expected;
  };
  // The Unix modes are octal st_mode values: 0100xxx is a regular file and 0120777 a symbolic
  // link, whose type is neither file nor directory, so only the read-only rule applies and archive
  // without read-only gives 0644.
  const Case cases[] = {
      {"read-only clears write bits", kAttrReadOnly | kAttrArchive, 0444},
      {"plain archive restores owner write", kAttrArchive, 0644},
      {"unix mode applied", (0100755u << 16) | kAttrArchive, 0755},
      {"read-only wins over unix mode", (0100666u << 16) | kAttrReadOnly, 0444},
      {"symlink type bits ignored", (0120777u << 16) | kAttrArchive, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from 0644 so that a result cannot carry over from the case before.
    chmod(p.c_str(), 0644);
    ASSERT_TRUE(setFileAttributes(p.c_str(), c.attributes));
    struct stat st;
    stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, c.expected);
  }
  chmod(p.c_str(), 0444);
  // A regular file reports archive besides read-only, the same bits that the first case set.
  EXPECT_EQ(getFileAttributes(p.c_str()), kAttrReadOnly | kAttrArchive);
  writeText(path(".hidden"), "");
  // A leading dot in the name is reported as the hidden attribute.
  EXPECT_EQ(getFileAttributes(path(".hidden").c_str()) & kAttrHidden, kAttrHidden);
  EXPECT_EQ(getFileAttributes(path("none").c_str()), kInvalidAttributes);
}

// Through the handle a file written as read-only keeps its handle writable until it is closed,
// which is how the extractor sets a file's mode before closing it.
TEST_F(PlatformTest, AttributesThroughAnOpenHandle) {
  struct Case {
    const char* name;
    uint32_t attributes;
    mode_t expected;
  };
  const Case cases[] = {
      {"read-only", kAttrReadOnly | kAttrArchive, 0444},
      {"unix mode", (0100750u << 16) | kAttrArchive, 0750},
      {"read-only wins over unix mode", (0100666u << 16) | kAttrReadOnly, 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path("h.txt");
    // kCreateNew needs a free name, which is why each case deletes the file at its end.
    FileHandle h = createFile(p.c_str(), kAccessWrite, 0, Disposition::kCreateNew, kAttrNormal);
    ASSERT_NE(h, kInvalidHandle);
    ASSERT_TRUE(setHandleAttributes(h, c.attributes));
    uint32_t n = 0;
    // The write still succeeds after the mode became read-only, because permission was checked
    // when the handle was opened.
    EXPECT_TRUE(writeFile(h, "abc", 3, &n));
    EXPECT_TRUE(closeFile(h));
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected);
    EXPECT_EQ(st.st_size, 3);
    chmod(p.c_str(), 0644);
    EXPECT_TRUE(deleteFile(p.c_str()));
  }
}

TEST_F(PlatformTest, RunsProgramsInTheirFolderAndWaits) {
  std::string script = path("setup.sh");  // no execute bit and no "#!": run through /bin/sh
  writeText(script, "pwd > out.txt\nfor a in \"$@\"; do echo \"[$a]\" >> out.txt; done\nexit 3\n");
  uint32_t code = 0;
  // The parameters split into three arguments: the quotes group "two words" and the double blank
  // yields no empty argument; the script's exit 3 becomes the exit code.
  ASSERT_TRUE(runProgramAndWait("setup.sh", "one \"two words\"  three", dir_.c_str(), &code));
  EXPECT_EQ(code, 3u);
  // The expected folder is the resolved form of dir_, since the script's pwd output is compared
  // against it.
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
  EXPECT_EQ(readText(path("out.txt")), std::string(real) + "\n[one]\n[two words]\n[three]\n");
  // A program that does not exist cannot be started, which answers false.
  EXPECT_FALSE(runProgramAndWait("missing.sh", "", dir_.c_str(), &code));
}

TEST_F(PlatformTest, WellKnownPaths) {
  std::string exe;
  ASSERT_TRUE(ownExecutablePath(&exe));
  // Only the last path component is compared, the name of this test binary.
  EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "platform_tests");
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  // TMPDIR is saved first and set back afterwards, so the test leaves the environment as it found
  // it.
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(tempFolder(), "/var/tmp/");
  unsetenv("TMPDIR");
  EXPECT_EQ(tempFolder(), "/tmp/");
  if (old) setenv("TMPDIR", saved.c_str(), 1);

  std::string cwd;
  ASSERT_TRUE(getCurrentDirectory(&cwd));
  ASSERT_TRUE(setCurrentDirectory(dir_.c_str()));
  std::string now;
  ASSERT_TRUE(getCurrentDirectory(&now));
  char real[PATH_MAX];
  ASSERT_NE(realpath(dir_.c_str(), real), nullptr);
  EXPECT_EQ(now, real);
  ASSERT_TRUE(setCurrentDirectory(cwd.c_str()));
}

// A link is made in a folder reached without following links, and replaces nothing.
TEST_F(PlatformTest, SymbolicLinksAreMadeInPlaceAndReplaceNothing) {
  std::string saved;
  ASSERT_TRUE(getCurrentDirectory(&saved));
  // createSymbolicLink requires a relative path, so the test works from inside the temporary
  // folder.
  ASSERT_TRUE(setCurrentDirectory(dir_.c_str()));
  const uint64_t time = kFileTimeUnixEpoch + 1600000000ull * 10000000ull;
  // The folders a and a/b do not exist yet and are created on the way to the link.
  EXPECT_TRUE(createSymbolicLink("a/b/link", "../../target", &time));
  char text[64] = {};
  // readlink does not add a terminating zero; the zeroed buffer and size minus one keep the text
  // terminated, and 12 is the length of "../../target".
  EXPECT_EQ(readlink("a/b/link", text, sizeof text - 1), 12);
  EXPECT_STREQ(text, "../../target");
  struct stat st;
  ASSERT_EQ(lstat("a/b/link", &st), 0);
  // The link's own mtime, read by lstat, must equal the FILETIME value converted back to Unix
  // seconds.
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_TRUE(isSymbolicLink("a/b/link"));
  EXPECT_FALSE(isSymbolicLink("a/b"));
  EXPECT_FALSE(createSymbolicLink("a/b/link", "other", nullptr));
  writeText("file", "f");
  EXPECT_FALSE(createSymbolicLink("file", "other", nullptr));
  EXPECT_EQ(readText("file"), "f");
  // A folder on the way that is a link is not entered.
  ASSERT_EQ(symlink("a", "via"), 0);
  EXPECT_FALSE(createSymbolicLink("via/new", "x", nullptr));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  // Nothing may appear in a through the link via.
  EXPECT_FALSE(isSymbolicLink("a/new"));
  setCurrentDirectory(saved.c_str());
}

// The whole tree goes, read-only parts included; links inside go as links, and what they
// point to stays. A link to a folder is not a folder to remove.
TEST_F(PlatformTest, RemoveTreeRemovesLinksWithoutFollowingThem) {
  writeText(path("keep.txt"), "k");
  ASSERT_EQ(mkdir(path("t").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("t/sub").c_str(), 0755), 0);
  writeText(path("t/sub/ro.txt"), "r");
  chmod(path("t/sub/ro.txt").c_str(), 0444);
  // One link points to a file outside the tree and one to dir_, the parent of t, so following
  // either would delete what must stay.
  ASSERT_EQ(symlink(path("keep.txt").c_str(), path("t/sub/to-file").c_str()), 0);
  ASSERT_EQ(symlink(dir_.c_str(), path("t/to-folder").c_str()), 0);
  // Mode 0500 keeps the entries of sub from being removed unless removeTree can still empty it.
  chmod(path("t/sub").c_str(), 0500);
  ASSERT_EQ(symlink(path("t").c_str(), path("link-to-t").c_str()), 0);
  // A link to a folder is refused and itself left in place.
  EXPECT_FALSE(removeTree(path("link-to-t").c_str()));
  EXPECT_TRUE(isSymbolicLink(path("link-to-t").c_str()));
  // A trailing separator on the folder name is accepted.
  EXPECT_TRUE(removeTree((path("t") + "/").c_str()));
  EXPECT_EQ(getFileAttributes(path("t").c_str()), kInvalidAttributes);
  EXPECT_EQ(readText(path("keep.txt")), "k");
  // A regular file is not a folder, so removeTree refuses it.
  EXPECT_FALSE(removeTree(path("keep.txt").c_str()));
}

TEST(PlatformErrors, TextsAreReadable) {
  // The text is the system's own message, matched here on a phrase it contains.
  EXPECT_NE(errorText(kErrorSharingViolation).find("used by another process"), std::string::npos);
  EXPECT_FALSE(errorText(kErrorFileNotFound).empty());
  EXPECT_NE(errorText(kErrorFileNotFound).back(), '\n');
}

}  // namespace
}  // namespace qx::platform
