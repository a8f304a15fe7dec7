// The Windows platform layer under the file-system operations: sharing violations from the real
// CreateFile and the retry rule, read-only and hidden attributes (with a Unix mode in bits
// 16-31), folder times through backup semantics, paths beyond MAX_PATH, names through the ANSI
// and the UTF-16 entry points in the process's ANSI code page, and starting a program.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "io/file_system.h"
#include "platform/codepage.h"
#include "platform/platform.h"
#include "tests/support/scratch_dir.h"
#include "text/xstring.h"

namespace qx {
namespace {

using platform::FileHandle;
using platform::kInvalidHandle;

XString utf8(const std::string& s) {
  XString x;
  x.setFromUtf8(s.c_str());
  return x;
}

std::wstring wide(const std::string& utf8Text) {
  return std::filesystem::u8path(utf8Text).wstring();
}

void writeText(const std::string& path, const std::string& text) {
  bool ok = false;
  FileHandle h = createFileForWriteUtf8(path.c_str(), &ok, nullptr);
  ASSERT_TRUE(ok) << path;
  uint32_t n = 0;
  EXPECT_TRUE(platform::writeFile(h, text.data(), static_cast<uint32_t>(text.size()), &n));
  platform::closeFile(h);
}

class Win32PlatformTest : public ::testing::Test {
 protected:
  // The scratch folder with Windows separators, as the system hands paths back.
  std::string path(const std::string& rel) const { return dir_.str() + "\\" + rel; }

