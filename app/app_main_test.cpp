/*
 * Runs appMain end to end against a scripted dialog backend. Each test writes a stub followed by a
 * payload built from configuration arguments and the single entry "a.txt", then calls appMain with
 * already-split tokens. It checks the exit code, the lines the scripted UI recorded (windows,
 * dialogs opened, message boxes, texts), whether the file was extracted, and what the log holds.
 * Settings persist in the FrontEnd, so a test that runs twice swaps in a fresh one between runs.
 */
#include "app/app_main.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/dialogs.h"
#include "app/settings.h"
#include "app/sfx_test_support.h"
#include "platform/ui_scripted.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using testkit::readFileText;
using testkit::splitLines;
using Ui = ui::ScriptedUi;

class AppMainTest : public testkit::FrontEndTest {
 protected:
  // appMain reads the payload's configuration from this file, so it is the path every run passes
  // as exePath.
  void SetUp() override { exe_ = dir_ / "app.run"; }

  // With withEndRecord false the payload is cut before its end record, which the run treats as
  // damaged. A non-empty password makes an encrypted payload.
  void writeExe(std::vector<PayloadArgument> args, bool withEndRecord = true,
                const std::string& password = "") {
    testkit::writeFileBytes(
        exe_, "stub", testkit::makePayload(args, {{"a.txt", "a"}}, password, withEndRecord));
  }

  // Only tokens are filled and text stays null, so initInstance walks the command line with
  // parseCommandTokens.
  int run(std::vector<std::string> tokens = {}) {
    CommandArgs args;
    args.tokens = std::move(tokens);
    return appMain(exe_.c_str(), args);
  }

  // The scripted UI records "open <id>" when a dialog is shown, so any such line means that dialog
  // opened at least once.
  bool opened(uint32_t dialog) {
    return !ui_.linesStartingWith("open " + std::to_string(dialog)).empty();
  }

  std::string exe_;
};

