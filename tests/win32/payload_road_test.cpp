// The payload road across systems: self-extractors packed on Linux by qxpack (see
// make_road_fixture.sh) are opened and extracted by the Windows build of the library, and the
// tree that lands on disk is compared with the one that was packed: names (non-ASCII among
// them), contents, write times and the read-only and hidden attributes.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "app/app_main.h"
#include "app/resources.h"
#include "io/file_data_source.h"
#include "io/file_system.h"
#include "payload/simple_archive.h"
#include "platform/platform.h"
#include "tests/support/scratch_dir.h"
#include "tests/win32/dialog_driver.h"

namespace qx {
namespace {

// FILETIME of a UTC time given as seconds since 1970.
constexpr uint64_t fileTimeOf(int64_t unixSeconds) {
  return platform::kFileTimeUnixEpoch + static_cast<uint64_t>(unixSeconds) * 10000000u;
}

struct Expected {
  const wchar_t* path;  // below the destination
  std::string content;
  uint64_t writeTime;
  DWORD attributes;  // of FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | _DIRECTORY
};

// The tree make_road_fixture.sh packs (times are UTC, as touch -d set them there).
std::map<std::wstring, Expected> expectedTree() {
  const Expected files[] = {
      {L"readme.txt", "hello from linux\n", fileTimeOf(981173106), 0},
      {L"sub\\big.bin", std::string(300000, 'q'), fileTimeOf(1286705410), 0},
      {L"docs\\locked.txt", "read only", fileTimeOf(946684798), FILE_ATTRIBUTE_READONLY},
      {L".hidden", "secret", fileTimeOf(946684798), FILE_ATTRIBUTE_HIDDEN},
      {L"docs\\na\u00efve-\u043a\u043b\u044e\u0447-\u65e5\u672c.txt",
       "na\xc3\xafve \xd0\xba\xd0\xbb\xd1\x8e\xd1\x87 \xe6\x97\xa5\xe6\x9c\xac",
       fileTimeOf(946684798), 0},
  };
  std::map<std::wstring, Expected> tree;
  for (const Expected& e : files) tree[e.path] = e;
  for (const wchar_t* dir : {L"sub", L"docs", L"docs\\empty"}) {
    tree[dir] = Expected{dir, "", 0, FILE_ATTRIBUTE_DIRECTORY};
  }
  return tree;
}

std::string readAll(const std::filesystem::path& p) { return testkit::readFileText(p); }

class PayloadRoadTest : public ::testing::Test {
 protected:
  // Extracts the self-extractor at `unixPath` (a Linux path, reached through Wine's Z: drive)
  // into the scratch folder. False, with a message, at the first step that fails.
  ::testing::AssertionResult extract(const char* unixPath, const char* password) {
    std::string path = std::string("Z:") + unixPath;
    std::unique_ptr<FileDataSource> source(createFileDataSource(path.c_str(), nullptr));
    if (!source) return ::testing::AssertionFailure() << "cannot open " << path;
    SimpleArchive archive;
    archive.setSource(source.get());
    if (!archive.findPayloadMarker() || !archive.readHeader() || !archive.readArguments()) {
      return ::testing::AssertionFailure() << "no payload in " << path;
    }
    if (archive.isEncrypted() != (password != nullptr)) {
      return ::testing::AssertionFailure() << "encryption flag " << archive.isEncrypted();
    }
    if (password) {
      archive.setPassword(password);
      if (!archive.verifyPassword()) return ::testing::AssertionFailure() << "password refused";
    }
    std::string saved;
    platform::getCurrentDirectory(&saved);
    if (!platform::setCurrentDirectory(dest_.str().c_str())) {
      return ::testing::AssertionFailure() << "cannot enter " << dest_.str();
    }
    bool done = false;
    bool ok = true;
    while (ok && !done) ok = archive.extractNextEntry(done, nullptr);
    // Windows cannot remove a folder that is a process's current directory.
    platform::setCurrentDirectory(saved.c_str());
    if (!ok) return ::testing::AssertionFailure() << "stopped at " << archive.lastEntryName();
    return ::testing::AssertionSuccess();
  }

  // Compares what landed in the scratch folder with expectedTree().
  void expectTree() {
    std::map<std::wstring, Expected> expected = expectedTree();
    const std::filesystem::path root = dest_.path();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      std::wstring rel = entry.path().lexically_relative(root).wstring();
      SCOPED_TRACE(entry.path().string());
      auto it = expected.find(rel);
      ASSERT_NE(it, expected.end()) << "not packed";
      const Expected& e = it->second;
      WIN32_FILE_ATTRIBUTE_DATA data;
      ASSERT_TRUE(GetFileAttributesExW(entry.path().c_str(), GetFileExInfoStandard, &data));
      const DWORD kChecked =
          FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY;
      EXPECT_EQ(data.dwFileAttributes & kChecked, e.attributes);
      if (!(e.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        EXPECT_EQ(readAll(entry.path()), e.content);
        uint64_t written = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime;
        EXPECT_EQ(written, e.writeTime);
        // Let the scratch folder go again.
        SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
      }
      expected.erase(it);
    }
    for (const auto& [rel, e] : expected) ADD_FAILURE() << "missing: " << e.content.size();
  }

  testkit::ScratchDir dest_;
};

TEST_F(PayloadRoadTest, PlainPayloadFromLinuxExtractsTreeContentsTimesAttributes) {
  ASSERT_TRUE(extract(QX_ROAD_DIR "/plain.run", nullptr));
  expectTree();
}

TEST_F(PayloadRoadTest, EncryptedPayloadFromLinuxExtractsWithItsPassword) {
  ASSERT_TRUE(extract(QX_ROAD_DIR "/encrypted.run", "road-pass"));
  expectTree();
}

// The Windows self-extractor that qxpack made on Linux (--target) carries the payload of the
// Linux one byte for byte, and runs to the end through its main dialog.
TEST_F(PayloadRoadTest, WindowsSelfExtractorPackedOnLinuxRunsThroughItsDialog) {
  const std::string linuxApp = testkit::readFileText("Z:" QX_ROAD_DIR "/plain.run");
  const std::string windowsApp = testkit::readFileText("Z:" QX_ROAD_DIR "/windows.exe");
  const size_t linuxStub = std::filesystem::file_size("Z:" QX_HOST_QXSFX);
  const size_t windowsStub = std::filesystem::file_size("Z:" QX_SFX_PATH);
  ASSERT_GT(linuxApp.size(), linuxStub);
  EXPECT_EQ(windowsApp.substr(windowsStub), linuxApp.substr(linuxStub));

  testkit::DrivenProgram run(L"\"Z:" QX_ROAD_DIR "/windows.exe\"");
  HWND dialog = run.waitForDialog(L"Quorvex Zip Self-Extractor");
  ASSERT_TRUE(dialog);
  testkit::setItemText(dialog, kControlFolder, dest_.path().wstring());
  testkit::press(dialog, kControlUnzip);
  EXPECT_TRUE(testkit::waitForItemText(dialog, kControlFinished, L"Finished!"));
  EXPECT_EQ(testkit::progressPos(dialog, kControlProgress), 100);
  testkit::press(dialog, ui::kIdCancel);
  EXPECT_EQ(run.exitCode(), kExitAfterMainDialog);
  expectTree();
}

TEST_F(PayloadRoadTest, EncryptedPayloadRefusesAWrongPassword) {
  EXPECT_FALSE(extract(QX_ROAD_DIR "/encrypted.run", "not-the-pass"));
  EXPECT_TRUE(std::filesystem::is_empty(dest_.path()));
}

}  // namespace
}  // namespace qx