  testkit::ScratchDir dir_;
};

TEST_F(Win32PlatformTest, SharingViolationIsRetriedUntilTheHolderLetsGo) {
  const std::string file = path("held.txt");
  writeText(file, "x");
  struct Case {
    const char* name;
    int holdMs;
    bool opens;
  };
  const Case cases[] = {{"released after 100 ms", 100, true}, {"held for a second", 1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE holder = CreateFileW(wide(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.holdMs));
      CloseHandle(holder);
    });
    FileHandle h = openFileForRead(utf8(file), nullptr);
    uint32_t err = platform::lastError();
    release.join();
    EXPECT_EQ(h != kInvalidHandle, c.opens);
    if (h == kInvalidHandle) {
      EXPECT_EQ(err, platform::kErrorSharingViolation);
    } else {
      platform::closeFile(h);
    }
  }
}

TEST_F(Win32PlatformTest, AttributesDropTheUnixModeAndKeepReadOnlyAndHidden) {
  const std::string file = path("attrs.txt");
  writeText(file, "x");
  // A regular file's mode 0644 in bits 16-31, as the packager stores it.
  const uint32_t unixMode = 0100644u << 16;
  struct Case {
    const char* name;
    uint32_t attributes;
    DWORD expected;
  };
  const Case cases[] = {
      {"read-only and hidden", unixMode | platform::kAttrReadOnly | platform::kAttrHidden,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
      {"archive only", unixMode | platform::kAttrArchive, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(setFileAttributes(utf8(file), c.attributes));
    // Wine keeps the archive bit on every file; Windows may too, after a write.
    EXPECT_EQ(GetFileAttributesW(wide(file).c_str()) & ~FILE_ATTRIBUTE_ARCHIVE, c.expected);
    EXPECT_EQ(platform::getFileAttributes(file.c_str()) & ~FILE_ATTRIBUTE_ARCHIVE, c.expected);
  }
  SetFileAttributesW(wide(file).c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32PlatformTest, FolderTimesNeedBackupSemanticsAndRoundTrip) {
  const std::string folder = path("timed");
  ASSERT_TRUE(createDirectory(utf8(folder)));
  EXPECT_EQ(openFileForRead(utf8(folder), nullptr), kInvalidHandle);  // no backup semantics
  FileHandle h = openForUpdate(utf8(folder), nullptr);
  ASSERT_NE(h, kInvalidHandle);
  // 2004-05-06 07:08:09.1234567 UTC: the last digits show the 100 ns resolution.
  const uint64_t written = platform::kFileTimeUnixEpoch + 1083827289ull * 10000000u + 1234567u;
  const uint64_t accessed = written + 10000000u;
  EXPECT_TRUE(platform::setFileTimes(h, nullptr, &accessed, &written));
  platform::closeFile(h);
  platform::PathInfo info;
  ASSERT_TRUE(platform::getPathInfo(folder.c_str(), &info));
  EXPECT_EQ(info.writeTime, written);
  EXPECT_EQ(info.accessTime, accessed);
  EXPECT_EQ(info.attributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(Win32PlatformTest, PathLongerThanMaxPathIsCreatedAndRead) {
  std::string deep = dir_.str();
  while (deep.size() <= MAX_PATH) deep += "\\" + std::string(40, 'd');
  const std::string file = deep + "\\deep.txt";
  ASSERT_TRUE(createParentDirectories(file.c_str(), nullptr));
  writeText(file, "far down");
  DataBuffer loaded;
  ASSERT_TRUE(loadFile(&loaded, file.c_str(), nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded.getData()), loaded.getSize()),
            "far down");
}

// Names in and out of the ANSI code page: the file-system layer opens a name the code page
// holds through the 8-bit entry point and any other through the UTF-16 one; either way the
// name on disk is the caller's, character for character (non-BMP characters included).
TEST_F(Win32PlatformTest, NonAsciiNamesReachTheDiskUnchanged) {
  enum class Ansi { kNo, kYes, kNotAsked };
  struct Case {
    const char* name;
    const char* utf8Name;
    Ansi in1252;
    Ansi in1251;
  };
  const Case cases[] = {
      {"Latin-1", "K\xc3\xa4se \xc3\xa9t\xc3\xa9", Ansi::kYes, Ansi::kNo},
      {"Cyrillic", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", Ansi::kNo, Ansi::kYes},
      {"CJK", "\xe6\x97\xa5\xe6\x9c\xac", Ansi::kNo, Ansi::kNo},
      // XString's UTF-8 codec drops the character and calls the rest representable; the file
      // layer sends such a name to the wide call without asking.
      {"outside the BMP", "smile \xf0\x9f\x98\x80", Ansi::kNotAsked, Ansi::kNotAsked},
  };
  const uint32_t acp = platform::ansiCodePage();
  ASSERT_TRUE(acp == 1252 || acp == 1251) << "the cases know code pages 1252 and 1251: " << acp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = path(c.utf8Name) + ".txt";
    XString x = utf8(file);
    const Ansi ansi = acp == 1252 ? c.in1252 : c.in1251;
    if (ansi != Ansi::kNotAsked) {
      EXPECT_EQ(x.isAnsiOk(), ansi == Ansi::kYes);
    }
    writeText(file, c.name);
    EXPECT_NE(GetFileAttributesW(wide(file).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(fileExists(file.c_str(), nullptr));
    DataBuffer loaded;
    ASSERT_TRUE(loadFile(&loaded, file.c_str(), nullptr));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(loaded.getData()), loaded.getSize()),
              c.name);
    EXPECT_TRUE(deleteFile(file.c_str(), nullptr));
    EXPECT_EQ(GetFileAttributesW(wide(file).c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

// The library's own conversion to the ANSI code page agrees with the system's, for the code
// page this process runs in (the suite runs under 1252 and under 1251).
TEST(AnsiCodePage, FollowsTheSystemAndConvertsAsItDoes) {
  if (const char* expected = std::getenv("QX_EXPECT_ACP")) {
    ASSERT_EQ(GetACP(), static_cast<UINT>(std::atoi(expected)));
  }
  EXPECT_EQ(platform::ansiCodePage(), GetACP());
  const wchar_t text[] = L"K\u00e4se \u041f\u0440\u0438\u0432\u0435\u0442 \u20ac";
  // The system's conversion, one character at a time so that unmappable ones can be dropped
  // as the library drops them (the system would substitute).
  std::string system;
  bool lossy = false;
  for (const wchar_t* p = text; *p; ++p) {
    char out[4] = {};
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, p, 1, out, sizeof out, nullptr,
                                &usedDefault);
    if (usedDefault || n <= 0) {
      lossy = true;
    } else {
      system.append(out, static_cast<size_t>(n));
    }
  }
  XString x;
  x.setFromWide(reinterpret_cast<const char16_t*>(text));
  EXPECT_EQ(std::string(x.getAnsi()), system);
  EXPECT_EQ(x.isAnsiOk(), !lossy);

  platform::setAnsiCodePageOverride(1250);
  EXPECT_EQ(platform::ansiCodePage(), 1250u);
  platform::setAnsiCodePageOverride(0);
  EXPECT_EQ(platform::ansiCodePage(), GetACP());
}

TEST_F(Win32PlatformTest, BatchFileRunsInItsFolderAndIsWaitedFor) {
  const std::string work = path("setup dir");
  ASSERT_TRUE(createDirectory(utf8(work)));
  writeText(work + "\\setup.bat",
            "@echo off\r\nping -n 2 127.0.0.1 >nul\r\necho %1 %2>\"%CD%\\ran.txt\"\r\nexit /b 7\r\n");
  uint32_t exitCode = 0;
  ASSERT_TRUE(platform::runProgramAndWait("setup.bat", "first second", work.c_str(), &exitCode));
  EXPECT_EQ(exitCode, 7u);
  EXPECT_EQ(testkit::readFileText(std::filesystem::u8path(work + "\\ran.txt")), "first second\r\n");
  EXPECT_FALSE(platform::runProgramAndWait("absent.exe", "", work.c_str(), nullptr));
}

TEST(Win32System, WellKnownPathsErrorsAndRandomness) {
  EXPECT_EQ(platform::tempFolder().back(), '\\');
  std::string self;
  ASSERT_TRUE(platform::ownExecutablePath(&self));
  EXPECT_EQ(self.substr(self.size() - 4), ".exe");
  std::string text = platform::errorText(platform::kErrorSharingViolation);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(platform::osVersion().platformId, 2u);  // the NT family: no 9x rules

  uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(platform::secureRandomBytes(a, sizeof a));
  ASSERT_TRUE(platform::secureRandomBytes(b, sizeof b));
  EXPECT_NE(std::string(a, a + sizeof a), std::string(b, b + sizeof b));
  EXPECT_NE(std::string(a, a + sizeof a), std::string(sizeof a, '\0'));
}

}  // namespace
}  // namespace qx
