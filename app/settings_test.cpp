/*
 * Tests the front end's settings: the choice of run mode, the command-line options -unzipDir and
 * -log, the log file, and reading the packager's settings from a payload written after a stub.
 * Each test installs its own FrontEnd with ScopedFrontEnd and a scripted UI backend that records
 * message boxes as text lines. The tests therefore share no state, and a failure's message box can
 * be compared as a string.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include "app/sfx_test_support.h"
#include "platform/ui_scripted.h"

namespace qx {
namespace {

using testkit::readFileText;
using testkit::ScratchDir;

// Members are built in the order written and undone in reverse. backend_ must follow ui_ because
// it takes ui_'s address, and it is removed before ui_ goes.
class SettingsTest : public ::testing::Test {
 protected:
  ScopedFrontEnd fe_;
  ui::ScriptedUi ui_;
  ui::ScopedBackend backend_{&ui_};
  ScratchDir dir_;
  // The settings of the FrontEnd installed by fe_. While fe_ lives, frontEnd() answers the same
  // object, so the functions under test write here.
  Settings& s() { return fe_.get().settings; }
};

// All cases share one FrontEnd, so each case sets all three inputs. Trace of "none, nothing":
// noInterface is true, unzipDir is empty and unzipToTemp is false, so no destination is known and
// the run stays interactive.
TEST_F(SettingsTest, RunModeFollowsNoInterfaceAndKnownDestination) {
  struct Case {
    const char* name;
    bool noInterface;
    const char* unzipDir;
    bool unzipToTemp;
    RunMode expected;
  } cases[] = {
      {"interface, dir", false, "/d", false, RunMode::kInteractive},
      {"interface, temp", false, "", true, RunMode::kInteractive},
      {"none, dir", true, "/d", false, RunMode::kSilent},
      {"none, dir and temp", true, "/d", true, RunMode::kSilent},
      {"none, temp", true, "", true, RunMode::kSilent},
      {"none, nothing", true, "", false, RunMode::kInteractive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s().noInterface = c.noInterface;
    s().unzipDir.setString(c.unzipDir);
    s().unzipToTemp = c.unzipToTemp;
    EXPECT_EQ(chooseRunMode(), c.expected);
  }
}

TEST_F(SettingsTest, CommandLineTextSetsDestinationAndOpensLog) {
  const std::string logPath = dir_ / "x.log";
  {
    // The log file already holds other text, so the final check can tell truncation from
    // appending.
    std::FILE* old = std::fopen(logPath.c_str(), "w");
    std::fputs("old content\n", old);
    std::fclose(old);
  }
  s().unzipDir.setString("/from/payload");
  // The option names differ in case from kOptionUnzipDir and kOptionLog, and the case-insensitive
  // match still takes them. The -unzipDir value replaces the one the payload gave.
  parseCommandLine(("-UNZIPDIR /out -Log " + logPath).c_str());
  EXPECT_STREQ(s().unzipDir.getString(), "/out");
  ASSERT_NE(fe_.get().log, nullptr);
  logLine("No Interface = %d\n", 1);
  closeLog();
  EXPECT_EQ(fe_.get().log, nullptr);
  // Mode "w": the file was truncated, not appended to.
  EXPECT_EQ(readFileText(logPath), "No Interface = 1\n");
}

// Each case first resets unzipDir to "/payload", so an unchanged value shows the option did
// nothing. Trace of the quote case: splitting at the blank gives "-unzipDir", `"/a` and `b"`. The
// quote is removed from `"/a`, leaving "/a". The token `b"` is skipped because it does not start
// with '-'.
TEST_F(SettingsTest, CommandLineTokenCases) {
  struct Case {
    const char* name;
    const char* text;  // null: use tokens
    std::vector<std::string> tokens;
    const char* expectedDir;
  } cases[] = {
      // Two blanks give an empty token, which becomes the value; the folder is then skipped.
      {"empty token value", "-unzipDir  /folder", {}, ""},
      {"tab separates", "-unzipdir\t/t", {}, "/t"},
      {"quotes removed, cut at blank", "-unzipDir \"/a b\"", {}, "/a"},
      {"option without value", "-unzipDir", {}, "/payload"},
      {"non-options and unknown options skipped", "x -q /y -unzipDir /z", {}, "/z"},
      {"token keeps blanks", nullptr, {"-unzipDir", " '/with space' "}, "/with space"},
      {"option as value is consumed", nullptr, {"-unzipDir", "-log", "/z"}, "-log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s().unzipDir.setString("/payload");
    if (c.text) {
      parseCommandLine(c.text);
    } else {
      parseCommandTokens(c.tokens);
    }
    EXPECT_STREQ(s().unzipDir.getString(), c.expectedDir);
    // No case may open a log. In "option as value is consumed", -log is taken as the directory,
    // and /z is then skipped.
    EXPECT_EQ(fe_.get().log, nullptr);
  }
}

TEST_F(SettingsTest, LogThatCannotBeOpenedGivesNoLog) {
  // The folders in the path do not exist, so fopen fails. The parser reports this on standard
  // error and leaves log null.
  parseCommandTokens({"-log", dir_ / "missing/dir/x.log"});
  EXPECT_EQ(fe_.get().log, nullptr);
  logLine("ignored %d\n", 1);  // must not crash without a log
}

// Only a case-insensitive match of kFlagTrue sets a flag. "TRUE" and "true" set their flags, "yes"
// does not, and encrypted stays false without a password.
TEST_F(SettingsTest, ReadsSettingsAndFlagsFromPayload) {
  const std::string exe = dir_ / "app.run";
  testkit::writeFileBytes(exe, "stub image bytes",
                          testkit::makePayload({{"appTitle", "Title"},
                                                {"appCaption", "Caption"},
                                                {"setupFilename", "setup.sh"},
                                                {"setupParams", "-x"},
                                                {"unzipDir", "/u"},
                                                {"defaultDir", "/d"},
                                                {"noInterface", "TRUE"},
                                                {"finishNotifier", "yes"},
                                                {"unzipToTemp", "true"}},
                                               {}));
  EXPECT_TRUE(readPayloadConfiguration(ui::kNoWindow, exe.c_str()));
  EXPECT_STREQ(s().appTitle.getString(), "Title");
  EXPECT_STREQ(s().appCaption.getString(), "Caption");
  EXPECT_STREQ(s().setupFilename.getString(), "setup.sh");
  EXPECT_STREQ(s().setupParams.getString(), "-x");
  EXPECT_STREQ(s().unzipDir.getString(), "/u");
  EXPECT_STREQ(s().defaultDir.getString(), "/d");
  EXPECT_TRUE(s().noInterface);
  EXPECT_FALSE(s().finishNotifier);
  EXPECT_TRUE(s().unzipToTemp);
  EXPECT_FALSE(s().encrypted);
  // The progress total is the payload, from its marker to the end of the file: the stub is not.
  EXPECT_EQ(fe_.get().payloadOffset, std::string("stub image bytes").size());
  EXPECT_EQ(fe_.get().payloadSizeLow + fe_.get().payloadOffset, testkit::readFileText(exe).size());
  EXPECT_EQ(fe_.get().payloadSizeHigh, 0u);
  // A successful read shows no message box.
  EXPECT_TRUE(ui_.lines().empty());
}

TEST_F(SettingsTest, ReadsEncryptionFlag) {
  const std::string exe = dir_ / "app.run";
  // With an empty stub the marker sits at offset 0. A non-empty password makes makePayload
  // encrypt, and isEncrypted reports it.
  testkit::writeFileBytes(exe, "", testkit::makePayload({}, {}, "pw"));
  EXPECT_TRUE(readPayloadConfiguration(ui::kNoWindow, exe.c_str()));
  EXPECT_TRUE(s().encrypted);
}

// Every failing case carries a payload that asks for noInterface with a destination. The run must
// still stay interactive because nothing of it was stored.
TEST_F(SettingsTest, EachConfigurationFailureShowsItsMessageAndLeavesSettingsEmpty) {
  const std::vector<uint8_t> payload =
      testkit::makePayload({{"unzipDir", "/u"}, {"noInterface", "true"}}, {});
  // The payload starts with the 8-byte marker and the 6-byte header.
  auto cut = [&](size_t n) { return std::vector<uint8_t>(payload.begin(), payload.begin() + n); };
  struct Case {
    const char* name;
    bool exists;
    std::vector<uint8_t> bytes;
    std::string message;
  } cases[] = {
      {"missing file", false, {}, "Failed to open EXE: "},
      {"no marker", true, {'M', 'Z', 0, 0, 1, 2, 3}, "Failed to find marker."},
      {"header cut", true, cut(8 + 5), "Failed to read internal header."},
      {"arguments cut", true, cut(8 + 6 + 3), "Failed to read internal args."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A FrontEnd for this case alone, so the failed flag and any settings from one case never
    // reach the next.
    ScopedFrontEnd fresh;
    ui_.clear();
    const std::string exe = dir_ / (std::string(c.name) + ".run");
    if (c.exists) testkit::writeFileBytes(exe, "", c.bytes);
    EXPECT_FALSE(readPayloadConfiguration(ui::kNoWindow, exe.c_str()));
    const std::string expected =
        "messagebox Error: " + c.message + (c.exists ? std::string() : exe);
    EXPECT_EQ(ui_.lines(), std::vector<std::string>{expected});
    EXPECT_EQ(fresh.get().settings.unzipDir.getSize(), 0);
    EXPECT_FALSE(fresh.get().settings.noInterface);
    EXPECT_EQ(chooseRunMode(), RunMode::kInteractive);
  }
}

}  // namespace
}  // namespace qx
