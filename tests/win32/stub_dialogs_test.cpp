// The Windows stub end to end, through its real dialogs: self-extractors made of qxsfx.exe and
// a payload are started as processes, and their dialogs are found and operated from here
// (dialog_driver.h), under Wine without a display.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/resources.h"
#include "app/sfx_test_support.h"
#include "platform/win32/win32_text.h"
#include "tests/win32/dialog_driver.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using testkit::DrivenProgram;
using testkit::FixtureEntry;

// The id of a message box's text (a label without an id of its own).
constexpr int kMessageBoxText = 0xFFFF;
constexpr wchar_t kNaiveName[] = L"na\u00efve-\u043a\u043b\u044e\u0447.txt";
constexpr char kNaiveNameUtf8[] = "na\xc3\xafve-\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87.txt";

std::wstring wide(const std::string& utf8) {
  std::wstring w;
  EXPECT_TRUE(platform::win32::toWide(utf8.c_str(), &w)) << utf8;
  return w;
}

// A Linux path given at build time, reached through Wine's Z: drive.
std::string fromBuildTree(const char* unixPath) {
  std::string path = std::string("Z:") + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string fileBytes(const std::string& path) { return testkit::readFileText(path); }

class StubDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { stub_ = fileBytes(fromBuildTree(QX_SFX_PATH)); }

  // Writes `name` into the scratch folder: the stub followed by a payload of `args` and
  // `entries`; answers its path.
  std::string makeApp(const std::string& name, const std::vector<PayloadArgument>& args,
                      const std::vector<FixtureEntry>& entries, const std::string& password = "",
                      bool withEndRecord = true) {
    const std::string path = at(name);
    testkit::writeFileBytes(path, stub_,
                            testkit::makePayload(args, entries, password, withEndRecord));
    return path;
  }

  // `name` in the scratch folder, with Windows separators.
  std::string at(const std::string& name) const {
    std::string path = scratch_.str() + "\\" + name;
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  static std::wstring commandLine(const std::string& app, const std::string& args = "") {
    return L"\"" + wide(app) + L"\"" + (args.empty() ? L"" : L" " + wide(args));
  }

  testkit::ScratchDir scratch_;
  std::string stub_;
};

TEST_F(StubDialogsTest, SilentRunExtractsUnicodeNamesWhereTheCommandLineSaysAndLogs) {
  // The payload's folder is overridden by -unzipDir; the destination's own name is not ANSI.
  const std::string dest = at("d\xc3\xa9st-\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87");
  const std::string log = at("run.log");
  const std::string app =
      makeApp("silent.exe", {{"noInterface", "true"}, {"unzipDir", at("elsewhere")}},
              {{"sub", "", true}, {std::string("sub\\") + kNaiveNameUtf8, "contents"}});
  DrivenProgram run(commandLine(app, "-unzipDir " + dest + " -log " + log));
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.exitCode(), kExitAfterSilentRun);
  EXPECT_EQ(testkit::readFileText(fs::path(wide(dest)) / L"sub" / kNaiveName), "contents");
  EXPECT_FALSE(fs::exists(at("elsewhere")));
  // A text file: its lines end in CR LF.
  const std::vector<std::string> lines = testkit::splitLines(fileBytes(log));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "No Interface = 1\r");
  EXPECT_EQ(lines[1], "unzipDir = [" + dest + "]\r");
}