// The main dialog (129) must never open in a silent run. The finished dialog (139) appears once,
// and only after a completed run with finishNotifier. The log is closed afterwards, and its first
// line always reports the interface flag.
TEST_F(AppMainTest, SilentRunsAndTheirExitCodes) {
  struct Case {
    const char* name;
    std::vector<PayloadArgument> args;
    bool withEndRecord;
    const char* password;
    int exitCode;
    bool finishedShown;
    bool extracted;
  } cases[] = {
      {"success, finish notifier",
       {{"noInterface", "true"}, {"finishNotifier", "True"}},
       true, "", kExitAfterSilentRun, true, true},
      {"success, no notifier", {{"noInterface", "true"}}, true, "", kExitAfterSilentRun, false,
       true},
      // Cut before its end record: refused before anything is created.
      {"damaged payload", {{"noInterface", "true"}, {"finishNotifier", "true"}}, false, "",
       kExitFailed, false, false},
      {"encrypted", {{"noInterface", "true"}, {"finishNotifier", "true"}}, true, "pw",
       kExitFailed, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh FrontEnd, its own backend and an emptied destination, so a file found
    // there comes from this case's run alone.
    ScopedFrontEnd fresh;
    Ui ui;
    ui::ScopedBackend backend(&ui);
    fs::remove_all(dest_);
    writeExe(c.args, c.withEndRecord, c.password);
    // When the finished dialog is shown, the script presses its OK button so the dialog ends
    // instead of waiting.
    ui.script(kDialogFinished, {Ui::press(kControlFinishedOk)});
    EXPECT_EQ(run({"-unzipDir", dest_, "-log", logPath_}), c.exitCode);
    EXPECT_TRUE(ui.linesStartingWith("open 129").empty());
    EXPECT_EQ(ui.linesStartingWith("open 139").size(), c.finishedShown ? 1u : 0u);
    EXPECT_EQ(fs::exists(dest_ + "/a.txt"), c.extracted);
    EXPECT_EQ(fresh.get().log, nullptr);
    EXPECT_EQ(splitLines(readFileText(logPath_)).front(), "No Interface = 1");
  }
}

// The script presses Unzip and then Cancel. The run extracts and ends with 0, and the finished
// dialog stays shut because initInstance shows it only after a silent run.
TEST_F(AppMainTest, InteractiveRunEndsWithZeroAndIgnoresFinishNotifier) {
  writeExe({{"finishNotifier", "true"}, {"unzipDir", dest_}});
  ui_.script(kDialogMain, {Ui::press(kControlUnzip), Ui::press(ui::kIdCancel)});
  EXPECT_EQ(run({"-log", logPath_}), kExitAfterMainDialog);
  // The hidden main window is the first thing created, named from the string resources.
  EXPECT_EQ(ui_.lines().front(), "window SELFEXTRACT Harvock");
  EXPECT_FALSE(opened(kDialogFinished));
  EXPECT_EQ(readFileText(dest_ + "/a.txt"), "a");
  EXPECT_EQ(splitLines(readFileText(logPath_)),
            (std::vector<std::string>{"No Interface = 0", "unzipDir = [" + dest_ + "]"}));
}

// noInterface alone does not make the run silent when the destination is unknown. The main dialog
// opens and Esc ends it with 0. Once the command line supplies a destination, the run is silent
// and ends with 1.
TEST_F(AppMainTest, NoInterfaceWithoutDestinationIsInteractiveUnlessCommandLineGivesOne) {
  writeExe({{"noInterface", "true"}});
  ui_.script(kDialogMain, {Ui::escape()});
  EXPECT_EQ(run(), kExitAfterMainDialog);
  EXPECT_TRUE(opened(kDialogMain));

  // The first run's settings would otherwise carry over into the second.
  ScopedFrontEnd fresh;
  ui_.clear();
  // The option is spelled in lower case here and still takes effect.
  EXPECT_EQ(run({"-unzipdir", dest_}), kExitAfterSilentRun);
  EXPECT_FALSE(opened(kDialogMain));
  EXPECT_EQ(readFileText(dest_ + "/a.txt"), "a");
}

// Without a payload a message box reports the missing marker. The main dialog still opens,
// proposing the current directory, and leaves caption and instruction untouched because no
// appTitle or appCaption was read. Because the FrontEnd is marked failed, the exit code is 2 even
// after the dialog closes.
TEST_F(AppMainTest, ExecutableWithoutPayloadShowsMessageThenEmptyMainDialogAndFails) {
  std::ofstream(exe_) << "just a program, no payload";
  std::string cwd;
  platform::getCurrentDirectory(&cwd);
  ui_.script(kDialogMain, {Ui::escape()});
  EXPECT_EQ(run(), kExitFailed);
  const auto& lines = ui_.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "messagebox Error: Failed to find marker.");
  EXPECT_EQ(lines[2], "open 129");
  EXPECT_EQ(lines[3], "text 129 1003 " + cwd);
  EXPECT_TRUE(ui_.linesStartingWith("caption").empty());
  EXPECT_TRUE(ui_.linesStartingWith("text 129 1012").empty());
}

// A backend whose createMainWindow fails makes initInstance return 0 with the FrontEnd failed. No
// dialog, message or file appears, even though the payload asks for a silent run.
TEST_F(AppMainTest, NoHiddenWindowFailsAndShowsNothing) {
  class NoWindowUi : public Ui {
   public:
    ui::Window createMainWindow(const std::string&, const std::string&) override {
      return ui::kNoWindow;
    }
  } failing;
  ui::ScopedBackend backend(&failing);
  writeExe({{"noInterface", "true"}, {"unzipDir", dest_}});
  EXPECT_EQ(run(), kExitFailed);
  EXPECT_TRUE(failing.lines().empty());
  EXPECT_FALSE(fs::exists(dest_));
}

}  // namespace
}  // namespace qx
