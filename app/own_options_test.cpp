#include "app/own_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/extraction_run.h"
#include "app/sfx_test_support.h"
#include "payload/payload_writer.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// The options of ours at the start of the arguments, as the shell splits them and as a
// Windows command-line text gives them.
TEST(OwnOptions, AreReadBeforeThePayloadsOwnOptions) {
  struct Case {
    std::vector<std::string> tokens;
    OwnOption action;
    bool noExec;
    const char* passwordFile;
    bool passwordStdin;
    size_t numTokens;
  } cases[] = {
      {{}, OwnOption::kNone, false, "", false, 0},
      {{"-unzipDir", "--list"}, OwnOption::kNone, false, "", false, 0},
      {{"--noexec", "--password-file", "pw", "-log", "x"}, OwnOption::kNone, true, "pw", false, 3},
      {{"--password-stdin", "--noexec"}, OwnOption::kNone, true, "", true, 2},
      {{"--password-file", "pw", "--check", "--bogus"}, OwnOption::kCheck, false, "pw", false, 3},
      {{"--version"}, OwnOption::kVersion, false, "", false, 1},
      {{"--password-file"}, OwnOption::kUnknown, false, "", false, 0},
      {{"--password-stdin", "--password-file", "pw"}, OwnOption::kUnknown, false, "", true, 1},
      {{"--noexec", "--keep"}, OwnOption::kUnknown, true, "", false, 1},
  };
  for (const Case& c : cases) {
    std::string text;
    for (const std::string& t : c.tokens) text += (text.empty() ? "" : "  ") + t;
    SCOPED_TRACE(text);
    CommandArgs asTokens;
    asTokens.tokens = c.tokens;
    CommandArgs asText;
    asText.text = text.c_str();
    for (const CommandArgs& args : {asTokens, asText}) {
      const OwnOptions o = parseOwnOptions(args);
      EXPECT_EQ(o.action, c.action) << o.error;
      EXPECT_EQ(o.noExec, c.noExec);
      EXPECT_EQ(o.passwordFile, c.passwordFile);
      EXPECT_EQ(o.passwordStdin, c.passwordStdin);
      if (c.action != OwnOption::kUnknown) {
        EXPECT_EQ(o.numTokens, c.numTokens);
      }
    }
  }
}

class LinkRecordsTest : public testkit::FrontEndTest {};

// Where the platform makes symbolic links the run makes them; elsewhere (Windows) it skips
// each with a log line and extracts everything else.
TEST_F(LinkRecordsTest, AreMadeOrSkippedWithALogLine) {
  PayloadWriter w;
  ASSERT_TRUE(w.writeStart({{"noInterface", "true"}, {"unzipDir", dest_}}, nullptr));
  ASSERT_TRUE(w.addFile("a.txt", testkit::kFixtureTime, 0x20, "a", 1, nullptr));
  ASSERT_TRUE(w.addLink("l", "a.txt", testkit::kFixtureTime, 0x20, nullptr));
  ASSERT_TRUE(w.writeEndRecord(nullptr));
  const std::string exe = dir_ / "app.run";
  testkit::writeFileBytes(exe, "#!stub\n", w.bytes());
  ASSERT_TRUE(readPayloadConfiguration(ui::kNoWindow, exe.c_str()));
  parseCommandTokens({"-log", logPath_});
  const RunResult result = runExtraction(ui::kNoWindow);
  // Out of the destination again: a folder that is current cannot be removed everywhere.
  platform::setCurrentDirectory(dir_.str().c_str());
  EXPECT_EQ(result, RunResult::kCompleted);
  EXPECT_EQ(testkit::readFileText(dest_ + "/a.txt"), "a");
  const std::vector<std::string> lines = logLines();
  const std::string skipped = "symbolic link not created (not supported here): [l -> a.txt]";
  const bool logged = std::find(lines.begin(), lines.end(), skipped) != lines.end();
  if (platform::kSymbolicLinks) {
    EXPECT_EQ(fs::read_symlink(dest_ + "/l"), "a.txt");
    EXPECT_FALSE(logged);
  } else {
    EXPECT_FALSE(fs::exists(dest_ + "/l"));
    EXPECT_TRUE(logged);
  }
}

}  // namespace
}  // namespace qx