TEST_F(StubDialogsTest, InteractiveRunThroughTheMainDialog) {
  const std::string proposed = at("proposed");
  const std::string dest = at("typed");
  const std::string app = makeApp("interactive.exe",
                                  {{"appTitle", "Acme Tools \xe2\x84\xa2"},
                                   {"appCaption", "Unpacks the tools."},
                                   {"defaultDir", proposed}},
                                  {{"a.txt", "alpha"}, {"big.bin", std::string(3000000, 'z')}});
  DrivenProgram run(commandLine(app));
  HWND dialog = run.waitForDialog(L"Acme Tools \u2122");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(testkit::itemText(dialog, kControlInstruction), L"Unpacks the tools.");
  EXPECT_EQ(testkit::itemText(dialog, kControlFolder), wide(proposed));
  EXPECT_EQ(testkit::itemText(dialog, kControlUnzip), L"Unzip");
  EXPECT_EQ(testkit::itemText(dialog, ui::kIdCancel), L"Close");
  EXPECT_EQ(testkit::itemText(dialog, kControlBrowse), L"Browse");
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, kControlBrowse)));
  EXPECT_EQ(testkit::itemText(dialog, kControlFinished), L"");
  EXPECT_EQ(testkit::progressPos(dialog, kControlProgress), 0);

  testkit::setItemText(dialog, kControlFolder, wide(dest));
  testkit::press(dialog, kControlUnzip);
  EXPECT_TRUE(testkit::waitForItemText(dialog, kControlFinished, L"Finished!"));
  EXPECT_EQ(testkit::progressPos(dialog, kControlProgress), 100);
  EXPECT_EQ(fileBytes(dest + "\\a.txt"), "alpha");
  EXPECT_EQ(fs::file_size(dest + "\\big.bin"), 3000000u);
  EXPECT_FALSE(fs::exists(proposed));
  testkit::press(dialog, ui::kIdCancel);
  EXPECT_EQ(run.exitCode(), kExitAfterMainDialog);
}

TEST_F(StubDialogsTest, PasswordDialog) {
  struct Case {
    const char* name;
    const wchar_t* typed;  // null: Cancel is pressed
    bool extracted;
    long exitCode;
  } cases[] = {
      {"right", L"s\u00e9same", true, kExitAfterMainDialog},
      {"wrong", L"sesame", false, kExitFailed},
      {"cancelled", nullptr, false, kExitFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dest = at(std::string("dest-") + c.name);
    const std::string app = makeApp(std::string("locked-") + c.name + ".exe", {{"unzipDir", dest}},
                                    {{"a.txt", "alpha"}}, "s\xc3\xa9same");
    DrivenProgram run(commandLine(app));
    HWND dialog = run.waitForDialog(L"Quorvex Zip Self-Extractor");
    ASSERT_TRUE(dialog);
    testkit::press(dialog, kControlUnzip);
    HWND password = run.waitForDialog(L"Enter Password");
    ASSERT_TRUE(password);
    EXPECT_EQ(testkit::itemText(password, ui::kIdOk), L"OK");
    EXPECT_EQ(testkit::itemText(password, ui::kIdCancel), L"Cancel");
    if (c.typed) {
      testkit::setItemText(password, kControlPassword, c.typed);
      testkit::press(password, ui::kIdOk);
    } else {
      testkit::press(password, ui::kIdCancel);
    }
    if (c.extracted) {
      EXPECT_TRUE(testkit::waitForItemText(dialog, kControlFinished, L"Finished!"));
      testkit::press(dialog, ui::kIdCancel);
    } else if (c.typed) {
      HWND box = run.waitForDialog(L"Error");
      ASSERT_TRUE(box);
      EXPECT_EQ(testkit::itemText(box, kMessageBoxText), L"Incorrect password.");
      testkit::press(box, IDOK);
    }
    EXPECT_EQ(run.exitCode(), c.exitCode);
    EXPECT_EQ(fs::exists(dest + "\\a.txt"), c.extracted);
  }
}

TEST_F(StubDialogsTest, FinishedDialogAfterASilentRun) {
  const std::string dest = at("dest");
  const std::string app = makeApp("notify.exe",
                                  {{"noInterface", "true"},
                                   {"unzipDir", dest},
                                   {"finishNotifier", "true"},
                                   {"appTitle", "Acme"}},
                                  {{"a.txt", "alpha"}});
  DrivenProgram run(commandLine(app));
  HWND finished = run.waitForDialog(L"Acme");
  ASSERT_TRUE(finished);
  EXPECT_EQ(testkit::itemText(finished, kControlFinishedText), L"Finished.");
  // Esc (command 2) does not close it; OK does.
  testkit::press(finished, ui::kIdCancel);
  Sleep(300);
  EXPECT_TRUE(IsWindow(finished));
  EXPECT_EQ(fileBytes(dest + "\\a.txt"), "alpha");
  testkit::press(finished, kControlFinishedOk);
  EXPECT_EQ(run.exitCode(), kExitAfterSilentRun);
}

TEST_F(StubDialogsTest, SetupProgramRunsInTheDestinationAndIsWaitedFor) {
  const std::string probe = fileBytes(fromBuildTree(QX_SETUP_PROBE_PATH));
  struct Case {
    const char* setup;
    std::string program;
    const char* params;
    std::vector<std::string> probeLines;  // after the folder line
  } cases[] = {
      {"setup.exe", probe, "one two", {"one", "two"}},
      // cmd runs a .bat in the folder the shell was given.
      {"setup.bat", "@cd > probe.txt\r\n", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    const std::string dest = at(std::string("dest-") + c.setup);
    const std::string app = makeApp(std::string("with-") + c.setup,
                                    {{"noInterface", "true"},
                                     {"unzipDir", dest},
                                     {"setupFilename", c.setup},
                                     {"setupParams", c.params}},
                                    {{c.setup, c.program}});
    DrivenProgram run(commandLine(app));
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.exitCode(), kExitAfterSilentRun);
    // The stub ended after its setup program: the probe is already there.
    std::vector<std::string> lines = testkit::splitLines(fileBytes(dest + "\\probe.txt"));
    ASSERT_FALSE(lines.empty());
    std::string folder = lines[0];
    if (!folder.empty() && folder.back() == '\r') folder.pop_back();
    EXPECT_EQ(fs::path(wide(folder)), fs::path(wide(dest)));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.probeLines);
  }
}

