#include "app/own_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/extraction_run.h"
#include "app/sfx_test_support.h"
#include "payload/payload_writer.h"
#include "platform/platform.h"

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

constexpr uint64_t kUnitsPerSecond = 10000000;

uint64_t fileTimeOf(int64_t unixSeconds) {
  return platform::kFileTimeUnixEpoch + static_cast<uint64_t>(unixSeconds) * kUnitsPerSecond;
}

TEST(UtcText, CalendarEdges) {
  struct Case {
    int64_t seconds;
    const char* expected;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {5097599, "1970-02-28 23:59:59"},
      {68169600, "1972-02-29 00:00:00"},  // a leap day
      {68256000, "1972-03-01 00:00:00"},
      {951782400, "2000-02-29 00:00:00"},  // leap by the 400-year rule
      {978307199, "2000-12-31 23:59:59"},
      {1700000000, "2023-11-14 22:13:20"},
      {4107456000, "2100-02-28 00:00:00"},  // no leap day by the 100-year rule
      {4107542400, "2100-03-01 00:00:00"},
      {253402300799, "9999-12-31 23:59:59"},
      {253402300800, "10000-01-01 00:00:00"},
      {1833029933770, "60056-05-28 05:36:10"},  // the largest FILETIME's second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(utcText(fileTimeOf(c.seconds)), c.expected);
  }
  EXPECT_EQ(utcText(UINT64_MAX), "60056-05-28 05:36:10");
}

// The C library's rendering of the same instant, for the instants its gmtime covers everywhere
// (Windows' stops at 3000, and a 32-bit time_t in 2038).
std::string libcUtcText(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  const std::tm* tm = std::gmtime(&t);
  if (!tm) return "gmtime failed";
  char text[48];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", tm);
  return text;
}

TEST(UtcText, RandomInstantsMatchTheCLibraryAndSubSecondUnitsAreDropped) {
  constexpr int64_t kYear3000 = 32503680000;
  const int64_t last = std::min<int64_t>(kYear3000 - 1, std::numeric_limits<std::time_t>::max());
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> seconds(0, last);
  for (int i = 0; i < 20000; ++i) {
    const int64_t s = seconds(rng);
    SCOPED_TRACE(s);
    ASSERT_EQ(utcText(fileTimeOf(s) + kUnitsPerSecond - 1), libcUtcText(s));
  }
}

TEST(UtcText, TimesBefore1970ShowAsTheEpoch) {
  EXPECT_EQ(utcText(0), "1970-01-01 00:00:00");
  EXPECT_EQ(utcText(platform::kFileTimeUnixEpoch - 1), "1970-01-01 00:00:00");
}

}  // namespace
}  // namespace qx
