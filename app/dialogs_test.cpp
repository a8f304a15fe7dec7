/*
 * Tests the dialog procedures, the progress display and the proposed-folder logic through the
 * scripted backend. A script of actions (type, press, escape, close box) is queued for each dialog
 * id, and each test compares the recorded lines. In those lines, 129 is the main dialog, 130 the
 * password dialog and 139 the finished dialog; the second number names a control, and "end"
 * carries the dialog's result. Tests that need a payload load a self-extractor built from
 * configuration arguments and entries. Tests that reuse settings swap in a fresh FrontEnd.
 */
#include "app/dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/extraction_run.h"
#include "app/settings.h"
#include "app/sfx_test_support.h"
#include "platform/ui_scripted.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using testkit::readFileText;
using testkit::splitLines;
using Ui = ui::ScriptedUi;

class DialogsTest : public testkit::FrontEndTest {
 protected:
  // A non-empty password encrypts the entries, and withEndRecord false cuts the payload before its
  // end record, which makes extraction fail.
  void load(const std::vector<PayloadArgument>& args,
            const std::vector<testkit::FixtureEntry>& entries, const std::string& password = "",
            bool withEndRecord = true) {
    loadSelfExtractor("stub", args, entries, password, withEndRecord);
  }
};

// unzipDir is proposed even when unzipToTemp is set. Without unzipDir and unzipToTemp, defaultDir
// comes next, then the current directory. Each case ends through the close box, so the dialog
// returns 61536 and posts quit 0.
TEST_F(DialogsTest, MainDialogInitChoosesFolderText) {
  std::string cwd;
  platform::getCurrentDirectory(&cwd);
  struct Case {
    const char* name;
    const char* unzipDir;
    const char* defaultDir;
    bool unzipToTemp;
    std::string expected;
  } cases[] = {
      {"unzipDir wins", "/u", "/d", true, "/u"},
      {"defaultDir", "", "/d", false, "/d"},
      {"current directory", "", "", false, cwd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFrontEnd fresh;
    ui_.clear();
    fresh.get().settings.unzipDir.setString(c.unzipDir);
    fresh.get().settings.defaultDir.setString(c.defaultDir);
    fresh.get().settings.unzipToTemp = c.unzipToTemp;
    ui_.script(kDialogMain, {Ui::closeBox()});
    EXPECT_EQ(showMainDialog(ui::kNoWindow), static_cast<intptr_t>(ui::kSysCommandClose));
    // Centring truncates the halves: (1024 - 321) / 2 = 351.5 gives x 351, and (768 - 94) / 2 =
    // 337 gives y 337.
    EXPECT_EQ(ui_.lines(), (std::vector<std::string>{
                               "open 129",
                               "text 129 1003 " + c.expected,
                               // A 321 x 94 dialog centred on the 1024 x 768 desktop.
                               "move 129 351 337",
                               "closebox 129",
                               "quit 0",
                               "end 129 61536",
                           }));
  }
}

// With unzipToTemp the proposed folder is created on disk at once and stored as unzipDir. When the
// dialog closes without a run going into it, it is removed again.
TEST_F(DialogsTest, TemporaryFolderIsReservedAndRemovedWhenUnused) {
  fe_.get().settings.unzipToTemp = true;
  std::string folder;
  ASSERT_TRUE(chooseInitialFolder(&folder));
  EXPECT_TRUE(testkit::isTempDestination(folder, platform::tempFolder())) << folder;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_STREQ(fe_.get().settings.unzipDir.getString(), folder.c_str());

  // Shown in the dialog, then closed without extracting: the folder goes again.
  ScopedFrontEnd fresh;
  fresh.get().settings.unzipToTemp = true;
  ui_.clear();
  ui_.script(kDialogMain, {Ui::escape()});
  showMainDialog(ui::kNoWindow);
  const auto shown = ui_.linesStartingWith("text 129 1003 ");
  ASSERT_EQ(shown.size(), 1u);
  const std::string proposed = shown[0].substr(std::string("text 129 1003 ").size());
  EXPECT_STREQ(fresh.get().settings.unzipDir.getString(), proposed.c_str());
  EXPECT_FALSE(fs::exists(proposed));
  // This first folder was reserved outside any dialog, so nothing else removes it.
  fs::remove(folder);
}

// A run went into the reserved folder, so closing the dialog leaves it in place with the extracted
// file inside.
TEST_F(DialogsTest, UnzipIntoReservedTemporaryFolderKeepsIt) {
  load({{"unzipToTemp", "true"}}, {{"a.txt", "a"}});
  ui_.script(kDialogMain, {Ui::press(kControlUnzip), Ui::escape()});
  showMainDialog(ui::kNoWindow);
  const std::string folder = fe_.get().settings.unzipDir.getString();
  EXPECT_EQ(readFileText(folder + "/a.txt"), "a");
  fs::remove_all(folder);
}

// appTitle becomes the caption of both dialogs. appCaption goes to control 1012 in the main dialog
// and to 1014 in the finished dialog.
TEST_F(DialogsTest, TitleAndCaptionAreAppliedWhenSet) {
  fe_.get().settings.appTitle.setString("My Title");
  fe_.get().settings.appCaption.setString("My caption");
  fe_.get().settings.unzipDir.setString("/u");
  ui_.script(kDialogMain, {Ui::escape()});
  ui_.script(kDialogFinished, {Ui::press(kControlFinishedOk)});
  showMainDialog(ui::kNoWindow);
  EXPECT_EQ(showFinishedDialog(ui::kNoWindow), kControlFinishedOk);
  EXPECT_EQ(ui_.linesStartingWith("caption "),
            (std::vector<std::string>{"caption 129 My Title", "caption 139 My Title"}));
  EXPECT_EQ(ui_.linesStartingWith("text 129 1012"),
            std::vector<std::string>{"text 129 1012 My caption"});
  EXPECT_EQ(ui_.linesStartingWith("text 139 1014"),
            std::vector<std::string>{"text 139 1014 My caption"});

  // Empty texts keep the template's.
  ScopedFrontEnd fresh;
  ui_.clear();
  ui_.script(kDialogFinished, {Ui::press(kControlFinishedOk)});
  showFinishedDialog(ui::kNoWindow);
  EXPECT_TRUE(ui_.linesStartingWith("caption ").empty());
  EXPECT_TRUE(ui_.linesStartingWith("text ").empty());
}

// The typed folder replaces the payload's unzipDir when Unzip reads it, so the payload's folder is
// never created. While the run is in progress the Unzip button is disabled, so the second press is
// refused. The bar goes from 0 to 100 before "Finished!".
TEST_F(DialogsTest, UnzipExtractsIntoTypedFolderAndDisablesItself) {
  load({{"unzipDir", dir_ / "from-payload"}}, {{"a.txt", "alpha"}});
  ui_.script(kDialogMain, {Ui::type(kControlFolder, dest_), Ui::press(kControlUnzip),
                           Ui::press(kControlUnzip), Ui::escape()});
  EXPECT_EQ(showMainDialog(ui::kNoWindow), ui::kIdCancel);
  EXPECT_EQ(readFileText(dest_ + "/a.txt"), "alpha");
  EXPECT_FALSE(fs::exists(dir_ / "from-payload"));
  const auto& lines = ui_.lines();
  const auto from = std::find(lines.begin(), lines.end(), "press 129 1001");
  ASSERT_NE(from, lines.end());
  // The progress between 0 and 100 depends on the sizes; drop it.
  std::vector<std::string> rest;
  for (auto it = from; it != lines.end(); ++it) {
    if (it->rfind("progress 129 1008 ", 0) != 0 || *it == "progress 129 1008 0" ||
        *it == "progress 129 1008 100") {
      rest.push_back(*it);
    }
  }
  EXPECT_EQ(rest, (std::vector<std::string>{
                      "press 129 1001",
                      "enable 129 1001 0",
                      "progress 129 1008 0",
                      "progress 129 1008 100",
                      "text 129 1013 Finished!",
                      "press-refused 129 1001",
                      "esc 129",
                      "quit 0",
                      "end 129 2",
                  }));
  // The log was closed after the run.
  EXPECT_EQ(fe_.get().log, nullptr);
  EXPECT_EQ(splitLines(readFileText(logPath_)),
            std::vector<std::string>{"unzipDir = [" + dest_ + "]"});
}

// A payload without its end record makes the run fail. The dialog shows "Failed!" and exactly one
// error message box appears.
TEST_F(DialogsTest, FailedExtractionShowsFailed) {
  load({{"unzipDir", dest_}}, {{"a.txt", "a"}}, "", false);
  ui_.script(kDialogMain, {Ui::press(kControlUnzip), Ui::escape()});
  showMainDialog(ui::kNoWindow);
  EXPECT_EQ(ui_.linesStartingWith("text 129 1013"),
            std::vector<std::string>{"text 129 1013 Failed!"});
  ASSERT_EQ(ui_.linesStartingWith("messagebox").size(), 1u);
  EXPECT_EQ(ui_.linesStartingWith("messagebox")[0].rfind("messagebox Error: Extraction failed", 0),
            0u);
}

// The finished dialog ignores Esc, and once its script runs out the backend ends it through the
// close box with 61536. The main dialog handles Esc as Cancel and ends with 2.
TEST_F(DialogsTest, EscClosesMainDialogButNotFinishedDialog) {
  ui_.script(kDialogFinished, {Ui::escape()});
  // Esc is not handled; when the script runs out the close box ends it.
  EXPECT_EQ(showFinishedDialog(ui::kNoWindow), static_cast<intptr_t>(ui::kSysCommandClose));
  EXPECT_EQ(ui_.lines(), (std::vector<std::string>{"open 139", "move 139 362 355", "esc 139",
                                                   "unscripted 139", "quit 0",
                                                   "end 139 61536"}));
  ui_.clear();
  fe_.get().settings.unzipDir.setString("/u");
  ui_.script(kDialogMain, {Ui::escape()});
  EXPECT_EQ(showMainDialog(ui::kNoWindow), ui::kIdCancel);
  EXPECT_EQ(ui_.linesStartingWith("end"), std::vector<std::string>{"end 129 2"});
}

// The first browse is cancelled and leaves the field alone, so only the initial "/u" and the
// chosen "/picked" are ever written to control 1003.
TEST_F(DialogsTest, BrowseReplacesFolderOnlyWhenChosen) {
  fe_.get().settings.unzipDir.setString("/u");
  ui_.queueBrowse(false, "");
  ui_.queueBrowse(true, "/picked");
  ui_.script(kDialogMain, {Ui::press(kControlBrowse), Ui::press(kControlBrowse), Ui::escape()});
  showMainDialog(ui::kNoWindow);
  EXPECT_EQ(ui_.linesStartingWith("browse"),
            (std::vector<std::string>{"browse Please select a folder.",
                                      "browse Please select a folder."}));
  EXPECT_EQ(ui_.linesStartingWith("text 129 1003"),
            (std::vector<std::string>{"text 129 1003 /u", "text 129 1003 /picked"}));
}

// OK stores the typed text. Cancel and Esc both end with 2 and empty the password. The close box
// ends with 61536 and keeps the earlier "before".
TEST_F(DialogsTest, PasswordDialogButtons) {
  struct Case {
    const char* name;
    std::vector<Ui::Action> actions;
    intptr_t result;
    const char* password;
  } cases[] = {
      {"OK", {Ui::type(kControlPassword, "typed"), Ui::press(ui::kIdOk)}, ui::kIdOk, "typed"},
      {"Cancel", {Ui::type(kControlPassword, "typed"), Ui::press(ui::kIdCancel)}, ui::kIdCancel,
       ""},
      {"Esc", {Ui::type(kControlPassword, "typed"), Ui::escape()}, ui::kIdCancel, ""},
      // The close box leaves the password as it was.
      {"close box", {Ui::type(kControlPassword, "typed"), Ui::closeBox()},
       static_cast<intptr_t>(ui::kSysCommandClose), "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fe_.get().settings.password.setString("before");
    ui_.script(kDialogPassword, c.actions);
    EXPECT_EQ(showPasswordDialog(ui::kNoWindow), c.result);
    EXPECT_STREQ(fe_.get().settings.password.getString(), c.password);
  }
}

// With the right password the run extracts and the dialog later ends with Esc (2). After a wrong
// or cancelled password nothing is extracted, the main dialog has already ended with 0 and posted
// quit, and the log holds only "Password is incorrect.". Only the wrong password adds a message
// box.
TEST_F(DialogsTest, PasswordRunsOnce) {
  struct Case {
    const char* name;
    std::vector<Ui::Action> passwordActions;
    bool extracted;
    std::vector<std::string> messages;
  } cases[] = {
      {"right", {Ui::type(kControlPassword, "secret"), Ui::press(ui::kIdOk)}, true, {}},
      {"wrong",
       {Ui::type(kControlPassword, "wrong"), Ui::press(ui::kIdOk)},
       false,
       {"messagebox Error: Incorrect password."}},
      {"cancelled", {Ui::press(ui::kIdCancel)}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedFrontEnd fresh;
    ui_.clear();
    fs::remove_all(dest_);
    load({{"unzipDir", dest_}}, {{"a.txt", "a"}}, "secret");
    ui_.script(kDialogMain, {Ui::press(kControlUnzip), Ui::escape()});
    ui_.script(kDialogPassword, c.passwordActions);
    const intptr_t result = showMainDialog(ui::kNoWindow);
    EXPECT_EQ(ui_.linesStartingWith("messagebox"), c.messages);
    EXPECT_EQ(fs::exists(dest_ + "/a.txt"), c.extracted);
    if (c.extracted) {
      EXPECT_EQ(readFileText(dest_ + "/a.txt"), "a");
      EXPECT_EQ(result, ui::kIdCancel);
    } else {
      // The main dialog closed itself with 0 and posted the quit message.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(ui_.linesStartingWith("quit"), std::vector<std::string>{"quit 0"});
      EXPECT_EQ(splitLines(readFileText(logPath_)),
                std::vector<std::string>{"Password is incorrect."});
    }
  }
}

// reportProgress sends nothing until the main dialog is known, so the probe sets it during init.
// With a total of 1000, 109 bytes give 10.9 %, truncated to 10. Adding 0 leaves it at 10, so
// nothing is sent. Adding 1 makes 110, which is 11 %. The produced count (5000) is ignored.
TEST_F(DialogsTest, ProgressBarMovesForwardOnly) {
  fe_.get().payloadSizeLow = 1000;
  // The bar is driven while the dialog is open, as during a run.
  struct Probe {
    static bool proc(ui::Window dialog, uint32_t message, uintptr_t, intptr_t) {
      if (message != ui::kMsgInitDialog) return false;
      frontEnd().progress.mainDialog = dialog;
      DialogProgress& p = dialogProgress();
      p.reportProgress(109, 5000);  // 10.9 % -> 10
      p.reportProgress(0, 0);       // still 10: nothing sent
      p.reportProgress(1, 0);       // 11.0 %
      ui::endDialog(dialog, 1);
      return true;
    }
  };
  ui::dialogBox(*findDialogTemplate(kDialogMain), ui::kNoWindow, Probe::proc, 0);
  EXPECT_EQ(ui_.linesStartingWith("progress"),
            (std::vector<std::string>{"progress 129 1008 10", "progress 129 1008 11"}));
  EXPECT_EQ(fe_.get().progress.lastPos, 11u);
}

// The total is 2^24 + 1 units. 1,000,000 bytes do not exceed the gathering limit, so they wait.
// One more byte makes 1,000,001, which is 3,906 units (999,936 bytes) with 65 bytes left over.
TEST_F(DialogsTest, ProgressOfHugePayloadCountsUnitsOf256Bytes) {
  FrontEnd& fe = fe_.get();
  fe.payloadSizeHigh = 1;  // 4 GiB + 256 bytes: 2^24 + 1 units
  fe.payloadSizeLow = 256;
  DialogProgress& p = dialogProgress();
  p.reportProgress(1000000, 0);  // gathered, not yet counted
  EXPECT_EQ(fe.progress.done, 0u);
  EXPECT_EQ(fe.progress.accumulator, 1000000u);
  p.reportProgress(1, 0);  // 1,000,001 = 3,906 units + 65 bytes
  EXPECT_EQ(fe.progress.done, 3906u);
  EXPECT_EQ(fe.progress.accumulator, 65u);
  // Without a main dialog nothing is sent.
  p.reportProgress(1677722u * 256u, 0);
  EXPECT_EQ(fe.progress.done, 3906u + 1677722u);
  EXPECT_EQ(fe.progress.lastPos, 0u);
  EXPECT_TRUE(ui_.lines().empty());
}

// The total of a huge payload takes both halves of its size: 8 GiB + 2 GiB is 2^25 + 2^23
// units, so 4,300,000 units are 10.25 % (a total from the high half alone would give 12 %).
TEST_F(DialogsTest, ProgressOfHugePayloadUsesBothHalvesOfItsSize) {
  fe_.get().payloadSizeHigh = 2;
  fe_.get().payloadSizeLow = 0x80000000u;
  struct Probe {
    static bool proc(ui::Window dialog, uint32_t message, uintptr_t, intptr_t) {
      if (message != ui::kMsgInitDialog) return false;
      frontEnd().progress.mainDialog = dialog;
      // One report of 1,100,800,000 bytes exceeds the gathering limit, so it is counted at once as
      // 4,300,000 units.
      dialogProgress().reportProgress(4300000u * 256u, 0);
      ui::endDialog(dialog, 1);
      return true;
    }
  };
  ui::dialogBox(*findDialogTemplate(kDialogMain), ui::kNoWindow, Probe::proc, 0);
  EXPECT_EQ(ui_.linesStartingWith("progress"),
            std::vector<std::string>{"progress 129 1008 10"});
}

}  // namespace
}  // namespace qx