TEST_F(StubDialogsTest, DamagedSelfExtractorIsRefusedBeforeAnythingIsWritten) {
  const std::string dest = at("dest");
  const std::string app = makeApp("damaged.exe", {{"noInterface", "true"}, {"unzipDir", dest}},
                                  {{"a.txt", "alpha"}}, "", false);
  DrivenProgram run(commandLine(app));
  HWND box = run.waitForDialog(L"Error");
  ASSERT_TRUE(box);
  EXPECT_EQ(testkit::itemText(box, kMessageBoxText).rfind(L"The self-extractor is damaged", 0), 0u);
  testkit::press(box, IDOK);
  EXPECT_EQ(run.exitCode(), kExitFailed);
  EXPECT_FALSE(fs::exists(dest));
}

// Makes Wine search the program's own folder for "version.dll" before taking its built-in one,
// as Windows does for every program named `exeName` (Wine's per-program settings).
void preferNativeVersionDll(const wchar_t* exeName) {
  const std::wstring key =
      std::wstring(L"Software\\Wine\\AppDefaults\\") + exeName + L"\\DllOverrides";
  const wchar_t value[] = L"native,builtin";
  RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"version", REG_SZ, value, sizeof value);
}

// A "version.dll" lying beside the self-extractor (as in a Downloads folder) is never loaded:
// not at start, not by the dialogs, not by the folder browser.
TEST_F(StubDialogsTest, PlantedVersionDllIsNotLoaded) {
  const std::string planted = at("version.dll");
  const std::string marker = planted + ".loaded";
  fs::copy_file(fromBuildTree(QX_PLANTED_DLL_PATH), planted);
  // Wine would take its own version.dll for any load by that name; Windows searches the
  // program's folder first.
  preferNativeVersionDll(L"probe.exe");
  preferNativeVersionDll(L"downloaded.exe");
  // An unprotected program in the same folder loads the planted library and it announces
  // itself: proof that the check below can fail.
  const std::string probe = at("probe.exe");
  fs::copy_file(fromBuildTree(QX_SETUP_PROBE_PATH), probe);
  {
    DrivenProgram unprotected(commandLine(probe, "--load version.dll"), wide(scratch_.str()));
    EXPECT_EQ(unprotected.exitCode(), 0);
  }
  ASSERT_TRUE(fs::exists(marker));
  fs::remove(marker);

  const std::string app =
      makeApp("downloaded.exe", {{"unzipDir", at("dest")}}, {{"a.txt", "alpha"}});
  DrivenProgram run(commandLine(app));
  HWND dialog = run.waitForDialog(L"Quorvex Zip Self-Extractor");
  ASSERT_TRUE(dialog);
  testkit::press(dialog, kControlBrowse);
  HWND browser = run.waitForDialog(L"Browse for Folder");
  EXPECT_TRUE(browser);
  if (browser) testkit::press(browser, IDCANCEL);
  testkit::press(dialog, kControlUnzip);
  EXPECT_TRUE(testkit::waitForItemText(dialog, kControlFinished, L"Finished!"));
  testkit::press(dialog, ui::kIdCancel);
  EXPECT_EQ(run.exitCode(), kExitAfterMainDialog);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace qx
